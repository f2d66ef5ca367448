#!/usr/bin/env python3
"""The spawn helper keeps its word: status, both outputs and input as given;
a run past its time is killed with everything in its session and told as
timed out; outputs sent to a file or nowhere; the environment of a run.

    spawn_test.py
"""

import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import spawn  # noqa: E402


class Run(unittest.TestCase):
    def test_status_and_outputs(self):
        # (shell text, status, stdout, stderr)
        for script, status, out, err in [
            ('exit 0', 0, b'', b''),
            ('echo out; echo err >&2; exit 3', 3, b'out\n', b'err\n'),
            ('kill -9 $$', -9, b'', b''),
            ('head -c 300000 /dev/zero', 0, b'\0' * 300000, b''),
        ]:
            r = spawn.run(['sh', '-c', script], timeout=30)
            self.assertEqual((r.status, r.out, r.err, r.timed_out), (status, out, err, False), script)

    def test_input_and_none(self):
        self.assertEqual(spawn.run(['cat'], input='abc' * 100000, timeout=30).out, b'abc' * 100000)
        self.assertEqual(spawn.run(['cat'], input=b'x', timeout=30).decoded().out, 'x')
        # No input: standard input reads as empty at once.
        self.assertEqual(spawn.run(['cat'], timeout=30).status, 0)

    def test_timeout_kills_the_session(self):
        with tempfile.TemporaryDirectory() as work:
            pid_file = os.path.join(work, 'pid')
            start = time.monotonic()
            r = spawn.run(['sh', '-c', 'sleep 60 & echo $! > %s; wait' % pid_file], timeout=1)
            self.assertTrue(r.timed_out)
            self.assertIsNone(r.status)
            self.assertLess(time.monotonic() - start, 30)
            with open(pid_file) as f:
                child = int(f.read())
            # The background child went with the group.
            for _ in range(100):
                try:
                    os.kill(child, 0)
                except ProcessLookupError:
                    break
                time.sleep(0.05)
            else:
                self.fail('the child %d outlived the run' % child)

    def test_outputs_elsewhere(self):
        with tempfile.TemporaryFile() as f:
            r = spawn.run(['sh', '-c', 'echo to-file; echo err >&2'], stdout=f, timeout=30)
            f.seek(0)
            self.assertEqual((f.read(), r.out, r.err), (b'to-file\n', b'', b'err\n'))
        r = spawn.run(['sh', '-c', 'echo gone'], stdout=spawn.DEVNULL, timeout=30)
        self.assertEqual((r.status, r.out), (0, b''))

    def test_peak_resident_size(self):
        r = spawn.run([sys.executable, '-c', 'b = bytearray(64 << 20); b[::4096] = b"x" * (16 << 10)'],
                      timeout=60)
        self.assertEqual(r.status, 0, r.err)
        self.assertGreater(r.peak_kib, 64 << 10)


class Environment(unittest.TestCase):
    def test_image_linux_and_clean(self):
        saved = {k: os.environ.get(k) for k in ('VESK_ROOT', 'ASAN_OPTIONS', 'UBSAN_OPTIONS', 'TSAN_OPTIONS',
                                                'LSAN_OPTIONS', 'SPAWN_TEST_OTHER')}
        for k in saved:
            os.environ.pop(k, None)
        os.environ['VESK_ROOT'] = '/somewhere'
        os.environ['ASAN_OPTIONS'] = 'a=1'
        os.environ['SPAWN_TEST_OTHER'] = 'x'
        try:
            env = spawn.vesk_env(root='/img', VESK_CLOCK=5)
            self.assertEqual((env['VESK_ROOT'], env['LC_ALL'], env['VESK_CLOCK'], env['SPAWN_TEST_OTHER']),
                             ('/img', 'C', '5', 'x'))
            env = spawn.vesk_env(linux_root='/tree')
            self.assertEqual((env.get('VESK_ROOT'), env['VESK_LINUX_ROOT']), (None, '/tree'))
            env = spawn.vesk_env(root='/img', clean=True, TZ=None)
            self.assertEqual(env, {'ASAN_OPTIONS': 'a=1', 'PATH': spawn.CLEAN_PATH, 'LC_ALL': 'C', 'VESK_ROOT': '/img'})
        finally:
            for k, v in saved.items():
                if v is None:
                    os.environ.pop(k, None)
                else:
                    os.environ[k] = v


if __name__ == '__main__':
    unittest.main()
