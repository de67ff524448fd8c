#!/usr/bin/env python3
"""Stands in for a clean Debian 12 machine, where only the base system and
scripts/install-deps.sh's packages are installed. Runs, under strace, the app
on the X platform under Xvfb (in a temporary home), and test programs that
show a web page, draw the native pages' texts, play a sound through the
media module, prepare XMPP addresses and ask for a position through the
location module (what those load on first use included). It finds the
Debian package of every file they use (libraries and plug-ins loaded, fonts,
WebEngine resources, data, configuration), and fails naming each package
outside the dependency closure of the install script's list (Depends and
Pre-Depends, not Recommends) and the base system (Essential and required
packages). A developer's machine has more packages than that; this is what
notices a missing install step there.

Files read only because their package is installed do not count: fontconfig's
configuration (every font package brings some, and fontconfig reads it all),
and libraries opened but never loaded (Qt reads every plug-in of a folder for
its metadata, and loads only the one it picks).

    python3 scripts/check-clean-machine.py BUILD_DIR [--drop=PACKAGE ...]
    python3 scripts/check-clean-machine.py --self-test

--drop takes a package out of the install script's list, to see what would
fail without it.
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
# The test programs traced beside the app: one shows a web page (an installed
# web app on the bridge, grabbed once drawn: minizip and libxml2, opened on
# first use), one draws the native pages' texts, one plays a sound through the
# media module, one prepares XMPP addresses (libidn) and one asks for the
# launch's position through the location module (Qt Positioning and its
# plug-ins), all of which load on first use.
TEST_RUNS = [
    ('the web page test', 'tests/webapp/test_webapp', 'ContainerPage.TheDemoAppRunsOnTheBridge'),
    ('the native pages test', 'tests/shell/test_shell', 'FontSizes/TextFitTest.EveryTextShowsWhole/Normal'),
    ('the sound test', 'tests/kit/test_kit', 'SoundEffectTest.MessageSoundsPlayTheBundledFileAndAMissingFileOnlyFails'),
    ('the address test', 'tests/push/test_push', 'StanzaTest.AddressesArePreparedOrRefused'),
    ('the position test', 'tests/shell/test_shell', 'LaunchLocation.TheSourceIsAskedForOnlyOnceTheWindowHasPainted'),
]
# Files read only where they happen to be installed, whose absence changes
# nothing the app does.
OPTIONAL_FILES = {
    # glibc's locale name aliases (the locales package): without them a
    # locale name is taken as it stands.
    '/usr/share/locale/locale.alias',
}
# Folders whose files are read because they are installed: fontconfig reads
# the configuration of every font package there is.
READ_AS_INSTALLED = ('/etc/fonts/', '/usr/share/fontconfig/')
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


def verdict(opened, owners, allowed, scanned=frozenset()):
    """Packages outside allowed, each with the files it was used for; and the
    number of files that belong to no package (the build tree, caches).
    Scanned files (libraries opened and never loaded) and fontconfig's
    configuration are read because they are installed: they do not count."""
    outside = {}
    unowned = 0
    for path, who in opened.items():
        if path in OPTIONAL_FILES or path in scanned or path.startswith(READ_AS_INSTALLED):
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
# A mapping of code from a file (strace -y names the descriptor's file).
LOAD = re.compile(r'^\d+\s+(?:<\.\.\. )?mmap\b.*PROT_EXEC.*?, \d+<(/[^>]*)>')


def is_library(path):
    try:
        with open(path, 'rb') as f:
            return f.read(4) == b'\x7fELF'
    except OSError:
        return False


def opened_files(log, who, into, loaded):
    """Adds the files the trace opened (path: who) and those it loaded code
    from."""
    with open(log, encoding='utf-8', errors='replace') as f:
        for line in f:
            match = LOAD.match(line)
            if match and '= -1' not in line:
                loaded.add(match.group(1))
                continue
            match = OPEN.match(line)
            if not match or '= -1' in line:
                continue
            path = match.group(2)
            if os.path.isfile(path):
                into.setdefault(path, who)
                if match.group(1) == 'execve':
                    loaded.add(path)


def scanned_files(opened, loaded):
    """Libraries opened but never loaded: read for their metadata."""
    real = {os.path.realpath(path) for path in loaded}
    return {path for path in opened if os.path.realpath(path) not in real and is_library(path)}


def traced(log, command, env, output=subprocess.DEVNULL):
    return subprocess.Popen(['strace', '-f', '-qq', '-z', '-y', '-s', '4096', '-e', 'trace=open,openat,execve,mmap',
                             '-o', log] + command, env=env, stdout=output, stderr=subprocess.PIPE, text=True)


def start_xvfb():
    """An X server of its own for the app's run: (process, display)."""
    read, write = os.pipe()
    server = subprocess.Popen(['Xvfb', '-displayfd', str(write), '-screen', '0', '1280x800x24', '-nolisten', 'tcp'],
                              pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    number = b''
    with os.fdopen(read, 'rb') as f:
        while not number.endswith(b'\n'):
            chunk = f.read(1)
            if not chunk:
                break
            number += chunk
    if not number.strip():
        server.kill()
        server.wait()
        return None, None
    return server, ':' + number.decode().strip()


def children(pid):
    found = []
    for task in glob.glob(f'/proc/{pid}/task/*/children'):
        with open(task) as f:
            found += [int(child) for child in f.read().split()]
    return found


def run_app(build, scratch, env):
    """The app on the X platform until its first page is drawn and it has gone
    quiet."""
    home = os.path.join(scratch, 'home')
    os.mkdir(home, 0o700)
    log = os.path.join(scratch, 'portal.trace')
    server, display = start_xvfb()
    if not server:
        print('check-clean-machine: Xvfb does not start (scripts/install-deps.sh installs xvfb)', file=sys.stderr)
        return log, False
    try:
        return run_app_on(build, home, log, dict(env, QT_QPA_PLATFORM='xcb', DISPLAY=display))
    finally:
        server.terminate()
        server.wait()


def run_app_on(build, home, log, env):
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


def run_test(who, program, name):
    def run(build, scratch, env):
        log = os.path.join(scratch, os.path.basename(program) + '.trace')
        # As CTest runs it, without writing into the build tree.
        env = dict(env, PORTAL_BUNDLE=os.path.join(build, 'bundle'))
        process = traced(log, [os.path.join(build, program), f'--gtest_filter={name}'], env, subprocess.PIPE)
        output, errors = process.communicate()
        ok = test_ran(process.returncode, output)
        if not ok:
            print(f'check-clean-machine: {who} {name} failed or did not run:\n{output[-2000:]}{errors}',
                  file=sys.stderr)
        return log, ok
    return run


def test_ran(returncode, output):
    """Whether a test program's run under a filter ran a test and passed: a
    filter that names no test runs nothing, and passes; a skipped test
    passes without running."""
    return returncode == 0 and re.search(r'^\[  PASSED  \] [1-9]', output, re.M) is not None


def run_all(runs, build, scratch, env, opened, loaded):
    """Runs each (name, run), adding the files its trace used; whether each
    ran, by name."""
    results = {}
    for who, run in runs:
        log, ok = run(build, scratch, env)
        results[who] = ok
        if os.path.exists(log):
            opened_files(log, who, opened, loaded)
    return results


def outcome(runs, results, outside):
    """The check's exit status: 0 only when every run of the list (names)
    reported that it ran (results: name -> ran) and no package is outside
    the list. A run that did not, or that never reported, is named."""
    missed = [who for who in runs if not results.get(who, False)]
    for who in missed:
        print(f'check-clean-machine: {who} did not run; what it would have used is not checked', file=sys.stderr)
    return 0 if not missed and not outside else 1


def check(build, dropped=(), runs=None, world=None):
    """runs: (name, run) pairs, by default the app's and TEST_RUNS; world:
    (allowed packages, file owners), by default this machine's."""
    if not shutil.which('strace'):
        print('check-clean-machine: strace is missing (scripts/install-deps.sh installs it)', file=sys.stderr)
        return 1
    if world is None:
        with open(os.path.join(ROOT, 'scripts', 'install-deps.sh'), encoding='utf-8') as f:
            wanted = [name for name in install_list(f.read()) if name not in dropped]
        packages = machine_packages(wanted)
        world = closure(wanted + packages.base(), packages), file_owners()
    allowed, owners = world

    env = dict(os.environ, QT_QPA_PLATFORM='offscreen', QTWEBENGINE_DISABLE_SANDBOX='1', PORTAL_QUIET='1')
    opened = {}
    loaded = set()
    if runs is None:
        runs = [('the app', run_app)] + [(who, run_test(who, program, name)) for who, program, name in TEST_RUNS]
    with tempfile.TemporaryDirectory(prefix='clean-machine-') as scratch:
        results = run_all(runs, build, scratch, env, opened, loaded)

    outside, unowned = verdict(opened, owners, allowed, scanned_files(opened, loaded))
    for package in sorted(outside):
        files = outside[package]
        path, who = files[0]
        more = f' and {len(files) - 1} more' if len(files) > 1 else ''
        print(f'check-clean-machine: {who} uses {path}{more} from the package {package}, which '
              f'scripts/install-deps.sh does not bring; add it (or what depends on it) to the list')
    used = {package for path in opened for package in owner_of(path, owners)}
    print(f'check-clean-machine: {len(opened)} files opened ({unowned} of no package) from {len(used)} packages; '
          f'{len(allowed)} packages come with the install script\'s list and the base system')
    return outcome([who for who, _ in runs], results, outside)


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

    def test_what_is_read_because_it_is_installed_does_not_count_and_what_is_used_does(self):
        conf = '/usr/share/fontconfig/conf.avail/61-urw-bookman.conf'
        link = '/etc/fonts/conf.d/61-urw-bookman.conf'
        font = '/usr/share/fonts/opentype/urw-base35/URWBookman-Light.otf'
        style = '/usr/lib/x86_64-linux-gnu/qt6/plugins/styles/libadwaita-qt6.so'
        media = '/usr/lib/x86_64-linux-gnu/libQt6Multimedia.so.6'
        owners = {conf: {'fonts-urw-base35'}, link: {'fonts-urw-base35'}, font: {'fonts-urw-base35'},
                  style: {'adwaita-qt6'}, media: {'libqt6multimedia6'}}
        allowed = {'libc6'}
        # Configuration of an installed font package, a plug-in read for
        # its metadata only: nothing fails.
        self.assertEqual(verdict({conf: 'app', link: 'app', style: 'app'}, owners, allowed, {style}), ({}, 0))
        # A font drawn, a library loaded: each fails, named.
        self.assertEqual(verdict({conf: 'app', font: 'app', style: 'app', media: 'the sound test'}, owners, allowed,
                                 {style}),
                         ({'fonts-urw-base35': [(font, 'app')],
                           'libqt6multimedia6': [(media, 'the sound test')]}, 0))

    def test_a_traced_test_counts_only_when_it_ran_and_passed(self):
        def gtest(passed, skipped=0, failed=0):
            lines = ['Note: Google Test filter = Suite.Name', '[==========] Running 1 test from 1 test suite.',
                     f'[==========] {passed + skipped + failed} tests from 1 test suite ran. (5 ms total)',
                     f'[  PASSED  ] {passed} tests.']
            if skipped:
                lines.append(f'[  SKIPPED ] {skipped} test, listed below:')
            if failed:
                lines.append(f'[  FAILED  ] {failed} test, listed below:')
            return '\n'.join(lines) + '\n'
        no_match = ('Note: Google Test filter = Suite.Gone\n[==========] Running 0 tests from 0 test suites.\n'
                    '[==========] 0 tests from 0 test suites ran. (0 ms total)\n[  PASSED  ] 0 tests.\n')
        cases = [
            ('ran and passed', 0, gtest(1), True),
            ('a filter that matches no test', 0, no_match, False),
            ('skipped', 0, gtest(0, skipped=1), False),
            ('failed', 1, gtest(0, failed=1), False),
            ('crashed before its summary', -11, '[ RUN      ] Suite.Name\n', False),
            ('no output', 0, '', False),
        ]
        for name, returncode, output, ran in cases:
            with self.subTest(name):
                self.assertEqual(test_ran(returncode, output), ran)

    @unittest.skipUnless(shutil.which('strace'), 'strace is missing (scripts/install-deps.sh installs it)')
    def test_a_traced_program_whose_filter_matches_no_test_did_not_run(self):
        with tempfile.TemporaryDirectory() as scratch:
            program = os.path.join(scratch, 'test_fake')
            with open(program, 'w') as f:
                f.write('#!/bin/sh\n'
                        'if [ "$1" = --gtest_filter=Suite.Name ]; then\n'
                        '  printf "[ RUN      ] Suite.Name\\n[       OK ] Suite.Name (1 ms)\\n[  PASSED  ] 1 test.\\n"\n'
                        'else\n'
                        '  printf "[==========] 0 tests from 0 test suites ran. (0 ms total)\\n[  PASSED  ] 0 tests.\\n"\n'
                        'fi\n')
            os.chmod(program, 0o755)
            env = dict(os.environ)
            opened, loaded = {}, set()
            with open(os.devnull, 'w') as quiet:
                stderr, sys.stderr = sys.stderr, quiet
                try:
                    results = run_all([('named', run_test('named', 'test_fake', 'Suite.Name')),
                                       ('gone', run_test('gone', 'test_fake', 'Suite.Gone'))],
                                      scratch, scratch, env, opened, loaded)
                finally:
                    sys.stderr = stderr
            self.assertEqual(results, {'named': True, 'gone': False})
            # Both were traced all the same.
            self.assertIn(program, opened)

    @unittest.skipUnless(shutil.which('strace'), 'strace is missing (scripts/install-deps.sh installs it)')
    def test_the_whole_check_fails_when_a_run_did_not_run(self):
        def run(ran):
            def traced_run(build, scratch, env):
                log = os.path.join(scratch, f'{ran}.trace')
                open(log, 'w').close()
                return log, ran
            return traced_run
        world = ({'libc6'}, {})
        with tempfile.TemporaryDirectory() as build, open(os.devnull, 'w') as quiet:
            stdout, stderr, sys.stdout, sys.stderr = sys.stdout, sys.stderr, quiet, quiet
            try:
                passed = check(build, runs=[('a', run(True)), ('b', run(True))], world=world)
                failed = check(build, runs=[('a', run(True)), ('b', run(False))], world=world)
            finally:
                sys.stdout, sys.stderr = stdout, stderr
        self.assertEqual((passed, failed), (0, 1))

    def test_the_verdict_fails_when_a_traced_run_did_not_run(self):
        runs = ['the app', 'the web page test', 'the sound test']
        everything = {who: True for who in runs}
        outside = {'fonts-b': [('/usr/share/fonts/b.ttf', 'the app')]}
        cases = [
            ('all ran, nothing outside', everything, {}, 0),
            ('all ran, a package outside', everything, outside, 1),
            ('one did not run', dict(everything, **{'the web page test': False}), {}, 1),
            ('one never reported', {'the app': True, 'the sound test': True}, {}, 1),
            ('none ran', {who: False for who in runs}, {}, 1),
        ]
        for name, results, packages, status in cases:
            with self.subTest(name), open(os.devnull, 'w') as quiet:
                stderr, sys.stderr = sys.stderr, quiet
                try:
                    self.assertEqual(outcome(runs, results, packages), status)
                finally:
                    sys.stderr = stderr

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
            opened_files(log, 'app', opened, set())
            self.assertEqual(opened, {present: 'app'})

    def test_libraries_opened_and_never_loaded_are_scanned(self):
        with tempfile.TemporaryDirectory() as scratch:
            log = os.path.join(scratch, 'trace')
            loaded, scanned, data = (os.path.join(scratch, name) for name in ('loaded.so', 'scanned.so', 'data.ttf'))
            for path in (loaded, scanned):
                with open(path, 'wb') as f:
                    f.write(b'\x7fELF' + bytes(60))
            open(data, 'w').close()
            with open(log, 'w') as f:
                for n, path in enumerate((loaded, scanned, data)):
                    f.write(f'2{n} openat(AT_FDCWD, "{path}", O_RDONLY|O_CLOEXEC) = 3<{path}>\n')
                f.write(f'30 mmap(0x7f00, 8192, PROT_READ|PROT_EXEC, MAP_PRIVATE|MAP_FIXED|MAP_DENYWRITE, '
                        f'3<{loaded}>, 0x1000) = 0x7f00\n'
                        f'31 mmap(NULL, 4096, PROT_READ, MAP_PRIVATE, 3<{scanned}>, 0) = 0x7f10\n')
            opened, code = {}, set()
            opened_files(log, 'app', opened, code)
            self.assertEqual(set(opened), {loaded, scanned, data})
            self.assertEqual(code, {loaded})
            self.assertEqual(scanned_files(opened, code), {scanned})


def main():
    if sys.argv[1:] == ['--self-test']:
        result = unittest.main(argv=[sys.argv[0]], exit=False, verbosity=1).result
        return 0 if result.wasSuccessful() else 1
    arguments = [argument for argument in sys.argv[1:] if not argument.startswith('--drop=')]
    dropped = [argument[len('--drop='):] for argument in sys.argv[1:] if argument.startswith('--drop=')]
    if len(arguments) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    return check(os.path.abspath(arguments[0]), dropped)


if __name__ == '__main__':
    sys.exit(main())
