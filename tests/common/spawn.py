"""Running a program from a test: one way for every test.

    import spawn
    r = spawn.run([vesk, '-q'], env=spawn.vesk_env(root=image))
    r.status, r.out, r.err, r.seconds, r.peak_kib, r.timed_out
    r.decoded().out                   # the output as text

A run reads no input unless given some (`input` bytes, or a `stdin` file),
its standard output and error are read whole from pipes, and it is bounded
in time: after `timeout` seconds its process group is killed and the run
ends with `timed_out` set and `status` None. The program runs in a session
of its own, so that what it starts in its group goes with it. `peak_kib` is
its peak resident size. A `Server` is a program the test starts, leaves
running and stops itself.
"""

import dataclasses
import os
import signal
import subprocess
import threading
import time
from dataclasses import dataclass
from typing import Optional

DEVNULL = subprocess.DEVNULL
# The variables a clean environment takes from ours: the sanitizers' options.
SANITIZERS = ('ASAN_OPTIONS', 'UBSAN_OPTIONS', 'TSAN_OPTIONS', 'LSAN_OPTIONS')
CLEAN_PATH = '/usr/sbin:/usr/bin:/sbin:/bin'


@dataclass
class Result:
    status: Optional[int]       # the exit status; -N for signal N; None when timed out
    out: bytes                  # standard output (empty when sent elsewhere); text once decoded()
    err: bytes                  # standard error, the same
    seconds: float              # wall time
    peak_kib: int               # peak resident size in KiB
    timed_out: bool = False

    def decoded(self, encoding='utf-8', errors='replace'):
        """The same result with its outputs as text."""
        return dataclasses.replace(self, out=self.out.decode(encoding, errors), err=self.err.decode(encoding, errors))


def vesk_env(root=None, linux_root=None, clean=False, **extra):
    """The environment of a run of the program: LC_ALL=C; on a host image
    (VESK_ROOT=root) or on a Linux-shaped tree (VESK_LINUX_ROOT=linux_root,
    with no VESK_ROOT); `clean` keeps of ours only the sanitizers' options
    and a fixed PATH. `extra` adds variables; a value None removes one."""
    if clean:
        env = {k: os.environ[k] for k in SANITIZERS if k in os.environ}
        env['PATH'] = CLEAN_PATH
    else:
        env = dict(os.environ)
    env['LC_ALL'] = 'C'
    if root is not None:
        env['VESK_ROOT'] = root
    if linux_root is not None:
        env.pop('VESK_ROOT', None)
        env['VESK_LINUX_ROOT'] = linux_root
    for k, v in extra.items():
        if v is None:
            env.pop(k, None)
        else:
            env[k] = str(v)
    return env


def _kill_group(pid):
    try:
        os.killpg(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def _drain(stream, into):
    into.append(stream.read())
    stream.close()


def _feed(stream, data):
    try:
        stream.write(data)
        stream.close()
    except BrokenPipeError:
        pass


def run(cmd, env=None, input=None, stdin=None, stdout=None, stderr=None, timeout=120, cwd=None,
        preexec_fn=None):
    """Runs CMD to its end (or `timeout`); see the module's text. `stdin`,
    `stdout` and `stderr` may name a file (or DEVNULL) instead of the
    defaults: no input, the outputs kept."""
    if input is not None:
        stdin = subprocess.PIPE
        input = input.encode() if isinstance(input, str) else input
    start = time.monotonic()
    proc = subprocess.Popen(cmd, env=env, cwd=cwd, stdin=DEVNULL if stdin is None else stdin,
                            stdout=subprocess.PIPE if stdout is None else stdout,
                            stderr=subprocess.PIPE if stderr is None else stderr,
                            start_new_session=True, preexec_fn=preexec_fn)
    out, err, threads = [], [], []
    if input is not None:
        threads.append(threading.Thread(target=_feed, args=(proc.stdin, input)))
    for stream, into in ((proc.stdout, out), (proc.stderr, err)):
        if stream is not None:
            threads.append(threading.Thread(target=_drain, args=(stream, into)))
    for t in threads:
        t.start()
    # The group is killed only while its leader is not yet reaped, so that
    # its number cannot be another's.
    lock, state = threading.Lock(), {'ended': False, 'fired': False}

    def expire():
        with lock:
            if not state['ended']:
                state['fired'] = True
                _kill_group(proc.pid)

    timer = threading.Timer(timeout, expire)
    timer.start()
    try:
        os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOWAIT)
    finally:
        with lock:
            state['ended'] = True
        timer.cancel()
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.monotonic() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    for t in threads:
        t.join(max(1.0, timeout - seconds))
    return Result(None if state['fired'] else proc.returncode, b''.join(out), b''.join(err), seconds,
                  usage.ru_maxrss, state['fired'])


class Server:
    """A server the test starts and stops: its own session, no input, its
    output and errors into the file LOG; stop() asks it to end (SIGTERM)
    and kills it when it has not within ten seconds."""

    def __init__(self, name, cmd, log, env=None):
        self.name = name
        self.log = open(log, 'wb')
        self.proc = subprocess.Popen(cmd, stdout=self.log, stderr=subprocess.STDOUT, stdin=DEVNULL, env=env,
                                     start_new_session=True)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=10)
        self.log.close()


def mkimage(tool, description, outdir, timeout=120):
    """Builds the image OUTDIR from DESCRIPTION (text) with the image
    builder TOOL; the result of its run."""
    return run([tool, '-', outdir], input=description, timeout=timeout)
