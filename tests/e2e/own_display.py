#!/usr/bin/python3
"""Runs a command on a virtual X server of its own and ends the server after it.

    own_display.py COMMAND [ARGS...]

Xvfb picks a free display itself (-displayfd), so tests started side by side
never share a display, a window manager, the pointer or a grabbed hot key,
and need not wait for each other. The exit status is the command's.
"""
import ctypes
import os
import signal
import subprocess
import sys

PR_SET_PDEATHSIG = 1


def end_with_parent():
    # A runner killed at its time-out takes its server along.
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                              pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, preexec_fn=end_with_parent)
    os.close(write_end)
    # The number comes once the server accepts clients; an end without one is a failed start.
    with os.fdopen(read_end, "rb") as f:
        number = f.readline().strip().decode()
    if not number:
        server.wait()
        sys.exit("own_display: Xvfb did not start (status %s)" % server.returncode)
    try:
        status = subprocess.call(sys.argv[1:], env=dict(os.environ, DISPLAY=":" + number))
    finally:
        server.terminate()
        server.wait()
    sys.exit(status)


if __name__ == "__main__":
    main()
