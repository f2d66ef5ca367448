#!/usr/bin/env python3
"""Capture the host of every run of an end-to-end case and replay the run on the copy.

    replay.py --vesk BIN --mkimage TOOL [--keep] [--timeout S] CASEFILE

For each run of the case: its host image is built as run_case.py builds it,
`vesk --capture COPY ARGS` is run on it (as root, with the run's standard
input and environment), and then the run's own command on the original and
on COPY. The two must print the same, byte for byte (standard output,
standard error, status; the image directory's own path written as @ROOT@ in
both), and the files the case looks at must come out the same in both. The
capture itself must say nothing on standard error. A command line the
program refuses is refused the same with --capture, and then nothing is
replayed. Exit status: 0 pass, 1 fail, 2 broken case.
"""

import argparse
import os
import shlex
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import run_case  # noqa: E402
from run_case import CaseError  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, 'common'))
import spawn  # noqa: E402

# One clock for the capture and the runs: pages named after the time and the
# JSON document's time come out the same.
CLOCK = '1205589909'


def command(run, subst, vesk):
    argv = [vesk]
    if 'args' in run:
        lines = [l for l in run['args'].lines if l.strip()]
        if lines:
            argv += shlex.split(run_case.substitute(lines[0], subst))
    return argv


def as_user(run, argv, dirs):
    if 'user' not in run:
        return argv
    import pwd
    name = run['user'].words[0]
    gid = pwd.getpwnam(name).pw_gid
    for d in dirs:
        os.chmod(d, 0o755)
    setpriv = shutil.which('setpriv') or '/usr/bin/setpriv'
    return [setpriv, '--reuid=' + name, '--regid=%d' % gid, '--clear-groups'] + argv


class TimedOut(Exception):
    pass


def execute(argv, env, work, stdin, timeout):
    p = spawn.run(argv, cwd=work, env=env, timeout=timeout, input=stdin)
    if p.timed_out:
        raise TimedOut()
    return p.out, p.err, p.status


def rooted(result, root):
    out, err, status = result
    r = root.encode()
    return out.replace(r, b'@ROOT@'), err.replace(r, b'@ROOT@'), status


def compare(what, a, b):
    problems = []
    for name, x, y in (('standard output', a[0], b[0]), ('standard error', a[1], b[1])):
        if x != y:
            problems.append('%s: %s differs:\n%s' % (what, name, run_case.diff(x, y, name)))
    if a[2] != b[2]:
        problems.append('%s: status %d on the original, %d on the copy' % (what, a[2], b[2]))
    return problems


def paths_looked_at(run, subst):
    """The paths whose content must come out the same in both images, and
    those that the run must leave as they were."""
    same, kept = [], []
    for s in run.get('file', []):
        if s.words:
            same.append(run_case.substitute(s.words[0], subst))
    for s in run.get('after', []):
        for line in s.lines:
            words = run_case.substitute(line, subst).split()
            if len(words) == 2:
                (kept if words[0] == 'same' else same).append(words[1])
    return same, kept


def replayed(run, argv, env, work, stdin, timeout, root, copy, tmp, subst):
    """What the run prints otherwise on the copy than on the original."""
    problems = []
    replay_env = dict(env, VESK_ROOT=copy)
    replay_env.pop('VESK_LINUX_ROOT', None)
    for d in (tmp, work, copy):
        os.chmod(d, 0o755)
    same, kept = paths_looked_at(run, subst)
    before = [run_case.snapshot(run_case.host_path(copy, path, 0)) for path in kept]
    original = rooted(execute(as_user(run, argv, [tmp, work]), env, work, stdin, timeout), root)
    again = rooted(execute(as_user(run, argv, [tmp, work]), replay_env, work, stdin, timeout), copy)
    problems += compare('command: ' + ' '.join(run_case.shown(a) for a in argv[1:]), original, again)
    for path in same:
        a = run_case.snapshot(run_case.host_path(root, path, 0))
        b = run_case.snapshot(run_case.host_path(copy, path, 0))
        if a != b:
            problems.append('%s is not the same after the run on the copy' % path)
    for path, was in zip(kept, before):
        if run_case.snapshot(run_case.host_path(copy, path, 0)) != was:
            problems.append('%s was changed by the run on the copy' % path)
    return problems


def one_run(run, case_path, vesk, mkimage, timeout, keep, captures, captures_dir):
    tmp = tempfile.mkdtemp(prefix='vesk-replay-')
    try:
        work = os.path.join(tmp, 'work')
        root = os.path.join(tmp, 'root')
        copy = os.path.join(tmp, 'copy')
        os.mkdir(work)
        if 'user' in run:
            program = os.path.join(tmp, 'bin', os.path.basename(vesk))
            os.makedirs(os.path.dirname(program))
            shutil.copy2(vesk, program)
            os.chmod(os.path.dirname(program), 0o755)
            vesk = program
        fixtures = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'unit', 'fixtures')
        subst = {'VESK': vesk, 'ROOT': root, 'WORK': work, 'FIXTURES': os.path.normpath(fixtures)}
        run_case.build_image(run, root, subst, case_path, mkimage, tmp)
        stdin = None
        if 'stdin' in run:
            data, mods = run_case.content(run['stdin'], subst)
            stdin = None if 'closed' in mods else data
        env = run_case.make_env(run, subst)
        env.setdefault('VESK_CLOCK', CLOCK)
        argv = command(run, subst, vesk)

        problems = []
        key = (run.get('host').text if 'host' in run else '',
               ' '.join(run['host-file'].words) if 'host-file' in run else '',
               stdin, tuple(sorted((k, v.replace(root, '@ROOT@')) for k, v in env.items())))
        # A capture without the run's own options first (one for every run of
        # the same host); the run's options are given to a second one only when
        # the first does not replay them.
        for extra in ([], argv[1:]):
            if extra and argv[1:] == []:
                break
            cached = captures.get((key, tuple(extra)))
            if cached is None:
                cached = os.path.join(captures_dir, 'capture%d' % len(captures))
                capture = [vesk, '--capture', cached] + extra
                cap = execute(capture, env, work, stdin, timeout)
                if cap[2] != 0 or not os.path.isdir(cached):
                    # Refused before the host is asked (no host, options the
                    # program refuses): refused the same without --capture.
                    plain = execute([vesk] + extra, env, work, stdin, timeout)
                    if cap != plain:
                        problems.append('capture failed (status %d), the plain run did not:\n%s' %
                                        (cap[2], cap[1].decode('latin-1')))
                    return problems
                if cap[1]:
                    problems.append('the capture said:\n' + cap[1].decode('latin-1'))
                captures[(key, tuple(extra))] = cached
            shutil.rmtree(copy, ignore_errors=True)
            shutil.copytree(cached, copy, symlinks=True)
            result = replayed(run, argv, env, work, stdin, timeout, root, copy, tmp, subst)
            if not result or extra:
                return problems + result
        return problems
    except TimedOut:
        return ['timed out after %d s' % timeout]
    finally:
        if keep:
            sys.stderr.write('kept %s\n' % tmp)
        else:
            shutil.rmtree(tmp, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description='Capture and replay the runs of one vesk case.')
    ap.add_argument('--vesk', required=True)
    ap.add_argument('--mkimage', required=True)
    ap.add_argument('--timeout', type=int, default=900)
    ap.add_argument('--keep', action='store_true')
    ap.add_argument('case')
    a = ap.parse_args()
    name = os.path.splitext(os.path.basename(a.case))[0]
    try:
        runs = run_case.read_case(a.case)
        captures, captures_dir = {}, tempfile.mkdtemp(prefix='vesk-captures-')
        try:
            return run_case.report(name, runs, ((run, one_run(run, a.case, os.path.abspath(a.vesk),
                                                              os.path.abspath(a.mkimage), a.timeout, a.keep,
                                                              captures, captures_dir)) for run in runs),
                                   'do not replay', ' replayed')
        finally:
            shutil.rmtree(captures_dir, ignore_errors=True)
    except CaseError as e:
        print('BROKEN CASE %s: %s' % (name, e))
        return 2


if __name__ == '__main__':
    sys.exit(main())
