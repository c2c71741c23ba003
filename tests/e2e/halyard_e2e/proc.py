"""Running commands, in a network namespace or not, and ending the processes the suite started."""

import ctypes
import os
import signal
import subprocess
import time
from contextlib import contextmanager

CLONE_NEWNET = 0x40000000
_libc = ctypes.CDLL(None, use_errno=True)


class CommandError(RuntimeError):
    pass


def run(cmd, *, ns=None, check=True, timeout=20, env=None, input=None):
    """Runs one command (argument vector, no shell) and returns the CompletedProcess."""
    argv = (["ip", "netns", "exec", ns] if ns else []) + [str(part) for part in cmd]
    result = subprocess.run(argv, capture_output=True, text=True, timeout=timeout, env=env, input=input)
    if check and result.returncode != 0:
        raise CommandError(
            f"{' '.join(argv)} exited with {result.returncode}: {result.stderr.strip() or result.stdout.strip()}"
        )
    return result


def process_start_time(pid):
    """The kernel's start time of a process, so that a recorded pid is never confused with a reused one."""
    try:
        with open(f"/proc/{pid}/stat", "r", encoding="ascii", errors="replace") as stat:
            text = stat.read()
    except OSError:
        return None
    # The command name may hold blanks and parentheses: the fields after the last ")" are fixed.
    fields = text[text.rfind(")") + 2 :].split()
    return int(fields[19])


def is_same_process(pid, start_time):
    if not pid:
        return False
    current = process_start_time(pid)
    return current is not None and current == start_time and not _is_zombie(pid)


def _is_zombie(pid):
    try:
        with open(f"/proc/{pid}/stat", "r", encoding="ascii", errors="replace") as stat:
            text = stat.read()
    except OSError:
        return True
    return text[text.rfind(")") + 2 :].split()[0] == "Z"


PR_SET_CHILD_SUBREAPER = 36


def become_subreaper():
    """Orphans of what this process started (runsv after runsvdir) come to it instead of init,
    so that they are reaped here: a container's init may never reap them."""
    _libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def parent_of(pid):
    try:
        with open(f"/proc/{pid}/stat", "r", encoding="ascii", errors="replace") as stat:
            text = stat.read()
    except OSError:
        return None
    return int(text[text.rfind(")") + 2 :].split()[1])


def reap(pid):
    """Collects the exit status of an ended child of this process, if it is one."""
    if parent_of(pid) != os.getpid():
        return
    try:
        os.waitpid(pid, os.WNOHANG)
    except ChildProcessError:
        pass


def wait_gone(pids, timeout=10.0):
    """Waits until none of pids is left, reaping those that are children of this process."""
    deadline = time.monotonic() + timeout
    left = list(pids)
    while left and time.monotonic() < deadline:
        for pid in list(left):
            reap(pid)
            if parent_of(pid) is None:
                left.remove(pid)
        time.sleep(0.05)
    return left


def end_process(pid, start_time, *, sig=signal.SIGTERM, grace=10.0, popen=None):
    """Ends one process the suite started: the signal first, SIGKILL after the grace period."""
    if not is_same_process(pid, start_time):
        if popen is not None:
            popen.poll()
        else:
            reap(pid)
        return
    try:
        os.kill(pid, sig)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline:
        if popen is not None and popen.poll() is not None:
            return
        if not is_same_process(pid, start_time):
            if popen is None:
                wait_gone([pid], timeout=5)
            return
        time.sleep(0.05)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    if popen is not None:
        try:
            popen.wait(timeout=5)
        except subprocess.TimeoutExpired:
            pass
    else:
        wait_gone([pid], timeout=5)


def children(pid):
    """The pids whose parent is pid (zombies included)."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat", "r", encoding="ascii", errors="replace") as stat:
                    text = stat.read()
            except OSError:
                continue
            if int(text[text.rfind(")") + 2 :].split()[1]) == pid:
                found.append(int(entry))
    return found


def netns_pids(ns):
    result = run(["ip", "netns", "pids", ns], check=False)
    return [int(word) for word in result.stdout.split() if word.isdigit()]


@contextmanager
def in_netns(ns):
    """Moves the calling thread into a network namespace; sockets made inside stay there."""
    original = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
    target = os.open(f"/run/netns/{ns}", os.O_RDONLY)
    try:
        if _libc.setns(target, CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), f"setns into {ns} failed")
        try:
            yield
        finally:
            if _libc.setns(original, CLONE_NEWNET) != 0:
                raise OSError(ctypes.get_errno(), "setns back to the original namespace failed")
    finally:
        os.close(target)
        os.close(original)
