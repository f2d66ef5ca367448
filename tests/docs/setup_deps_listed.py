#!/usr/bin/env python3
"""The README's two lists of what tools/setup-deps installs name exactly the
packages of the script: the build list those it installs without arguments,
the test list those that --tests adds.

    setup_deps_listed.py --script tools/setup-deps --readme README.md

Exit status 0 when both lists agree with the script.
"""

import argparse
import re
import sys

# Words in backquotes of the two paragraphs that are not packages.
NOT_PACKAGES = {'apt-get', 'setpriv', 'readelf', 'node', 'puppeteer-core'}


def script_packages(path):
    """(build packages, test packages) of the script: its `want` lines,
    those after the --tests test being the tests', and `apt_install NAME`."""
    build, tests = set(), set()
    current = build
    for line in open(path):
        if re.match(r'\s*if \[ "\$tests" = 1 \]', line):
            current = tests
        m = re.match(r'\s*want\s+(\S+)', line)
        if m:
            current.add(m.group(1))
        m = re.match(r'\s*apt_install\s+([a-z0-9][a-z0-9+.-]+)\b', line)
        if m:
            tests.add(m.group(1))
    return build, tests


def listed(readme, start):
    """The package names in backquotes of the README paragraph that begins
    with `start`."""
    text = open(readme).read()
    paragraphs = re.split(r'\n\s*\n', text)
    found = [p for p in paragraphs if p.lstrip().startswith(start)]
    if len(found) != 1:
        return None
    words = re.findall(r'`([^`]+)`', found[0])
    return {w for w in words if re.fullmatch(r'[a-z0-9][a-z0-9+.-]+', w) and w not in NOT_PACKAGES}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--script', required=True)
    ap.add_argument('--readme', required=True)
    args = ap.parse_args()
    build, tests = script_packages(args.script)
    failures = []
    for what, start, want in (('build', '`tools/setup-deps` installs what building', build),
                              ('test', 'It builds in directories of its own', tests)):
        have = listed(args.readme, start)
        if have is None:
            failures.append(f'no single README paragraph starting {start!r}')
            continue
        if not want:
            failures.append(f'no {what} package found in {args.script}')
        for p in sorted(want - have):
            failures.append(f'{what} package {p} of the script is not in the README list')
        for p in sorted(have - want):
            failures.append(f'{what} package {p} of the README list is not in the script')
    for f in failures:
        print('FAIL', f)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
