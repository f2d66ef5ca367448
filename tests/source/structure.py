#!/usr/bin/env python3
"""The structure of the program's sources, every folder of src/ alike.

    structure.py --src DIR

- Floors: the adapter message records (src/mpi/) include only themselves
  and bytes.h; the host layers (src/host/ and its rooms image/ and linux/)
  only the host layers, the records and bytes.h; the recorder of a capture
  (src/capture/ but its driver, capture.*) only itself, the host layers,
  the records and bytes.h.
- No two modules (a module is a header and its source file of the same
  name) include each other in a circle.
- No file includes anything below its first line of code.
- No function is longer than 80 lines. LONG names the functions allowed to
  be, each with why; one that is no longer too long is a fault too, so the
  list only shrinks.
- No file is longer than 800 lines; LARGE names the files allowed to be, each
  with why, and shrinks the same way.

Each fault is one line; the status is 1 when there is any.
"""

import argparse
import os
import re
import sys

MAX_LINES = 80
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
# What each floor may include besides the system headers.
FLOORS = {
    'mpi': lambda h: h == 'bytes.h' or h.startswith('mpi/'),
    'host': lambda h: h == 'bytes.h' or h.startswith(('host/', 'mpi/')),
    'capture': lambda h: h == 'bytes.h' or h.startswith(('host/', 'mpi/', 'capture/')),
}
# The capture's driver runs the program: it sits on the driver's floor.
DRIVER = {'capture/capture.h', 'capture/capture.cpp'}
# Functions over MAX_LINES lines that may stay so for now:
# (file, the code before the function's opening brace) -> why.
LONG = {}
MAX_FILE_LINES = 800
# Files over MAX_FILE_LINES lines that may stay so for now: file -> why.
LARGE = {}


def sources(src):
    """Every .h and .cpp below SRC, relative to it, in a fixed order."""
    for top, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(('.h', '.cpp')):
                yield os.path.relpath(os.path.join(top, name), src)


def code_of(line):
    """The line without string and character literal contents and its // comment."""
    line = re.sub(r'"(\\.|[^"\\])*"', '""', line)
    line = re.sub(r"'(\\.|[^'\\])'", "''", line)
    return line.split('//', 1)[0]


def includes(lines):
    """(line number, header, quoted, below code) of each include."""
    found, code, in_comment = [], False, False
    for n, line in enumerate(lines, 1):
        s = line.strip()
        if in_comment:
            in_comment = '*/' not in s
            continue
        m = INCLUDE.match(line)
        if m:
            found.append((n, m.group(2), m.group(1) == '"', code))
        elif s.startswith('/*'):
            in_comment = '*/' not in s
        elif s and not s.startswith(('//', '#')):
            code = True
    return found


def long_functions(lines):
    """(start line, length, head) of every function body over MAX_LINES
    lines; the head is the code before its brace."""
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
                elif all(k == 'scope' for k, _, _ in stack):
                    kind = 'function'
                else:
                    kind = 'inner'
                stack.append((kind, i, code[:j].strip() or prev))
            elif ch == '}' and stack:
                kind, start, name = stack.pop()
                if kind == 'function' and i - start + 1 > MAX_LINES:
                    found.append((start + 1, i - start + 1, name))
        if code.strip():
            prev = code.strip()
    return found


def cycles(edges):
    """The strongly connected groups of more than one module (Tarjan)."""
    index, low, stack, on, out = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in sorted(edges.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                out.append(sorted(group))

    for v in sorted(edges):
        if v not in index:
            visit(v)
    return out


def check(src):
    faults, edges, long_seen, large_seen = [], {}, set(), set()
    for path in sources(src):
        with open(os.path.join(src, path), encoding='utf-8', errors='replace') as f:
            lines = f.read().split('\n')
        count = len(lines) - (lines[-1] == '')
        if count > MAX_FILE_LINES:
            if path in LARGE:
                large_seen.add(path)
            else:
                faults.append('%s: a file of %d lines' % (path, count))
        module = os.path.splitext(path)[0]
        floor = path.split('/')[0] if '/' in path else None
        for n, header, quoted, below_code in includes(lines):
            if below_code:
                faults.append('%s:%d: include of %s below the code' % (path, n, header))
            if not quoted:
                continue
            if floor in FLOORS and path not in DRIVER and not FLOORS[floor](header):
                faults.append('%s:%d: %s includes %s, above its floor' % (path, n, floor, header))
            target = os.path.splitext(header)[0]
            if target != module:
                edges.setdefault(module, set()).add(target)
        for start, length, head in long_functions(lines):
            key = (path, head)
            if key in LONG:
                long_seen.add(key)
                continue
            faults.append('%s:%d: function of %d lines' % (path, start, length))
    for path in sorted(set(LARGE) - large_seen):
        faults.append('%s is no longer over %d lines: take it off the list' % (path, MAX_FILE_LINES))
    for path, first in sorted(set(LONG) - long_seen):
        faults.append('%s: %s is no longer over %d lines: take it off the list' % (path, first, MAX_LINES))
    sys.setrecursionlimit(10000)
    for group in cycles(edges):
        faults.append('include circle: ' + ' -> '.join(group))
    return faults


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--src', required=True)
    faults = check(ap.parse_args().src)
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
