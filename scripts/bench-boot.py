#!/usr/bin/env python3
"""Boot measurements for scripts/bench, through scripts/boot on a pty.

    bench-boot.py prompt RUNS ROOT TEXT [BOOT OPTION]...
        boots ROOT RUNS times and prints the median seconds from the start
        of scripts/boot to TEXT on the console (pressing Enter whenever the
        console asks for it)
    bench-boot.py qemu RUNS ARCH ROOT
        boots ROOT under qemu (scripts/qemu) RUNS times to the console
        shell's prompt, then powers it off, and as often, alternating, with
        the tree's /bench-init as the kernel's rdinit to its line; prints the
        best seconds of each from the start of scripts/qemu
    bench-boot.py soak SECONDS ROOT
        boots ROOT (whose table has a crashing respawn entry) for SECONDS,
        sends 1000 SIGHUP within a second midway, and prints: restarts per
        second, zombies left, init's resident KiB after 2 s and at the end
"""
import ctypes
import os
import pty
import select
import signal
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BOOT = os.path.join(HERE, "boot")
QEMU = os.path.join(HERE, "qemu")
ENTER_PROMPT = b"Please press Enter to activate this console."


class Boot:
    def __init__(self, root, options=(), program=BOOT):
        self.master, slave = pty.openpty()
        self.slave = slave
        self.seen = b""
        self.start = time.monotonic()
        self.pid = os.fork()
        if self.pid == 0:
            os.setsid()
            ctypes.CDLL(None).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
            null = os.open("/dev/null", os.O_RDWR)
            os.dup2(null, 0)
            os.dup2(slave, 1)
            os.dup2(slave, 2)
            os.execv(program, [program, *options, os.ttyname(slave), root])

    def read(self, seconds):
        if select.select([self.master], [], [], seconds)[0]:
            data = os.read(self.master, 65536)
            self.seen += data
            return data
        return b""

    def wait_for(self, text, limit=30, answer_enter=True):
        asked = 0
        end = time.monotonic() + limit
        while text not in self.seen:
            if time.monotonic() > end:
                raise SystemExit(f"no {text!r} on the console within {limit} s:\n{self.seen[-2000:]!r}")
            self.read(0.05)
            if answer_enter and self.seen.count(ENTER_PROMPT) > asked:
                asked += 1
                os.write(self.master, b"\n")
        return time.monotonic() - self.start

    def init_pid(self):
        """init as the machine sees it: the child of unshare that is
        process 1 of the new namespace and runs init."""
        for _ in range(500):
            for child in children_of(self.pid):
                try:
                    with open(f"/proc/{child}/status") as f:
                        status = f.read()
                except OSError:
                    continue
                nspid = [l for l in status.splitlines() if l.startswith("NSpid:")]
                if nspid and nspid[0].split()[-1] == "1" and comm_of(child) == "init":
                    return child
            time.sleep(0.01)
        raise SystemExit("init did not start")

    def wait_exit(self, limit):
        """Reads the console until the boot ends by itself."""
        end = time.monotonic() + limit
        while time.monotonic() < end:
            self.read(0.05)
            if os.waitpid(self.pid, os.WNOHANG)[0]:
                os.close(self.master)
                os.close(self.slave)
                return
        raise SystemExit(f"the boot did not end within {limit} s:\n{self.seen[-2000:]!r}")

    def end(self):
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        os.close(self.master)
        os.close(self.slave)


def children_of(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def state_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return ""


def comm_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def prompt(runs, root, text, options):
    times = []
    for _ in range(runs):
        boot = Boot(root, options)
        times.append(boot.wait_for(text.encode()))
        boot.end()
    print(f"{statistics.median(times):.3f}")


def qemu(runs, arch, root):
    ours, theirs = [], []
    for _ in range(runs):
        boot = Boot(root, ["--arch", arch], program=QEMU)
        ours.append(boot.wait_for(b"tessera# ", limit=120))
        os.write(boot.master, b"poweroff\n")
        boot.wait_exit(60)
        boot = Boot(root, ["--arch", arch, "--append", "rdinit=/bench-init"], program=QEMU)
        theirs.append(boot.wait_for(b"bench-init: up", limit=120, answer_enter=False))
        boot.wait_exit(60)
    ratios = [a / b for a, b in zip(ours, theirs)]
    print(f"{min(ours):.3f} {min(theirs):.3f} {statistics.median(ratios):.3f}")


def soak(seconds, root, crasher="test"):
    boot = Boot(root)
    init = boot.init_pid()
    boot.wait_for(b"exited. Scheduling for restart.", answer_enter=False)
    end = time.monotonic() + 2
    while time.monotonic() < end:
        boot.read(0.05)
    before = rss_kib(init)
    counted_from = len(boot.seen)
    start = time.monotonic()
    flooded = False
    while time.monotonic() - start < seconds:
        boot.read(0.05)
        if not flooded and time.monotonic() - start > seconds / 2:
            flooded = True
            for i in range(1000):
                os.kill(init, signal.SIGHUP)
                if i % 100 == 99:
                    boot.read(0.09)
    elapsed = time.monotonic() - start
    restarts = boot.seen[counted_from:].count(b"exited. Scheduling for restart.")
    # A crashed entry waits up to a second for its reaping: zombies are
    # counted after that.
    end = time.monotonic() + 1.2
    while time.monotonic() < end:
        boot.read(0.05)
    zombies = sum(1 for c in children_of(init) if state_of(c) == "Z" and comm_of(c) != crasher)
    after = rss_kib(init)
    alive = state_of(init) not in ("", "Z")
    boot.end()
    print(f"{restarts / elapsed:.2f} {zombies} {before} {after} {int(alive)}")


def main():
    if len(sys.argv) >= 5 and sys.argv[1] == "prompt":
        prompt(int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5:])
    elif len(sys.argv) == 5 and sys.argv[1] == "qemu":
        qemu(int(sys.argv[2]), sys.argv[3], sys.argv[4])
    elif len(sys.argv) == 4 and sys.argv[1] == "soak":
        soak(float(sys.argv[2]), sys.argv[3])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
