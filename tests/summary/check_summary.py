#!/usr/bin/env python3
"""tools/ctest-summary judges a run by ctest's JUnit report.

    check_summary.py --summary tools/ctest-summary --junit tests/summary/junit

Recorded reports (junit/*.xml, written by ctest 3.25 --output-junit) of a run
with no tests, with a failure, with a skip and with a test whose program was
missing are summarised with --from-junit; then the script runs the real
ctest on two small test directories, one empty and one with a failing test.
Exit status 0 when every check passes.
"""

import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, 'common'))
import spawn  # noqa: E402

# recorded report, expected status, lines the summary must hold
RECORDED = [
    ('no_tests.xml', 1, ['ctest-summary: no test ran']),
    ('one_failure.xml', 1, ['  FAILED e2e.usage', '  e2e   1 passed, 1 FAILED', '  unit  1 passed']),
    ('executable_missing.xml', 1, ['  FAILED browser.missing', '  browser  0 passed, 1 FAILED']),
    ('only_skipped.xml', 1, ['  browser  0 passed, 1 skipped', 'ctest-summary: no test ran']),
    ('passed_and_skipped.xml', 0,
     ['  skipped browser.page: browser page test skipped: Chromium is not installed (/usr/bin/chromium)',
      '  browser  0 passed, 1 skipped', '  e2e      1 passed', '  unit     1 passed']),
    ('all_passed.xml', 0, ['  e2e   1 passed', '  unit  1 passed']),
]

# test directory (CTestTestfile.cmake), expected status, lines the summary must hold
LIVE = [
    ('', 1, ['ctest-summary: no test ran']),
    ('add_test(e2e.ok "/bin/true")\nadd_test(e2e.broken "/bin/false")\n', 8,
     ['The following tests FAILED:', '  e2e  1 passed, 1 FAILED']),
    ('add_test(e2e.ok "/bin/true")\nadd_test(unit.ok "/bin/true")\n', 0, ['  e2e   1 passed', '  unit  1 passed']),
]

failures = []


def check(what, proc, status, lines):
    got = proc.out.splitlines()
    if proc.status != status:
        failures.append(f'{what}: status {proc.status}, expected {status}\n{proc.out}{proc.err}')
    for line in lines:
        if line not in got:
            failures.append(f'{what}: no line {line!r} in\n{proc.out}')


def run(cmd, **kw):
    return spawn.run(cmd, **kw).decoded()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--summary', required=True)
    ap.add_argument('--junit', required=True)
    args = ap.parse_args()
    for name, status, lines in RECORDED:
        check(name, run([sys.executable, args.summary, '--from-junit', os.path.join(args.junit, name)]),
              status, lines)
    with tempfile.TemporaryDirectory() as work:
        broken = os.path.join(work, 'broken.xml')
        with open(os.path.join(args.junit, 'one_failure.xml')) as f:
            text = f.read()
        with open(broken, 'w') as f:
            f.write(text[:len(text) // 2])
        check('a cut report', run([sys.executable, args.summary, '--from-junit', broken]), 1,
              [])
        check('a missing report', run([sys.executable, args.summary, '--from-junit', os.path.join(work, 'none')]),
              1, [])
        for i, (testfile, status, lines) in enumerate(LIVE):
            tests = os.path.join(work, f'tests{i}')
            os.mkdir(tests)
            with open(os.path.join(tests, 'CTestTestfile.cmake'), 'w') as f:
                f.write(testfile)
            check(f'ctest on {testfile!r}', run([sys.executable, args.summary, '--test-dir', tests]), status, lines)
    for f in failures:
        print('FAIL', f)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
