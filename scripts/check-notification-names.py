#!/usr/bin/env python3
"""Fails when a notification name is written as a string literal where it is
posted or observed: every name is a constant of the subsystem that posts it
(src/*/*Notifications.h), so the compiler finds every listener and a typo
does not compile."""
import os
import re
import sys

CALL = re.compile(r'\b(postNotificationName|addObserver|removeObserver)\s*\(')
# The notification centre's own tests use made-up names on purpose.
EXEMPT = {os.path.join('tests', 'platform', 'NotificationCenterTest.cpp')}


def name_argument(text, start, call):
    depth, i, args, current = 1, start, [], ''
    while depth and i < len(text):
        ch = text[i]
        if ch in '([{':
            depth += 1
        elif ch in ')]}':
            depth -= 1
        if ch == ',' and depth == 1:
            args.append(current)
            current = ''
        elif depth:
            current += ch
        i += 1
    args.append(current)
    index = 0 if call == 'postNotificationName' else 1
    return args[index] if len(args) > index else ''


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    failures = []
    for top in ('src', 'tests', 'tools', 'bench'):
        for folder, _, files in os.walk(os.path.join(root, top)):
            for name in files:
                if not name.endswith(('.cpp', '.h')):
                    continue
                path = os.path.join(folder, name)
                relative = os.path.relpath(path, root)
                if relative in EXEMPT:
                    continue
                with open(path, encoding='utf-8') as f:
                    text = f.read()
                for m in CALL.finditer(text):
                    argument = name_argument(text, m.end(), m.group(1))
                    if '"' in argument:
                        line = text.count('\n', 0, m.start()) + 1
                        failures.append(f'{relative}:{line}: {m.group(1)} with a literal name: {" ".join(argument.split())}')
    for failure in failures:
        print(failure)
    if failures:
        print('Use the constant from the posting subsystem\'s *Notifications.h instead.')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
