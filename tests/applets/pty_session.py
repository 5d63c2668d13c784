#!/usr/bin/env python3
"""Drives a program on a pseudo-terminal: pty_session.py STEP... -- COMMAND...

The command runs in a session of its own with the terminal as its
controlling terminal and standard input, output and error; with --line it
gets no terminal, and the word {tty} of the command becomes the path of
the terminal's line (for a program that opens the line itself, getty).

Steps, in order:
  expect:TEXT   waits (20 s at most) until TEXT has appeared in the output
                since the last expect
  send:TEXT     types TEXT, with Python's escapes: \\r a carriage return,
                \\x03 the interrupt key, \\x00 a NUL byte
  signal:NAME   sends the signal SIGNAME to the program
  hangup        closes the terminal's master side: a line hung up
Everything the terminal showed is printed, then "status N" (the exit
status, or 128 + the signal), or "timeout waiting for TEXT".
"""
import os
import select
import signal
import sys
import time


def main():
    args = sys.argv[1:]
    line_mode = False
    if args and args[0] == "--line":
        line_mode = True
        args = args[1:]
    split = args.index("--")
    steps, command = args[:split], args[split + 1:]
    master, slave = os.openpty()
    tty = os.ttyname(slave)
    command = [w.replace("{tty}", tty) for w in command]
    pid = os.fork()
    if pid == 0:
        os.close(master)
        os.setsid()
        if line_mode:
            os.close(slave)
            null = os.open("/dev/null", os.O_RDWR)
            for fd in (0, 1, 2):
                os.dup2(null, fd)
        else:
            import fcntl
            import termios
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
            for fd in (0, 1, 2):
                os.dup2(slave, fd)
        os.execvp(command[0], command)
    if not line_mode:
        os.close(slave)
    seen = b""
    mark = 0
    failed = None
    open_master = True

    def pump(timeout):
        nonlocal seen, open_master
        if not open_master:
            time.sleep(timeout)
            return
        ready, _, _ = select.select([master], [], [], timeout)
        if ready:
            try:
                data = os.read(master, 4096)
            except OSError:
                data = b""
            if data:
                seen += data
            elif line_mode:
                # Nobody holds the line open yet (or any more).
                time.sleep(0.05)
            else:
                open_master = False

    for step in steps:
        kind, _, text = step.partition(":")
        if kind == "expect":
            want = text.encode()
            deadline = time.time() + 20
            while want not in seen[mark:] and time.time() < deadline:
                pump(0.1)
            if want not in seen[mark:]:
                failed = text
                break
            mark = seen.index(want, mark) + len(want)
        elif kind == "send":
            os.write(master, text.encode().decode("unicode_escape").encode("latin-1"))
        elif kind == "signal":
            os.kill(pid, getattr(signal, "SIG" + text))
        elif kind == "hangup":
            os.close(master)
            open_master = False
    status = None
    deadline = time.time() + 20
    while failed is None and time.time() < deadline:
        done, raw = os.waitpid(pid, os.WNOHANG)
        if done:
            status = os.waitstatus_to_exitcode(raw)
            break
        pump(0.05)
    else:
        if failed is None:
            failed = "the program to end"
    if status is None:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
    # What is still buffered on the terminal.
    while open_master:
        ready, _, _ = select.select([master], [], [], 0.05)
        if not ready:
            break
        try:
            data = os.read(master, 4096)
        except OSError:
            break
        if not data:
            break
        seen += data
    sys.stdout.write(seen.decode(errors="replace").replace("\r\n", "\n"))
    if failed is not None:
        print("timeout waiting for " + failed)
    else:
        print("status %d" % (status if status >= 0 else 128 - status))


main()
