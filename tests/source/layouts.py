#!/usr/bin/env python3
"""The layouts the image builder reads (tools/layouts.json) are those the
program prints: vesk_layouts' output and the file agree byte for byte.

    layouts.py --layouts BIN --file tools/layouts.json

On a difference it prints the lines that differ and how to write the file
afresh; the status is then 1.
"""

import argparse
import difflib
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, 'common'))
import spawn  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--layouts', required=True, help='the vesk_layouts program')
    ap.add_argument('--file', required=True, help='the layouts file of the source tree')
    args = ap.parse_args()
    p = spawn.run([args.layouts], timeout=60).decoded()
    if p.status != 0 or p.err:
        print('vesk_layouts: status %s, %s' % (p.status, p.err.strip()))
        return 1
    with open(args.file, encoding='utf-8') as f:
        kept = f.read()
    if kept == p.out:
        return 0
    sys.stdout.writelines(difflib.unified_diff(kept.splitlines(True), p.out.splitlines(True),
                                               args.file, 'vesk_layouts'))
    print('%s differs from what the program prints: cmake --build BUILD --target layouts writes it afresh'
          % args.file)
    return 1


if __name__ == '__main__':
    sys.exit(main())
