#!/usr/bin/env python3
"""Stands in for a clean Debian 12 machine, where only the base system and
scripts/install-deps.sh's packages are installed. Runs the app (offscreen, in
a temporary home) and a test program that shows a web page, both under
strace, finds the Debian package of every file they open (shared libraries,
fonts, Qt plug-ins, WebEngine resources, configuration), and fails naming each
package outside the dependency closure of the install script's list (Depends
and Pre-Depends, not Recommends) and the base system (Essential and required
packages). A developer's machine has more packages than that; this is what
notices a missing install step there.

    python3 scripts/check-clean-machine.py BUILD_DIR
    python3 scripts/check-clean-machine.py --self-test
"""
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Debian's nodejs has no npm of its own: the install script adds the npm
# package when the command is missing, as on a clean machine.
ADDED_BY_SCRIPT = ['npm']
# The test program that shows a web page (an installed web app on the bridge,
# grabbed once drawn).
WEB_PAGE_TEST = ('tests/webapp/test_webapp', 'ContainerPage.TheDemoAppRunsOnTheBridge')
# Files read only where they happen to be installed, whose absence changes
# nothing the app does.
OPTIONAL_FILES = {
    # glibc's locale name aliases (the locales package): without them a
    # locale name is taken as it stands.
    '/usr/share/locale/locale.alias',
}
# The app's first page (the guide, pictures only) is up once the trace has
# gone quiet.
QUIET_SECONDS = 2
START_LIMIT_SECONDS = 60


def install_list(script_text):
    """The packages in the install script's packages=( ... ) list."""
    match = re.search(r'^packages=\((.*?)^\)', script_text, re.M | re.S)
    if not match:
        raise ValueError('no packages=( ... ) list in the install script')
    names = []
    for line in match.group(1).splitlines():
        names += line.split('#', 1)[0].split()
    return names + ADDED_BY_SCRIPT


def relations(field):
    """A Depends-style field as groups of alternatives, names only."""
    groups = []
    for group in field.split(','):
        names = []
        for alternative in group.split('|'):
            alternative = re.sub(r'\(.*?\)|\[.*?\]|<.*?>', '', alternative).strip()
            if alternative:
                names.append(alternative.split(':', 1)[0])
        if names:
            groups.append(names)
    return groups


class Packages:
    """What is known of each package: its dependency groups, what it provides,
    whether it is part of every Debian system."""

    def __init__(self, records):
        # name -> {'depends': [[alternative, ...], ...], 'provides': [...], 'base': bool}
        self.records = records
        self.providers = {}
        for name, record in records.items():
            for virtual in record.get('provides', []):
                self.providers.setdefault(virtual, []).append(name)

    def base(self):
        return [name for name, record in self.records.items() if record.get('base')]

    def is_real(self, name):
        return name in self.records

    def depends(self, name):
        record = self.records.get(name)
        return record['depends'] if record else []


def choose(group, packages, wanted, chosen):
    """The package apt installs for one group of alternatives: one that is
    named in the list or already coming, else the first that exists (for a
    virtual name, its provider)."""
    def real(name):
        if packages.is_real(name):
            return [name]
        return sorted(packages.providers.get(name, []))

    candidates = [(name, real(name)) for name in group]
    for pool in (wanted, chosen):
        for _, options in candidates:
            for option in options:
                if option in pool:
                    return option
    for _, options in candidates:
        if options:
            return options[0]
    return None


def closure(roots, packages):
    wanted = set(roots)
    chosen = set()
    queue = []
    for name in roots:
        picked = choose([name], packages, wanted, chosen)
        if picked and picked not in chosen:
            chosen.add(picked)
            queue.append(picked)
    while queue:
        name = queue.pop()
        for group in packages.depends(name):
            picked = choose(group, packages, wanted, chosen)
            if picked and picked not in chosen:
                chosen.add(picked)
                queue.append(picked)
    return chosen


def parse_control(text):
    """Records of dpkg-query / apt-cache output in control-file form."""
    records = {}
    for paragraph in re.split(r'\n\s*\n', text):
        fields = {}
        key = None
        for line in paragraph.splitlines():
            if line[:1] in (' ', '\t') and key:
                fields[key] += ' ' + line.strip()
            elif ':' in line:
                key, value = line.split(':', 1)
                fields[key] = value.strip()
        name = fields.get('Package')
        if not name or name in records:
            continue
        records[name] = {
            'depends': relations(fields.get('Depends', '')) + relations(fields.get('Pre-Depends', '')),
            'provides': [group[0] for group in relations(fields.get('Provides', ''))],
            'base': fields.get('Essential') == 'yes' or fields.get('Priority') == 'required',
            'installed': fields.get('Status', '').endswith(' installed'),
        }
    return records


def machine_packages(names_wanted):
    """The installed packages' records, with the archive's for the packages
    apt would pick on a clean machine that are not installed here."""
    text = subprocess.run(['dpkg-query', '-W', '-f',
                           'Package: ${Package}\nStatus: ${Status}\nPriority: ${Priority}\nEssential: ${Essential}\n'
                           'Provides: ${Provides}\nDepends: ${Depends}\nPre-Depends: ${Pre-Depends}\n\n'],
                          capture_output=True, text=True, check=True).stdout
    records = {name: record for name, record in parse_control(text).items() if record['installed']}
    asked = set()
    while True:
        packages = Packages(records)
        reached = closure(names_wanted + packages.base(), packages)
        needed = set(names_wanted)
        for name in reached:
            for group in packages.depends(name):
                # A group that something coming satisfies needs no look-up.
                if not any(member in reached for member in group):
                    needed.add(group[0])
        unknown = sorted(name for name in needed - asked if name not in records and name not in packages.providers)
        if not unknown:
            return packages
        asked.update(unknown)
        shown = subprocess.run(['apt-cache', 'show', '--no-all-versions'] + unknown, capture_output=True,
                               text=True).stdout
        for name, record in parse_control(shown).items():
            # What is not installed here is no part of the base system.
            record['base'] = False
            records.setdefault(name, record)


def file_owners():
    """Every packaged file and the packages that ship it."""
    owners = {}
    for listing in glob.glob('/var/lib/dpkg/info/*.list'):
        package = os.path.basename(listing)[:-len('.list')].split(':', 1)[0]
        with open(listing, encoding='utf-8', errors='replace') as f:
            for line in f:
                owners.setdefault(line.rstrip('\n'), set()).add(package)
    return owners


def candidates(path):
    """The names dpkg may list a file under: as opened, resolved, and across
    the merged /usr (/lib is /usr/lib)."""
    names = []
    for name in (path, os.path.realpath(path)):
        names.append(name)
        for short in ('/lib', '/lib64', '/bin', '/sbin'):
            if name.startswith(short + '/'):
                names.append('/usr' + name)
            elif name.startswith('/usr' + short + '/'):
                names.append(name[len('/usr'):])
    return names


def owner_of(path, owners):
    for name in candidates(path):
        if name in owners:
            return sorted(owners[name])
    return []


def verdict(opened, owners, allowed):
    """Packages outside allowed, each with the files it was used for; and the
    number of files that belong to no package (the build tree, caches)."""
    outside = {}
    unowned = 0
    for path, who in opened.items():
        if path in OPTIONAL_FILES:
            continue
        packages = owner_of(path, owners)
        if not packages:
            unowned += 1
            continue
        if any(package in allowed for package in packages):
            continue
        for package in packages:
            outside.setdefault(package, []).append((path, who))
    return outside, unowned


OPEN = re.compile(r'^\d+\s+(?:<\.\.\. )?(open|openat|execve)\b.*?"(/[^"]*)"')


def opened_files(log, who, into):
    with open(log, encoding='utf-8', errors='replace') as f:
        for line in f:
            match = OPEN.match(line)
            if not match or '= -1' in line:
                continue
            path = match.group(2)
            if os.path.isfile(path):
                into.setdefault(path, who)


def traced(log, command, env):
    return subprocess.Popen(['strace', '-f', '-qq', '-z', '-s', '4096', '-e', 'trace=open,openat,execve', '-o', log]
                            + command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)


def children(pid):
    found = []
    for task in glob.glob(f'/proc/{pid}/task/*/children'):
        with open(task) as f:
            found += [int(child) for child in f.read().split()]
    return found


def run_app(build, scratch, env):
    """The app until its first page is drawn and it has gone quiet."""
    home = os.path.join(scratch, 'home')
    os.mkdir(home, 0o700)
    log = os.path.join(scratch, 'portal.trace')
    process = traced(log, [os.path.join(build, 'portal'), '--home', home], env)
    started = time.monotonic()
    size, since = -1, time.monotonic()
    while process.poll() is None and time.monotonic() - started < START_LIMIT_SECONDS:
        time.sleep(0.1)
        now = os.path.getsize(log) if os.path.exists(log) else 0
        if now != size:
            size, since = now, time.monotonic()
            continue
        if size > 0 and time.monotonic() - since >= QUIET_SECONDS:
            break
    if process.poll() is not None:
        print(f'check-clean-machine: the app ended early:\n{process.stderr.read()}', file=sys.stderr)
        return log, False
    for pid in children(process.pid):
        os.kill(pid, signal.SIGTERM)
    try:
        process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        for pid in children(process.pid):
            os.kill(pid, signal.SIGKILL)
        process.wait()
    return log, True


def run_web_page_test(build, scratch, env):
    log = os.path.join(scratch, 'webpage.trace')
    program, name = WEB_PAGE_TEST
    # As CTest runs it, without writing into the build tree.
    env = dict(env, PORTAL_BUNDLE=os.path.join(build, 'bundle'))
    process = traced(log, [os.path.join(build, program), f'--gtest_filter={name}'], env)
    _, errors = process.communicate()
    if process.returncode != 0:
        print(f'check-clean-machine: the web page test {name} failed:\n{errors}', file=sys.stderr)
    return log, process.returncode == 0


def check(build):
    if not shutil.which('strace'):
        print('check-clean-machine: strace is missing (scripts/install-deps.sh installs it)', file=sys.stderr)
        return 1
    with open(os.path.join(ROOT, 'scripts', 'install-deps.sh'), encoding='utf-8') as f:
        wanted = install_list(f.read())
    packages = machine_packages(wanted)
    allowed = closure(wanted + packages.base(), packages)
    owners = file_owners()

    env = dict(os.environ, QT_QPA_PLATFORM='offscreen', QTWEBENGINE_DISABLE_SANDBOX='1', PORTAL_QUIET='1')
    opened = {}
    ran = True
    with tempfile.TemporaryDirectory(prefix='clean-machine-') as scratch:
        for who, run in (('the app', run_app), ('the web page test', run_web_page_test)):
            log, ok = run(build, scratch, env)
            ran = ran and ok
            if os.path.exists(log):
                opened_files(log, who, opened)

    outside, unowned = verdict(opened, owners, allowed)
    for package in sorted(outside):
        files = outside[package]
        path, who = files[0]
        more = f' and {len(files) - 1} more' if len(files) > 1 else ''
        print(f'check-clean-machine: {who} uses {path}{more} from the package {package}, which '
              f'scripts/install-deps.sh does not bring; add it (or what depends on it) to the list')
    used = {package for path in opened for package in owner_of(path, owners)}
    print(f'check-clean-machine: {len(opened)} files opened ({unowned} of no package) from {len(used)} packages; '
          f'{len(allowed)} packages come with the install script\'s list and the base system')
    return 0 if ran and not outside else 1


class SelfTest(unittest.TestCase):
    def test_the_list_is_read_without_comments(self):
        script = 'set -e\npackages=(\n  a b # c d\n  # e\n  f\n)\nmissing=()\n'
        self.assertEqual(install_list(script), ['a', 'b', 'f'] + ADDED_BY_SCRIPT)

    def test_relations_drop_versions_architectures_and_profiles(self):
        self.assertEqual(relations('libc6 (>= 2.34), python3:any | python3-minimal [amd64] <!nocheck>, '),
                         [['libc6'], ['python3', 'python3-minimal']])

    def test_the_closure_follows_what_apt_would_install(self):
        packages = Packages({
            'app': {'depends': [['libfoo'], ['fonts-a', 'fonts-b'], ['virtual-x'], ['fonts-c', 'fonts-d']]},
            'libfoo': {'depends': [['libc']]},
            'libc': {'depends': []},
            'fonts-a': {'depends': []},
            'fonts-b': {'depends': []},
            'fonts-c': {'depends': []},
            'fonts-d': {'depends': []},
            'x-one': {'depends': [], 'provides': ['virtual-x']},
            'x-two': {'depends': [['libbar']], 'provides': ['virtual-x']},
            'libbar': {'depends': []},
            'recommended': {'depends': []},
            'base': {'depends': [], 'base': True},
        })
        # fonts-d is named in the list, so the group with fonts-c takes it;
        # the first of a group otherwise; a virtual name its first provider.
        self.assertEqual(closure(['app', 'fonts-d'] + packages.base(), packages),
                         {'app', 'libfoo', 'libc', 'fonts-a', 'fonts-d', 'x-one', 'base'})
        # A virtual name whose provider is named takes that one.
        self.assertIn('libbar', closure(['app', 'x-two'], packages))

    def test_verdicts(self):
        owners = {
            '/usr/lib/x86_64-linux-gnu/libfoo.so.1': {'libfoo'},
            '/usr/share/fonts/b.ttf': {'fonts-b'},
            '/usr/share/shared.conf': {'fonts-b', 'libfoo'},
            '/usr/share/locale/locale.alias': {'locales'},
        }
        allowed = {'libfoo', 'libc'}
        cases = [
            ({'/lib/x86_64-linux-gnu/libfoo.so.1': 'app'}, {}, 0),
            ({'/usr/share/fonts/b.ttf': 'app'}, {'fonts-b': [('/usr/share/fonts/b.ttf', 'app')]}, 0),
            ({'/usr/share/shared.conf': 'app'}, {}, 0),
            ({'/usr/share/locale/locale.alias': 'app'}, {}, 0),
            ({'/work/build/portal': 'app', '/var/cache/fontconfig/x': 'app'}, {}, 2),
        ]
        for opened, outside, unowned in cases:
            with self.subTest(opened=opened):
                self.assertEqual(verdict(opened, owners, allowed), (outside, unowned))

    def test_trace_lines(self):
        with tempfile.TemporaryDirectory() as scratch:
            log = os.path.join(scratch, 'trace')
            present = os.path.join(scratch, 'present.ttf')
            open(present, 'w').close()
            with open(log, 'w') as f:
                f.write(f'12 openat(AT_FDCWD, "{present}", O_RDONLY) = 4\n'
                        f'13 openat(AT_FDCWD, "{scratch}/gone.ttf", O_RDONLY) = -1 ENOENT (No such file)\n'
                        f'14 execve("{present}", ["x"], 0x7ff /* 3 vars */) = 0\n'
                        f'15 openat(AT_FDCWD, "{scratch}", O_RDONLY|O_DIRECTORY) = 5\n')
            opened = {}
            opened_files(log, 'app', opened)
            self.assertEqual(opened, {present: 'app'})


def main():
    if sys.argv[1:] == ['--self-test']:
        result = unittest.main(argv=[sys.argv[0]], exit=False, verbosity=1).result
        return 0 if result.wasSuccessful() else 1
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    return check(os.path.abspath(sys.argv[1]))


if __name__ == '__main__':
    sys.exit(main())
