"""Types into a terminal program through a pty and reports the CPU one key costs.

Usage: gui_key_pty.py KEYS RUNS COMMAND...
The program runs in a 120x60 pty (cursor position queries answered). Once its first frame is
out and quiet, KEYS keys go in one at a time, 'a' and backspace in turn, each after the
program has answered the one before with output; then Esc. The CPU the program's threads
spent while the keys went in (the kernel's schedstat, in nanoseconds) over KEYS is the cost
of a key; the median of RUNS runs is printed."""
import os
import select
import statistics
import struct
import subprocess
import sys
import termios
import fcntl
import time

ROWS, COLUMNS = 60, 120


def read_some(fd, timeout):
    """The bytes that came within timeout seconds (b'' when none); cursor queries answered."""
    ready, _, _ = select.select([fd], [], [], timeout)
    if not ready:
        return b""
    try:
        data = os.read(fd, 65536)
    except OSError:
        return b""
    if b"\x1b[6n" in data:
        os.write(fd, b"\x1b[1;1R" * data.count(b"\x1b[6n"))
    return data


def quiet(fd, seconds):
    """Reads until nothing came for the given time."""
    while read_some(fd, seconds):
        pass


def cpu_ns(pid):
    """The CPU time all threads of the process have run, in nanoseconds."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total


def run(command, keys):
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
    env = dict(os.environ, TERM="xterm-256color", LINES=str(ROWS), COLUMNS=str(COLUMNS))
    p = subprocess.Popen(command, stdin=slave, stdout=slave, stderr=slave, env=env,
                         start_new_session=True)
    os.close(slave)
    seen = b""
    deadline = time.monotonic() + 30
    while b"\x1b[" not in seen and time.monotonic() < deadline:
        seen += read_some(master, 0.5)
    quiet(master, 0.3)
    start = cpu_ns(p.pid)
    for i in range(keys):
        os.write(master, b"a" if i % 2 == 0 else b"\x7f")
        if not read_some(master, 2.0):
            sys.exit("no answer to key %d" % i)
        quiet(master, 0.002)
    spent = cpu_ns(p.pid) - start
    os.write(master, b"\x1b")
    while True:
        ready, _, _ = select.select([master], [], [], 5)
        if not ready:
            break
        try:
            if not os.read(master, 65536):
                break
        except OSError:
            break
    p.wait()
    os.close(master)
    return spent / 1e9


def main():
    keys, runs, command = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]
    costs = [run(command, keys) / keys * 1e6 for _ in range(runs)]
    print("%s: %.1f us CPU a key (median of %d; runs %s)" % (
        " ".join(os.path.basename(a) for a in command[1:]), statistics.median(costs), runs,
        " ".join("%.1f" % c for c in costs)))


main()
