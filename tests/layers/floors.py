#!/usr/bin/env python3
"""floors - the includes of the lower floors of src/ keep to their floors.

    floors.py --src DIR

The adapter message records (src/mpi/) include only themselves and
bytes.h; the host layers (src/host/ and its rooms image/ and linux/) only
the host layers, the records and bytes.h; the recorder of a capture
(src/capture/ but its driver, capture.*) only itself, the host layers, the
records and bytes.h. Among the modules of src/mpi/, src/host/, src/lsi/ and
src/capture/ (a module is a .h and its .cpp) no two include each other in a
circle, and no file of theirs includes anything below its first line of
code. Each fault is one line; the status is 1 when there is any.
"""

import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
DIRS = ('mpi', 'host', 'lsi', 'capture')
# What each floor may include besides the system headers.
ALLOWED = {
    'mpi': lambda h: h == 'bytes.h' or h.startswith('mpi/'),
    'host': lambda h: h == 'bytes.h' or h.startswith(('host/', 'mpi/')),
    'capture': lambda h: h == 'bytes.h' or h.startswith(('host/', 'mpi/', 'capture/')),
}
# The capture's driver runs the program: it sits on the driver's floor.
DRIVER = {'capture/capture.h', 'capture/capture.cpp'}


def sources(src):
    for d in DIRS:
        if not os.path.isdir(os.path.join(src, d)):
            continue
        for top, dirs, files in os.walk(os.path.join(src, d)):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(('.h', '.cpp')):
                    yield d, os.path.relpath(os.path.join(top, name), src)


def includes(path):
    """(line number, header, quoted) of each include, and the faults of includes after code."""
    found, faults = [], []
    code = False
    in_comment = False
    with open(path, encoding='utf-8') as f:
        for n, line in enumerate(f, 1):
            s = line.strip()
            if in_comment:
                in_comment = '*/' not in s
                continue
            m = INCLUDE.match(line)
            if m:
                found.append((n, m.group(2), m.group(1) == '"'))
                if code:
                    faults.append('%s:%d: include of %s below the code' % (path, n, m.group(2)))
            elif s.startswith('/*'):
                in_comment = '*/' not in s
            elif s and not s.startswith(('//', '#pragma', '#if', '#endif', '#else', '#define')):
                code = True
    return found, faults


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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--src', required=True)
    args = ap.parse_args()
    os.chdir(args.src)
    faults, edges = [], {}
    for floor, path in sources('.'):
        path = os.path.normpath(path)
        module = os.path.splitext(path)[0]
        found, late = includes(path)
        faults += late
        for n, header, quoted in found:
            if not quoted:
                continue
            if floor in ALLOWED and path not in DRIVER and not ALLOWED[floor](header):
                faults.append('%s:%d: %s includes %s, above its floor' % (path, n, floor, header))
            target = os.path.splitext(header)[0]
            if target != module and target.split('/')[0] in DIRS:
                edges.setdefault(module, set()).add(target)
    for group in cycles(edges):
        faults.append('include circle: ' + ' -> '.join(group))
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
