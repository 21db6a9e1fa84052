"""What the harness reads about a running process from /proc.

CPU time comes from /proc/PID/task/*/schedstat (nanoseconds on the CPU, summed over the
threads) because clock ticks are far too coarse for a tenth of a MiB; the same file counts the
times each thread was scheduled in, which during idle is the number of wake-ups. Bytes and
system calls come from /proc/PID/io, peak resident memory from VmHWM in /proc/PID/status.
"""

import os


class Sample:
    """CPU nanoseconds, times scheduled, bytes written, read/write calls at one instant."""

    __slots__ = ("cpu_ns", "runs", "wchar", "syscalls")

    def __init__(self, cpu_ns=0, runs=0, wchar=0, syscalls=0):
        self.cpu_ns = cpu_ns
        self.runs = runs
        self.wchar = wchar
        self.syscalls = syscalls

    def __sub__(self, other):
        return Sample(self.cpu_ns - other.cpu_ns, self.runs - other.runs, self.wchar - other.wchar,
                      self.syscalls - other.syscalls)


def schedstat(pid):
    """(CPU ns, times scheduled) summed over the threads of pid; (0, 0) once it is gone."""
    cpu = runs = 0
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return 0, 0
    for tid in tasks:
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                fields = f.read().split()
        except OSError:
            continue  # the thread ended between the listing and the read
        cpu += int(fields[0])
        runs += int(fields[2])
    return cpu, runs


def io_counters(pid):
    fields = {}
    try:
        with open(f"/proc/{pid}/io") as f:
            for line in f:
                key, _, value = line.partition(":")
                fields[key] = int(value)
    except OSError:
        pass
    return fields


def sample(pid):
    cpu, runs = schedstat(pid)
    io = io_counters(pid)
    return Sample(cpu, runs, io.get("wchar", 0), io.get("syscr", 0) + io.get("syscw", 0))


def peak_rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None
