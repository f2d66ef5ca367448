#!/usr/bin/env python3
"""The shape of the program's sources: no include loop between modules (a
module is a header and its source file of the same name), no #include after
the first line of code, and no function longer than 80 lines. The host
layer (src/host/) and, for function length, the adapter layer (src/lsi/)
are left to their own checks.

    structure.py --src DIR
"""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, 'layers'))
from floors import cycles  # noqa: E402

MAX_LINES = 80
NOT_CHECKED = ('host',)
NO_LENGTH_CHECK = ('host', 'lsi')


def code_of(line):
    line = re.sub(r'"(\\.|[^"\\])*"', '""', line)
    line = re.sub(r"'(\\.|[^'\\])'", "''", line)
    return line.split('//', 1)[0]


def long_functions(path, lines):
    """(start line, length) of every function body over MAX_LINES lines."""
    stack, found, prev = [], [], ''
    for i, line in enumerate(lines):
        code = code_of(line)
        for j, ch in enumerate(code):
            if ch == '{':
                head = (prev + ' ' + code[:j]).strip()
                if re.search(r'\bnamespace\b[^;{}]*$', head) or re.search(r'extern ""\s*$', head):
                    kind = 'scope'
                elif re.search(r'\b(struct|class|enum|union)\b[^;(){}]*$', head):
                    kind = 'scope'
                elif all(k == 'scope' for k, _ in stack):
                    kind = 'function'
                else:
                    kind = 'inner'
                stack.append((kind, i))
            elif ch == '}' and stack:
                kind, start = stack.pop()
                if kind == 'function' and i - start + 1 > MAX_LINES:
                    found.append((start + 1, i - start + 1))
        if code.strip():
            prev = code.strip()
    return found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--src', required=True)
    src = ap.parse_args().src
    problems, edges = [], {}
    for top, _, files in os.walk(src):
        part = os.path.relpath(top, src).split(os.sep)[0]
        if part in NOT_CHECKED:
            continue
        for name in sorted(files):
            if not name.endswith(('.cpp', '.h')):
                continue
            path = os.path.join(top, name)
            module = os.path.relpath(path, src).rsplit('.', 1)[0]
            with open(path, encoding='utf-8', errors='replace') as f:
                lines = f.read().split('\n')
            seen_code = False
            for n, line in enumerate(lines, 1):
                m = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
                if m:
                    target = m.group(1).rsplit('.', 1)[0]
                    if target != module:
                        edges.setdefault(module, set()).add(target)
                    if seen_code:
                        problems.append('%s:%d: include after code: %s' % (path, n, line.strip()))
                elif line.strip() and not line.strip().startswith(('//', '#')):
                    seen_code = True
            if part not in NO_LENGTH_CHECK:
                for start, length in long_functions(path, lines):
                    problems.append('%s:%d: function of %d lines' % (path, start, length))
    # Loops: strongly connected components of more than one module.
    sys.setrecursionlimit(10000)
    for component in cycles(edges):
        problems.append('include loop: ' + ' '.join(component))
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
