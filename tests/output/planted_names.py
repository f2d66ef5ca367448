#!/usr/bin/env python3
"""Files the program writes reach nothing but a file of its own: runs the
HTML page option (-x) on the bundled example with a hard link or a FIFO
planted at the page's name and checks that the run ends, that the link's
other name (outside the image) keeps its content, and that the FIFO stays.

    planted_names.py --vesk BIN --example DIR
"""

import argparse
import os
import shutil
import stat
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, 'common'))
import spawn  # noqa: E402


def run(vesk, root):
    return spawn.run([vesk, '-x'], stdout=spawn.DEVNULL, env=spawn.vesk_env(root=root), timeout=60)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--vesk', required=True)
    ap.add_argument('--example', required=True)
    opts = ap.parse_args()
    problems = []
    with tempfile.TemporaryDirectory() as work:
        # A hard link at the page's name whose other name lies outside the image.
        root = os.path.join(work, 'linked')
        shutil.copytree(opts.example, root, symlinks=True)
        os.makedirs(os.path.join(root, 'tmp'), exist_ok=True)
        victim = os.path.join(work, 'victim')
        with open(victim, 'w') as f:
            f.write('not the program\'s\n')
        page = os.path.join(root, 'tmp', 'vesk_map.html')
        os.link(victim, page)
        r = run(opts.vesk, root)
        if r.status != 0:
            problems.append('hard link: status %s %r' % (r.status, r.err))
        if open(victim).read() != 'not the program\'s\n':
            problems.append('hard link: the other name was written')
        st = os.lstat(page)
        if not stat.S_ISREG(st.st_mode) or st.st_nlink != 1 or b'<html' not in open(page, 'rb').read().lower():
            problems.append('hard link: the page is not a new file of its own')

        # A FIFO at the page's name: refused at once, left as it is.
        root = os.path.join(work, 'fifo')
        shutil.copytree(opts.example, root, symlinks=True)
        os.makedirs(os.path.join(root, 'tmp'), exist_ok=True)
        page = os.path.join(root, 'tmp', 'vesk_map.html')
        os.mkfifo(page)
        r = run(opts.vesk, root)
        if r.timed_out:
            problems.append('FIFO: the run blocked')
        elif r.status != 0:
            problems.append('FIFO: status %s %r' % (r.status, r.err))
        if not stat.S_ISFIFO(os.lstat(page).st_mode):
            problems.append('FIFO: replaced')
        left = sorted(n for n in os.listdir(os.path.join(root, 'tmp')) if n != 'vesk_map.html')
        if left:
            problems.append('FIFO: files left beside it: %r' % left)
    for p in problems:
        print('FAIL ' + p)
    if not problems:
        print('ok hard link and FIFO at the page name')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
