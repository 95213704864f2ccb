"""What the end-to-end window tests share: helper processes, each in a process group of its own
and all ended when the test ends (a test runner that gives up sends SIGTERM, which leaves through
the same clean-up), a private Xvfb display and session bus, a scratch folder removed at the end,
and waiting for a condition with a limit. A failure prints its message, runs the test's own
failure hooks (a log to show, a screenshot to keep) and exits with status 1.
"""

import atexit
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

started = []
failure_hooks = []
_scratch_folders = []


def scratch_folder(prefix):
    folder = tempfile.mkdtemp(prefix=prefix)
    _scratch_folders.append(folder)
    return folder


def clean_up():
    while started:
        stop(started.pop())
    while _scratch_folders:
        shutil.rmtree(_scratch_folders.pop(), ignore_errors=True)


atexit.register(clean_up)
signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(1))


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    for hook in failure_hooks:
        hook()
    raise SystemExit(1)


def log_tail(path, limit=3000):
    """The end of a log file, or a note that there is none."""
    try:
        with open(path, errors="replace") as log:
            return log.read()[-limit:]
    except OSError:
        return "(no log)"


def start(command, env, **options):
    # In a process group of its own, so stopping it also ends what it started (the accessibility
    # bus and registry daemons, say), and with no hold on the test runner's output.
    options.setdefault("stdout", subprocess.DEVNULL)
    options.setdefault("stderr", subprocess.DEVNULL)
    process = subprocess.Popen(command, env=env, start_new_session=True, stdin=subprocess.DEVNULL, **options)
    started.append(process)
    return process


def stop(process):
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGTERM)
            process.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
        except ProcessLookupError:
            pass
    try:
        os.killpg(process.pid, signal.SIGKILL)  # whatever of its group is left
    except ProcessLookupError:
        pass
    if process in started:
        started.remove(process)


def wait_for(what, check, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        result = check()
        if result:
            return result
        time.sleep(0.2)
    fail("timed out waiting for " + what)


def _answers(display):
    return subprocess.run(["xdpyinfo", "-display", display], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def start_display(size, log=None):
    """An Xvfb display of its own ("1280x860x24") that answers clients; returns its name, ":N".
    The server's messages go to `log` (a path) when given. A server that ends before it answers
    is started again, twice at most; a failure then shows what the last one said."""
    for _ in range(3):
        read_display, write_display = os.pipe()
        output = open(log, "ab") if log else subprocess.DEVNULL
        server = start(["Xvfb", "-displayfd", str(write_display), "-screen", "0", size, "-nolisten", "tcp"],
                       os.environ.copy(), pass_fds=(write_display,), stdout=output, stderr=output)
        os.close(write_display)
        display = ":" + os.read(read_display, 64).decode().strip()
        os.close(read_display)
        deadline = time.monotonic() + 30
        while display != ":" and server.poll() is None and time.monotonic() < deadline:
            if _answers(display):
                return display
            time.sleep(0.1)
        stop(server)
    if log:
        print("Xvfb said: " + open(log, errors="replace").read()[-2000:], file=sys.stderr)
    fail("no Xvfb display answered")


def start_session_bus(env):
    """A session bus of its own, started with `env`; returns its address."""
    bus = start(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env, stdout=subprocess.PIPE)
    return bus.stdout.readline().decode().strip()
