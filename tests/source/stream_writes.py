#!/usr/bin/env python3
"""No module writes to a stream but the output sink: greps the program's
sources (every folder of src/, the sink's own file excepted) for
standard-library and system writes, the standard streams and insertions
into a stream, and prints every line found. ALLOWED names the lines that
may stay for now, each with why; one that is no longer there is a fault
too, so the list only shrinks.

    stream_writes.py --src DIR
"""

import argparse
import os
import re
import sys

EXCEPTED = {'output.cpp'}
# (file, line, stripped) -> why it writes.
ALLOWED = {
    ('host/host.cpp', 'std::fflush(stdout);'):
        "a host layer's message when no run receives it (the layers used without the program, as tests "
        "and tools do): standard output first, so that the two keep their order",
    ('host/host.cpp', 'std::fprintf(stderr, "%s\\n", line.c_str());'):
        "a host layer's message when no run receives it, on standard error",
    ('host/io.cpp', 'ssize_t n = ::write(fd, buf, count);'):
        "the host layers' one write of a descriptor they opened: a file the image host created for the "
        "program (the page, the script, the metrics file), a request queued on the SCSI generic driver, "
        "a file of the image that a capture writes on this machine",
}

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
    found, allowed = [], set()
    for top, dirs, files in os.walk(src):
        dirs.sort()
        rel = os.path.relpath(top, src)
        for name in sorted(files):
            if not name.endswith(('.cpp', '.h')) or os.path.normpath(os.path.join(rel, name)) in EXCEPTED:
                continue
            path = os.path.join(top, name)
            where = os.path.relpath(path, src).replace(os.sep, '/')
            with open(path, encoding='utf-8', errors='replace') as f:
                for n, line in enumerate(f, 1):
                    code = code_of(line)
                    if (where, line.strip()) in ALLOWED and any(p.search(code) for p, _ in PATTERNS):
                        allowed.add((where, line.strip()))
                        continue
                    for pattern, what in PATTERNS:
                        if pattern.search(code):
                            found.append('%s:%d: %s: %s' % (where, n, what, line.strip()))
    for where, line in sorted(set(ALLOWED) - allowed):
        found.append('%s: no longer writes at %r: take it off the list' % (where, line))
    for f in found:
        print(f)
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main())
