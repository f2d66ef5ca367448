#!/usr/bin/env python3
"""Run one end-to-end case: build its host image, run vesk on it, compare.

    run_case.py --vesk BIN --mkimage TOOL [--keep] [--timeout S] [--first WORDS] CASEFILE

--first puts WORDS (split like a shell does) before the arguments of every
run: "--first '--jobs 1'" runs the case with the disks asked one by one.

A case file is a series of sections, each introduced by a line
"=== NAME [WORDS...]"; the content of a section is every line up to the next
"=== " line, each kept with its line feed (a content line that must begin with
"===" is written "\\===").  Text before the first section is a comment.

  === host                 description for tools/mkimage (built afresh per run)
  === host-file NAME       the description tests/e2e/hosts/NAME
  === args                 one line, split like a shell does (shlex)
  === stdin [MODS]         fed to the program (absent: /dev/null)
  === stdin closed         descriptor 0 closed
  === env                  KEY=VALUE lines and "unset KEY" lines
  === user NAME            run through setpriv as NAME and its group (e.g. nobody)
  === stdout [MODS]        expected standard output (absent: empty)
  === stderr [MODS]        expected standard error (absent: empty)
  === status N             expected exit status (absent: 0)
  === after                "exists PATH", "missing PATH", "same PATH" checks in
                           the image after the run (PATH a host path; "same"
                           means unchanged by the run, "/" the whole image)
  === file PATH [MODS]     expected content of an image file after the run
  === file PATH from NAME [MODS]
                           the same, the expected content being the file
                           tests/e2e/pages/NAME (the section has no content)
  === run [TITLE]          starts another run of the same case

MODS of expected texts: "any" (not checked), "regex" (the content, line feeds
included, must match the whole output), "contains" (each content line must
occur in the output), "noeol" (drop the last line feed of the content),
"escapes" (decode \\e \\t \\r \\n \\\\ \\xHH in the content).  stdin takes
"noeol" and "escapes".

Sections before the first "=== run" are defaults for every run; a run's own
section replaces the default, except env, after and file sections, which add
to it.  Without any "=== run" the file is one run.

In args, stdin, env values, host descriptions and expected texts these tokens
are replaced: @VESK@ (the program path as invoked), @ROOT@ (the image
directory), @WORK@ (the working directory), @FIXTURES@ (the unit tests'
fixture directory of the source tree), @REP(N,TEXT)@ (TEXT N times).

The program runs with LC_ALL=C, VESK_ROOT set to the image, a fixed PATH and
a fresh working directory.  Exit status: 0 pass, 1 fail, 2 broken case.
"""

import argparse
import difflib
import os
import pwd
import re
import shlex
import shutil
import stat
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, 'common'))
import spawn  # noqa: E402

CONTENT = {'host', 'args', 'stdin', 'env', 'stdout', 'stderr', 'after', 'file', 'status'}
ALL = CONTENT | {'host-file', 'user', 'run'}
ACCUMULATE = {'env', 'after', 'file'}
PASS_ENV = ('ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS', 'MSAN_OPTIONS', 'TSAN_OPTIONS')


class CaseError(Exception):
    pass


class Section:
    def __init__(self, name, words, lineno):
        self.name, self.words, self.lineno = name, words, lineno
        self.lines = []

    @property
    def text(self):
        return ''.join(self.lines)


def read_case(path):
    with open(path, 'rb') as f:
        data = f.read().decode('latin-1')
    parts = data.split('\n')
    lines = [p + '\n' for p in parts[:-1]] + ([parts[-1]] if parts[-1] else [])
    sections, cur = [], None
    for n, line in enumerate(lines, 1):
        if line.startswith('=== ') or line.rstrip('\n') == '===':
            words = line[4:].split()
            if not words:
                raise CaseError('%s:%d: section without a name' % (path, n))
            if words[0] not in ALL:
                raise CaseError('%s:%d: unknown section %r' % (path, n, words[0]))
            cur = Section(words[0], words[1:], n)
            sections.append(cur)
        elif cur is not None:
            if line.startswith('\\==='):
                line = line[1:]
            if cur.name not in CONTENT and line.strip():
                raise CaseError('%s:%d: section %s takes no content' % (path, n, cur.name))
            cur.lines.append(line)
    runs, defaults, current = [], {}, None
    for s in sections:
        if s.name == 'run':
            current = {'title': ' '.join(s.words) or 'run %d' % (len(runs) + 1), 'line': s.lineno}
            runs.append(current)
            continue
        target = defaults if current is None else current
        if s.name in ACCUMULATE:
            target.setdefault(s.name, []).append(s)
        else:
            if s.name in target:
                raise CaseError('%s:%d: a second %s section' % (path, s.lineno, s.name))
            target[s.name] = s
    if not runs:
        runs = [{'title': 'run', 'line': 1}]
    merged = []
    for r in runs:
        m = dict(defaults)
        for k, v in r.items():
            if k in ACCUMULATE:
                m[k] = defaults.get(k, []) + v
            else:
                m[k] = v
        if 'host' in m and 'host-file' in m:
            raise CaseError('%s: run %s has both host and host-file' % (path, m['title']))
        merged.append(m)
    return merged


# ---------------------------------------------------------------- text helpers

def substitute(text, subst):
    def rep(m):
        return m.group(2) * int(m.group(1))
    text = re.sub(r'@REP\(([0-9]+),([^)]*)\)@', rep, text)
    for k, v in subst.items():
        text = text.replace('@%s@' % k, v)
    return text


_ESC = {'e': '\x1b', 't': '\t', 'r': '\r', 'n': '\n', '\\': '\\', '0': '\0'}


def unescape(text):
    def rep(m):
        s = m.group(1)
        if s[0] == 'x':
            return chr(int(s[1:], 16))
        return _ESC[s]
    return re.sub(r'\\(x[0-9A-Fa-f]{2}|[etrn0\\])', rep, text)


MODS = {'stdout': {'any', 'regex', 'contains', 'noeol', 'escapes'},
        'stderr': {'any', 'regex', 'contains', 'noeol', 'escapes'},
        'file': {'regex', 'contains', 'noeol', 'escapes'},
        'stdin': {'closed', 'noeol', 'escapes'}}


def content(section, subst, skip_words=0):
    mods = set(section.words[skip_words:])
    bad = mods - MODS.get(section.name, set())
    if bad:
        raise CaseError('line %d: unknown word %s for %s' % (section.lineno, ' '.join(sorted(bad)),
                                                            section.name))
    text = substitute(section.text, subst)
    if 'escapes' in mods:
        text = unescape(text)
    if 'noeol' in mods and text.endswith('\n'):
        text = text[:-1]
    return text.encode('latin-1'), mods


def visible(data):
    """Lines of bytes made readable: control characters escaped, "$" at each line end."""
    out = []
    text = data.decode('latin-1')
    for chunk in re.split(r'(?<=\n)', text):
        if not chunk:
            continue
        eol = chunk.endswith('\n')
        body = chunk[:-1] if eol else chunk
        s = []
        for c in body:
            o = ord(c)
            if c == '\\':
                s.append('\\\\')
            elif c == '\t':
                s.append('\\t')
            elif c == '\x1b':
                s.append('\\e')
            elif c == '\r':
                s.append('\\r')
            elif o < 0x20 or o >= 0x7f:
                s.append('\\x%02x' % o)
            else:
                s.append(c)
        out.append(''.join(s) + ('$' if eol else '   [no line feed at end]'))
    return out


def shown(arg):
    if len(arg) > 200:
        return '%s...[%d characters]' % (shlex.quote(arg[:40]), len(arg))
    return shlex.quote(arg)


def diff(expected, actual, what):
    lines = difflib.unified_diff(visible(expected), visible(actual), 'expected ' + what,
                                 'actual ' + what, lineterm='', n=3)
    return '\n'.join(lines)


def check_text(what, expected, mods, actual):
    """None when the output is as expected, else a description of the mismatch."""
    if 'any' in mods:
        return None
    if 'regex' in mods:
        try:
            ok = re.fullmatch(expected.decode('latin-1'), actual.decode('latin-1')) is not None
        except re.error as e:
            raise CaseError('bad regex for %s: %s' % (what, e))
        if ok:
            return None
        return '%s does not match the pattern:\n%s--- actual:\n%s' % (
            what, expected.decode('latin-1'), '\n'.join(visible(actual)))
    if 'contains' in mods:
        missing = [l for l in expected.split(b'\n') if l and l not in actual]
        if not missing:
            return None
        return '%s lacks:\n%s\n--- actual:\n%s' % (
            what, '\n'.join(visible(b'\n'.join(missing) + b'\n')), '\n'.join(visible(actual)))
    if expected == actual:
        return None
    return '%s differs:\n%s' % (what, diff(expected, actual, what))


# ---------------------------------------------------------------- image checks

def host_path(root, path, lineno):
    parts = [p for p in path.split('/') if p not in ('', '.')]
    if '..' in parts:
        raise CaseError('line %d: path %r climbs with ".."' % (lineno, path))
    return os.path.join(root, *parts) if parts else root


def snapshot(path):
    """Content of a path, not following links: a comparable value."""
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return None
    if stat.S_ISLNK(st.st_mode):
        return ('link', os.readlink(path))
    if stat.S_ISDIR(st.st_mode):
        return ('dir', stat.S_IMODE(st.st_mode),
                tuple((n, snapshot(os.path.join(path, n))) for n in sorted(os.listdir(path))))
    if stat.S_ISREG(st.st_mode):
        with open(path, 'rb') as f:
            return ('file', stat.S_IMODE(st.st_mode), f.read())
    return ('other', st.st_mode)


def after_checks(sections, root, subst):
    checks = []
    for s in sections:
        for i, line in enumerate(s.lines, s.lineno + 1):
            words = substitute(line, subst).split()
            if not words or words[0].startswith('#'):
                continue
            if len(words) != 2 or words[0] not in ('exists', 'missing', 'same'):
                raise CaseError('line %d: expected "exists PATH", "missing PATH" or "same PATH"' % i)
            checks.append((words[0], words[1], host_path(root, words[1], i)))
    return checks


# ---------------------------------------------------------------- running

def build_image(run, root, subst, case_path, mkimage, tmp):
    if 'host' in run:
        desc = os.path.join(tmp, 'host.desc')
        with open(desc, 'wb') as f:
            f.write(substitute(run['host'].text, subst).encode('latin-1'))
    elif 'host-file' in run:
        words = run['host-file'].words
        if len(words) != 1:
            raise CaseError('line %d: host-file takes one NAME' % run['host-file'].lineno)
        desc = os.path.join(os.path.dirname(os.path.abspath(case_path)), '..', 'hosts', words[0])
        if not os.path.isfile(desc):
            raise CaseError('no host description %s' % desc)
    else:
        os.mkdir(root)
        os.chmod(root, 0o755)
        return
    p = spawn.run([sys.executable, mkimage, desc, root])
    if p.status != 0:
        raise CaseError('mkimage failed (%s):\n%s%s' % (p.status, p.out.decode('latin-1'), p.err.decode('latin-1')))


def expected_from_page(section, case_path):
    """A file section "PATH from NAME [MODS]" with the content of pages/NAME."""
    if len(section.words) < 3 or section.words[1] != 'from':
        return section
    if section.text.strip():
        raise CaseError('line %d: file ... from NAME takes no content' % section.lineno)
    page = os.path.join(os.path.dirname(os.path.abspath(case_path)), '..', 'pages', section.words[2])
    try:
        with open(page, 'rb') as f:
            text = f.read().decode('latin-1')
    except OSError as e:
        raise CaseError('line %d: %s: %s' % (section.lineno, page, e.strerror))
    out = Section(section.name, [section.words[0]] + section.words[3:], section.lineno)
    out.lines = text.splitlines(keepends=True)
    return out


def make_env(run, subst):
    env = {'PATH': '/usr/sbin:/usr/bin:/sbin:/bin', 'LC_ALL': 'C', 'VESK_ROOT': subst['ROOT']}
    for k in PASS_ENV:
        if k in os.environ:
            env[k] = os.environ[k]
    for s in run.get('env', []):
        for i, line in enumerate(s.lines, s.lineno + 1):
            line = substitute(line.rstrip('\n'), subst)
            if not line.strip() or line.lstrip().startswith('#'):
                continue
            words = line.split()
            if words[0] == 'unset' and len(words) == 2:
                env.pop(words[1], None)
            elif '=' in line and not line.startswith('='):
                k, v = line.split('=', 1)
                env[k] = v
            else:
                raise CaseError('line %d: expected KEY=VALUE or "unset KEY"' % i)
    if 'LC_ALL' not in env or env['LC_ALL'] != 'C':
        env['LC_ALL'] = 'C'
    return env


def one_run(run, case_path, vesk, mkimage, timeout, keep, first=()):
    tmp = tempfile.mkdtemp(prefix='vesk-e2e-')
    failures = []
    try:
        work = os.path.join(tmp, 'work')
        root = os.path.join(tmp, 'root')
        os.mkdir(work)
        if 'user' in run:
            # The other user may not reach the build tree: run a copy of the
            # program from the case's own directory.
            copy = os.path.join(tmp, 'bin', os.path.basename(vesk))
            os.makedirs(os.path.dirname(copy))
            shutil.copy2(vesk, copy)
            for d in (tmp, os.path.dirname(copy)):
                os.chmod(d, 0o755)
            os.chmod(copy, 0o755)
            vesk = copy
        fixtures = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'unit', 'fixtures')
        subst = {'VESK': vesk, 'ROOT': root, 'WORK': work, 'FIXTURES': os.path.normpath(fixtures)}
        build_image(run, root, subst, case_path, mkimage, tmp)

        argv = [vesk] + list(first)
        if 'args' in run:
            lines = [l for l in run['args'].lines if l.strip()]
            if len(lines) > 1:
                raise CaseError('line %d: args is one line' % run['args'].lineno)
            if lines:
                try:
                    argv += shlex.split(substitute(lines[0], subst))
                except ValueError as e:
                    raise CaseError('line %d: args: %s' % (run['args'].lineno, e))
        if 'user' in run:
            words = run['user'].words
            if len(words) != 1:
                raise CaseError('line %d: user takes one NAME' % run['user'].lineno)
            try:
                gid = pwd.getpwnam(words[0]).pw_gid
            except KeyError:
                raise CaseError('line %d: no user %r on this machine' % (run['user'].lineno, words[0]))
            setpriv = shutil.which('setpriv') or '/usr/bin/setpriv'
            argv = [setpriv, '--reuid=' + words[0], '--regid=%d' % gid, '--clear-groups'] + argv
            for d in (tmp, work):
                os.chmod(d, 0o755)

        data, close_stdin = None, False
        if 'stdin' in run:
            data, mods = content(run['stdin'], subst)
            if 'closed' in mods:
                if len(mods) > 1 or run['stdin'].text.strip():
                    raise CaseError('line %d: "stdin closed" takes no content' % run['stdin'].lineno)
                close_stdin, data = True, None

        env = make_env(run, subst)
        checks = after_checks(run.get('after', []), root, subst)
        before = {p: snapshot(p) for kind, _, p in checks if kind == 'same'}

        def close0():
            os.close(0)

        p = spawn.run(argv, cwd=work, env=env, timeout=timeout, input=data,
                      preexec_fn=close0 if close_stdin else None)
        if p.timed_out:
            return ['timed out after %d s' % timeout]

        for what in ('stdout', 'stderr'):
            if what in run:
                expected, mods = content(run[what], subst)
            else:
                expected, mods = b'', set()
            r = check_text(what, expected, mods, p.out if what == 'stdout' else p.err)
            if r:
                failures.append(r)

        want = 0
        if 'status' in run:
            words = run['status'].words or run['status'].text.split()
            if len(words) != 1 or not re.fullmatch(r'[0-9]+', words[0]):
                raise CaseError('line %d: status takes one number' % run['status'].lineno)
            want = int(words[0])
        got = p.status
        if got != want:
            got_text = 'killed by signal %d' % -got if got < 0 else str(got)
            failures.append('exit status %s, expected %d' % (got_text, want))

        for kind, path, real in checks:
            now = snapshot(real)
            if kind == 'exists' and now is None:
                failures.append('after: %s does not exist' % path)
            elif kind == 'missing' and now is not None:
                failures.append('after: %s exists' % path)
            elif kind == 'same' and now != before[real]:
                failures.append('after: %s was changed by the run' % path)

        for s in run.get('file', []):
            if not s.words:
                raise CaseError('line %d: file needs a PATH' % s.lineno)
            real = host_path(root, substitute(s.words[0], subst), s.lineno)
            s = expected_from_page(s, case_path)
            expected, mods = content(s, subst, skip_words=1)
            try:
                with open(real, 'rb') as f:
                    actual = f.read()
            except OSError as e:
                failures.append('file %s: %s' % (s.words[0], e.strerror))
                continue
            r = check_text('file ' + s.words[0], expected, mods, actual)
            if r:
                failures.append(r)
        if failures:
            failures.insert(0, 'command: %s' % ' '.join(shown(a) for a in argv))
        return failures
    finally:
        if keep:
            sys.stderr.write('kept %s\n' % tmp)
        else:
            shutil.rmtree(tmp, ignore_errors=True)


def report(name, runs, outcomes, failing='failed', done=''):
    """Prints the problems of each (run, problems) of `outcomes` as they come,
    then the case's last line; the exit status of the case."""
    failed = 0
    for run, problems in outcomes:
        if problems:
            failed += 1
            print('FAIL %s: %s' % (name, run['title']))
            for pr in problems:
                print(pr)
            print()
    if failed:
        print('%s: %d of %d runs %s' % (name, failed, len(runs), failing))
        return 1
    print('ok %s (%d run%s%s)' % (name, len(runs), '' if len(runs) == 1 else 's', done))
    return 0


def main():
    ap = argparse.ArgumentParser(description='Run one vesk end-to-end case.')
    ap.add_argument('--vesk', required=True, help='the program to test')
    ap.add_argument('--mkimage', required=True, help='the image builder')
    ap.add_argument('--timeout', type=int, default=60, help='seconds per run (default 60)')
    ap.add_argument('--keep', action='store_true', help='keep the temporary directories')
    ap.add_argument('--first', default='', help='words before the arguments of every run')
    ap.add_argument('case')
    a = ap.parse_args()
    name = os.path.splitext(os.path.basename(a.case))[0]
    vesk = os.path.abspath(a.vesk)
    try:
        try:
            runs = read_case(a.case)
        except OSError as e:
            raise CaseError('%s: %s' % (a.case, e.strerror))
        return report(name, runs, ((run, one_run(run, a.case, vesk, os.path.abspath(a.mkimage), a.timeout,
                                                  a.keep, shlex.split(a.first))) for run in runs))
    except CaseError as e:
        print('BROKEN CASE %s: %s' % (name, e))
        return 2


if __name__ == '__main__':
    sys.exit(main())
