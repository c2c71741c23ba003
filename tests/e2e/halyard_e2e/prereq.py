"""What the suite needs from the machine, and the one line it prints when something is missing."""

import importlib.util
import os
import platform
import shutil
import subprocess

from .topology import SYSTEM_PATH

# program -> Debian package
PROGRAMS = {
    "ip": "iproute2",
    "bird": "bird2",
    "birdc": "bird2",
    "runsvdir": "runit",
    "runsv": "runit",
    "sv": "runit",
    "useradd": "passwd",
    "groupadd": "passwd",
    "userdel": "passwd",
    "groupdel": "passwd",
    "unshare": "util-linux",
    "mount": "mount",
    "awk": "mawk",
}


def skip_reason(halyard_binary=None):
    """None when the suite can run, else why not, as one line."""
    if platform.system() != "Linux":
        return f"needs Linux network namespaces (this is {platform.system()})"
    if os.geteuid() != 0:
        return f"needs root for network namespaces, users and mounts (running as uid {os.geteuid()})"
    missing = {}
    for program, package in PROGRAMS.items():
        if shutil.which(program, path=SYSTEM_PATH) is None:
            missing.setdefault(package, []).append(program)
    if importlib.util.find_spec("pytest") is None:
        missing.setdefault("python3-pytest", []).append("pytest")
    if missing:
        listed = ", ".join(f"{package} ({' '.join(programs)})" for package, programs in sorted(missing.items()))
        return f"missing packages: {listed}; scripts/bootstrap installs them"
    if not os.path.isdir("/etc/bird"):
        return "/etc/bird is missing (the bird2 package makes it; the sandbox mounts its own over it)"
    try:
        probe = subprocess.run(["unshare", "--net", "true"], capture_output=True, text=True, timeout=10)
    except (OSError, subprocess.TimeoutExpired) as error:
        return f"cannot create a network namespace: {error}"
    if probe.returncode != 0:
        return f"cannot create a network namespace: {probe.stderr.strip()}"
    if halyard_binary is not None and not os.access(halyard_binary, os.X_OK):
        return f"the halyard binary {halyard_binary} is missing or not executable; build it first"
    return None
