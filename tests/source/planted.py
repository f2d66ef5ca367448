#!/usr/bin/env python3
"""The source checks find what is planted for them, in every folder.

    planted.py

Each case writes a small source tree holding one fault (or none) and runs
structure.py or stream_writes.py on it: the fault's line must be among
those the check prints, with status 1; a tree without faults gets nothing
but the allow-list's entries it no longer holds. Exit status 0 when every
case holds.
"""

import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, 'common'))
import spawn  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
STALE = 'take it off the list'


def function(lines):
    return 'int f()\n{\n' + '    int x = 0;\n' * (lines - 2) + '}\n'


# check, {file: text}, the fault printed (None: nothing but stale entries)
CASES = [
    ('structure', {'host/a.cpp': '#include "vesk.h"\n'}, 'host/a.cpp:1: host includes vesk.h, above its floor'),
    ('structure', {'mpi/a.h': '#include "host/host.h"\n'}, 'mpi/a.h:1: mpi includes host/host.h, above its floor'),
    ('structure', {'capture/recording.cpp': '#include "run.h"\n'},
     'capture/recording.cpp:1: capture includes run.h, above its floor'),
    ('structure', {'capture/capture.cpp': '#include "run.h"\n'}, None),
    ('structure', {'lsi/b.cpp': '/* a\n#include "x.h" */\nint x;\n#include "lsi/b.h"\n'},
     'lsi/b.cpp:4: include of lsi/b.h below the code'),
    ('structure', {'host/image/c.cpp': function(81)}, 'host/image/c.cpp:2: function of 81 lines'),
    ('structure', {'host/linux/c.cpp': function(80)}, None),
    ('structure', {'capture/big.cpp': 'int x;\n' * 801}, 'capture/big.cpp: a file of 801 lines'),
    ('structure', {'host/big.h': 'int x;\n' * 800}, None),
    ('structure', {'capture/x.h': '#include "capture/y.h"\n', 'capture/y.cpp': '#include "capture/x.h"\n'},
     'include circle: capture/x -> capture/y'),
    ('structure', {'a.h': '#include "b.h"\n', 'b.h': '#include "a.h"\n'}, 'include circle: a -> b'),
    ('stream_writes', {'lsi/w.cpp': 'void f() { std::fprintf(stderr, "x"); }\n'},
     'lsi/w.cpp:1: C library write: void f() { std::fprintf(stderr, "x"); }'),
    ('stream_writes', {'host/linux/w.cpp': 'void f() { ::write(fd, p, n); }\n'},
     'host/linux/w.cpp:1: system write: void f() { ::write(fd, p, n); }'),
    ('stream_writes', {'capture/w.cpp': 'void f() { std::cout << x; }\n'},
     'capture/w.cpp:1: standard stream: void f() { std::cout << x; }'),
    ('stream_writes', {'output.cpp': 'void f() { std::fprintf(stderr, "x"); }\n'}, None),
]


def run_case(check, files, want):
    with tempfile.TemporaryDirectory(prefix='vesk_planted_') as src:
        for name, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(src, name)), exist_ok=True)
            with open(os.path.join(src, name), 'w') as f:
                f.write(text)
        p = spawn.run([sys.executable, os.path.join(HERE, check + '.py'), '--src', src], timeout=60).decoded()
    lines = p.out.splitlines()
    faults = [l for l in lines if STALE not in l]
    if p.err:
        return 'stderr %r' % p.err
    if want is None:
        return None if not faults and p.status == (1 if lines else 0) else 'found %r' % faults
    if want not in faults or p.status != 1:
        return 'status %s, want %r among %r' % (p.status, want, faults)
    return None


def main():
    problems = []
    for check, files, want in CASES:
        problem = run_case(check, files, want)
        if problem:
            problems.append('%s on %s: %s' % (check, ', '.join(files), problem))
    for p in problems:
        print('FAIL', p)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
