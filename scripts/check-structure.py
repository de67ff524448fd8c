#!/usr/bin/env python3
"""Fails when a source folder includes a header of a folder above it, or when
the tunnel or the push client includes a widget, the UI kit or the session
state. The order, top to bottom, is the one docs/layout.md gives."""
import os
import re
import sys

ORDER = ['shell', 'portal', 'webapp', 'settings', 'account', 'store', 'push', 'net', 'db', 'tunnel', 'webengine',
         'media', 'codes', 'core', 'kit', 'platform']
# Folders on one line of thought that do not include each other.
SIBLINGS = [{'account', 'store'}]
# Libraries that know no screen and no session.
HEADLESS = {'tunnel', 'push'}
HEADLESS_FORBIDDEN = re.compile(r'^(GlobalData\.h|Q(Widget|Dialog|Label|PushButton|LineEdit|Layout)\b|QtWidgets)')
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)


def main():
    root = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'src')
    owner = {}
    for folder in ORDER:
        for name in os.listdir(os.path.join(root, folder)):
            if name.endswith('.h'):
                owner[name] = folder
    failures = []
    for folder in ORDER:
        rank = ORDER.index(folder)
        path = os.path.join(root, folder)
        for name in sorted(os.listdir(path)):
            if not name.endswith(('.cpp', '.h', '.c')):
                continue
            with open(os.path.join(path, name), encoding='utf-8') as f:
                includes = INCLUDE.findall(f.read())
            for header in includes:
                where = f'src/{folder}/{name}'
                if folder in HEADLESS and (HEADLESS_FORBIDDEN.match(header) or owner.get(header) == 'kit'):
                    failures.append(f'{where}: includes {header}, but the {folder} library knows no screen or session')
                    continue
                target = owner.get(os.path.basename(header))
                if not target or target == folder:
                    continue
                if ORDER.index(target) < rank:
                    failures.append(f'{where}: includes {header} of src/{target}, which is above src/{folder}')
                elif any({folder, target} == pair for pair in SIBLINGS):
                    failures.append(f'{where}: includes {header} of src/{target}; {folder} and {target} stay apart')
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
