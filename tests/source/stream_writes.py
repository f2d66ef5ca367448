#!/usr/bin/env python3
"""No module writes to a stream but the output sink: greps the program's
sources (src/, the host layer, the sink's own file and the capture's writer
of image files excepted) for
standard-library and system writes, the standard streams and insertions
into a stream, and prints every line found.

    stream_writes.py --src DIR
"""

import argparse
import os
import re
import sys

EXCEPTED = {'output.cpp', os.path.join('capture', 'image_tree.cpp')}
EXCEPTED_DIRS = {'host'}

PATTERNS = [
    (re.compile(r'(?<![\w.>])(?:std::)?(printf|vprintf|fprintf|vfprintf|dprintf|puts|fputs|fputc|putc|putchar'
                r'|fwrite|perror|fflush)\s*\('), 'C library write'),
    (re.compile(r'(?<![\w.>])::write\s*\('), 'system write'),
    (re.compile(r'\b(stdout|stderr)\b'), 'standard stream'),
    (re.compile(r'\bstd::(cout|cerr|clog)\b'), 'standard stream'),
    (re.compile(r'<<\s*("|std::|\w+\.c_str\(\))|\*\w+\s*<<|stream\(\)\s*<<'), 'insertion into a stream'),
    (re.compile(r'\.write\s*\(\s*\w+\.data\(\)'), 'stream write'),
]


def code_of(line):
    """The line without its // comment and without string literal contents."""
    line = re.sub(r'"(\\.|[^"\\])*"', '""', line)
    return line.split('//', 1)[0]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--src', required=True)
    src = ap.parse_args().src
    found = []
    for top, dirs, files in os.walk(src):
        rel = os.path.relpath(top, src)
        if rel.split(os.sep)[0] in EXCEPTED_DIRS:
            continue
        for name in sorted(files):
            if not name.endswith(('.cpp', '.h')) or os.path.normpath(os.path.join(rel, name)) in EXCEPTED:
                continue
            path = os.path.join(top, name)
            with open(path, encoding='utf-8', errors='replace') as f:
                for n, line in enumerate(f, 1):
                    code = code_of(line)
                    for pattern, what in PATTERNS:
                        if pattern.search(code):
                            found.append('%s:%d: %s: %s' % (os.path.relpath(path, src), n, what, line.strip()))
    for f in found:
        print(f)
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main())
