"""The collector host and a customer's router, in two network namespaces made and removed here.

Collector namespace: a veth end with 198.51.100.1/24 and the default route over the link (so the
primary IPv4 address resolves to it without anything leaving), 203.0.113.1 for the loc-rib instance
on a dummy interface, runsvdir on a sandbox service directory with the services "bird", "bird-lg"
and "gobmp-collector", the fake controller on 127.0.0.1, and Halyard. "/etc/bird/envvars" and
"/etc/bird/envvars-lg" there are the sandbox's own: `ip netns exec` bind-mounts "/etc/netns/NAME/bird"
over "/etc/bird" in the mount namespace of every process it starts, so the host's /etc/bird is never
read or written.

Monitor namespace: the other veth end with 198.51.100.2 and 198.51.100.3, and one BIRD per customer
router, each bound to its own address.

Everything made is written to a ledger in the sandbox as soon as it exists, and removed from the
ledger's end backwards: by the fixture's finalizer, at interpreter exit, after SIGTERM or SIGINT,
and, should a run have been killed outright, by the next run (`sweep_stale`).
"""

import grp
import json
import os
import pwd
import secrets
import shutil
import signal
import socket
import stat
import struct
import subprocess
import tempfile
import time
from pathlib import Path

from . import bird, proc
from .poll import wait_until

COLLECTOR_IP = "198.51.100.1"
MONITOR_IPS = ("198.51.100.2", "198.51.100.3")
LINK_PREFIX_LEN = 24
LOC_RIB_IP = "203.0.113.1"
COLLECTOR_ASN = 65000
SERVICES = ("bird", "bird-lg", "gobmp-collector")
SANDBOX_PREFIX = "hly-e2e-"
SYSTEM_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"


def tcp_md5_supported():
    """Whether the kernel takes a TCP MD5 signature key (TCP_MD5SIG) on a socket."""
    tcp_md5sig = 14
    address = struct.pack("<HH4s120x", socket.AF_INET, 0, socket.inet_aton(MONITOR_IPS[0]))
    key = b"probe"
    option = address + struct.pack("<BBHI", 0, 0, len(key), 0) + key.ljust(80, b"\0")
    probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        probe.setsockopt(socket.IPPROTO_TCP, tcp_md5sig, option)
        return True
    except OSError:
        return False
    finally:
        probe.close()


def dummy_interfaces_supported():
    """Whether the kernel has the dummy interface driver (probed in a throwaway namespace)."""
    probe = subprocess.run(["unshare", "--net", "ip", "link", "add", "hlyprobe0", "type", "dummy"],
                           capture_output=True, text=True, timeout=10, env={"PATH": SYSTEM_PATH})
    return probe.returncode == 0


def kernel_features_line():
    md5 = tcp_md5_supported()
    return ("TCP MD5 signatures " + ("supported: the monitor sessions carry a BGP password" if md5
                                     else "not supported: the monitor sessions run without a password")
            + "; loc-rib address on " + ("a dummy interface" if dummy_interfaces_supported()
                                          else "the loopback interface (no dummy interface driver)"))


# --- the ledger ----------------------------------------------------------------------------------


class Ledger:
    """What a run made, in order, kept in a file so that even a killed run can be cleaned up."""

    def __init__(self, path):
        self.path = Path(path)
        self.entries = []
        self.owner = {"pid": os.getpid(), "start": proc.process_start_time(os.getpid())}

    def add(self, kind, **fields):
        entry = {"kind": kind, **fields}
        self.entries.append(entry)
        self._save()
        return entry

    def remove(self, entry):
        if entry in self.entries:
            self.entries.remove(entry)
            self._save()

    def _save(self):
        if not self.path.parent.exists():
            return
        temporary = self.path.with_suffix(".tmp")
        temporary.write_text(json.dumps({"owner": self.owner, "entries": self.entries}))
        temporary.replace(self.path)


def undo(entry, log):
    """Removes one thing a run made. Raises on failure; the caller goes on with the rest."""
    kind = entry["kind"]
    if kind == "process":
        proc.end_process(entry["pid"], entry["start"], grace=entry.get("grace", 10.0))
    elif kind == "runsvdir":
        if proc.is_same_process(entry["pid"], entry["start"]):
            env = {"PATH": SYSTEM_PATH, "SVDIR": entry["svdir"]}
            # runsv only exits once its service is down: bring every service down first.
            proc.run(["sv", "-w", "10", "force-stop", *entry["services"]], ns=entry["ns"], env=env, check=False,
                     timeout=30)
            runsv = proc.children(entry["pid"])
            # SIGHUP: runsvdir sends TERM to each runsv and exits; each runsv exits, its service down,
            # and comes to this process (a subreaper) to be reaped.
            proc.end_process(entry["pid"], entry["start"], sig=signal.SIGHUP, grace=10.0)
            proc.wait_gone(runsv, timeout=10)
        else:
            proc.reap(entry["pid"])
    elif kind == "netns":
        name = entry["name"]
        if Path(f"/run/netns/{name}").exists():
            # Whatever still runs in the namespace was started by this run (runsv, services, helpers).
            for _ in range(50):
                pids = [pid for pid in proc.netns_pids(name) if pid != os.getpid()]
                if not pids:
                    break
                for pid in pids:
                    try:
                        os.kill(pid, 9)
                    except ProcessLookupError:
                        pass
                time.sleep(0.1)
            proc.run(["ip", "netns", "del", name])
    elif kind == "user":
        if _user_exists(entry["name"]):
            proc.run(["userdel", entry["name"]])
    elif kind == "group":
        if _group_exists(entry["name"]):
            proc.run(["groupdel", entry["name"]])
    elif kind == "tree":
        path = Path(entry["path"])
        if path.is_symlink() or path.is_file():
            path.unlink()
        elif path.exists():
            shutil.rmtree(path)
    elif kind == "dir-if-empty":
        path = Path(entry["path"])
        if path.is_dir() and not any(path.iterdir()):
            path.rmdir()
    elif kind == "callback":
        pass  # in-process resources (the fake controller) end with the process
    else:
        raise ValueError(f"unknown ledger entry {kind}")
    log(f"removed {kind} {entry.get('name') or entry.get('path') or entry.get('pid') or ''}".rstrip())


def undo_all(entries, log):
    errors = []
    for entry in reversed(list(entries)):
        try:
            undo(entry, log)
        except Exception as error:  # keep going: one failure must not leave the rest behind
            errors.append(f"{entry['kind']}: {error}")
            log(f"could not remove {entry}: {error}")
    return errors


def sweep_stale(log, temp_dir=None):
    """Removes what earlier runs that were killed outright (no finalizer ran) left behind."""
    base = Path(temp_dir or tempfile.gettempdir())
    swept = []
    for ledger_file in sorted(base.glob(f"{SANDBOX_PREFIX}*/ledger.json")):
        try:
            data = json.loads(ledger_file.read_text())
        except (OSError, ValueError):
            continue
        owner = data.get("owner") or {}
        if proc.is_same_process(owner.get("pid"), owner.get("start")):
            continue  # a run in progress
        log(f"sweeping leftovers of an earlier run: {ledger_file.parent}")
        undo_all(data.get("entries") or [], log)
        swept.append(str(ledger_file.parent))
    return swept


def _user_exists(name):
    try:
        pwd.getpwnam(name)
        return True
    except KeyError:
        return False


def _group_exists(name):
    try:
        grp.getgrnam(name)
        return True
    except KeyError:
        return False


# --- the scripts the services and Halyard run -------------------------------------------------------

_CUT_BMP = r"""#!/bin/sh
# Writes a copy of a BIRD configuration without its "protocol bmp" blocks: Debian's BIRD 2.0.12 is
# built without the BMP protocol. The copy keeps the original's owner, group and mode.
# Usage: cut-bmp SOURCE COPY
set -eu
PATH=/usr/sbin:/usr/bin:/sbin:/bin
source=$1
copy=$2
awk '
  skip == 0 && /^[ \t]*protocol[ \t]+bmp([ \t{]|$)/ { skip = 1; depth = 0; opened = 0 }
  skip == 1 {
    opens = gsub(/\{/, "{"); closes = gsub(/\}/, "}")
    depth += opens - closes
    if (opens > 0) opened = 1
    if (opened && depth <= 0) skip = 0
    next
  }
  { print }
' "$source" > "$copy.tmp"
chown --reference="$source" "$copy.tmp"
chmod --reference="$source" "$copy.tmp"
mv -f "$copy.tmp" "$copy"
"""

_BIRDC = r"""#!/bin/sh
# birdc for Halyard: before a configuration command the copy that BIRD loads is made anew from
# Halyard's file (without the bmp block); then the real birdc runs with the same arguments.
PATH=/usr/sbin:/usr/bin:/sbin:/bin
printf '%s %s\n' "$(date +%s.%N)" "$*" >> "@LOG@"
socket=
previous=
configure=no
for argument in "$@"; do
    [ "$previous" = "-s" ] && socket=$argument
    [ "$argument" = configure ] && configure=yes
    previous=$argument
done
if [ "$configure" = yes ]; then
    case "$socket" in
        "@RIB_IN_SOCKET@") "@CUT_BMP@" "@RIB_IN_FILE@" "@RIB_IN_COPY@" || exit 1 ;;
        "@LOC_RIB_SOCKET@") "@CUT_BMP@" "@LOC_RIB_FILE@" "@LOC_RIB_COPY@" || exit 1 ;;
    esac
fi
exec /usr/sbin/birdc "$@"
"""

_BIRD_RUN = r"""#!/bin/sh
# runit service "@SERVICE@": BIRD as Debian starts it, with the user and group of its envvars file.
exec >> "@OUT@" 2>&1
PATH=/usr/sbin:/usr/bin:/sbin:/bin
echo "$(date +%s.%N) starting @SERVICE@"
. "@ENVVARS@"
"@CUT_BMP@" "@FILE@" "@COPY@" || exit 1
exec /usr/sbin/bird -f -u "$BIRD_RUN_USER" -g "$BIRD_RUN_GROUP" -c "@COPY@" -s "@SOCKET@"
"""

_GOBMP_RUN = r"""#!/bin/sh
# runit service "gobmp-collector": no BMP collector is packaged; this stand-in reads its environment
# file at start (keeping what it read) and then holds the file open until it is stopped.
exec >> "@OUT@" 2>&1
PATH=/usr/sbin:/usr/bin:/sbin:/bin
echo "$(date +%s.%N) starting gobmp-collector"
[ -r "@FILE@" ] || { echo "missing @FILE@"; exit 1; }
cp "@FILE@" "@LOADED@"
echo "$(date +%s.%N)" >> "@STARTS@"
exec 3< "@FILE@"
exec sleep infinity
"""

_HIDE_INIT_SYSTEMS = r"""#!/bin/sh
# Halyard recognises systemd and OpenRC hosts by "/run/systemd/system" and "/run/openrc". In this
# private mount namespace only, those markers are covered, so Halyard finds the runit sandbox as it
# would on a runit host; the host itself is not changed.
set -eu
program_path=$PATH
PATH=/usr/sbin:/usr/bin:/sbin:/bin
if [ -e /run/openrc ]; then
    mount -t tmpfs -o mode=0755,size=1m hly-e2e /run
elif [ -e /run/systemd/system ]; then
    mount -t tmpfs -o mode=0755,size=1m hly-e2e /run/systemd
fi
PATH=$program_path
exec "$@"
"""


def _fill(template, **values):
    text = template
    for key, value in values.items():
        text = text.replace(f"@{key}@", str(value))
    return text


class Topology:
    def __init__(self, log=print, suffix=None):
        self.log = log
        self.suffix = suffix or secrets.token_hex(3)
        self.collector_ns = f"hlyc-{self.suffix}"
        self.monitor_ns = f"hlym-{self.suffix}"
        self.user = f"hlyb{self.suffix}"
        self.group = f"hlyb{self.suffix}"
        self.md5 = tcp_md5_supported()
        self.loc_rib_device = None
        self.sandbox = None
        self.ledger = None
        self.runsvdir = None
        self.monitors = {}
        self._destroyed = False

    # --- paths -------------------------------------------------------------------------------

    def path(self, *parts):
        return self.sandbox.joinpath(*parts)

    @property
    def etc_netns(self):
        return Path("/etc/netns") / self.collector_ns

    @property
    def envvars(self):
        return self.etc_netns / "bird" / "envvars"

    @property
    def envvars_lg(self):
        return self.etc_netns / "bird" / "envvars-lg"

    @property
    def rib_in_file(self):
        return self.path("etc", "bird.conf")

    @property
    def loc_rib_file(self):
        return self.path("etc", "bird-lg.conf")

    @property
    def bmp_collector_file(self):
        return self.path("etc", "gobmp-collector")

    @property
    def rib_in_copy(self):
        return self.path("bird-copy", "bird.conf")

    @property
    def loc_rib_copy(self):
        return self.path("bird-copy", "bird-lg.conf")

    @property
    def rib_in_socket(self):
        return self.path("run", "bird.ctl")

    @property
    def loc_rib_socket(self):
        return self.path("run", "bird-lg.ctl")

    @property
    def state_dir(self):
        return self.path("state")

    @property
    def identity_file(self):
        return self.path("identity.json")

    @property
    def log_dir(self):
        return self.path("log")

    @property
    def service_dir(self):
        return self.path("service")

    @property
    def birdc_wrapper(self):
        return self.path("bin", "birdc")

    @property
    def hide_init_systems(self):
        return self.path("bin", "hide-init-systems")

    @property
    def halyard_path(self):
        """Halyard's PATH: only `sv`, so that no other init system's tool is found on it."""
        return self.path("path")

    @property
    def birdc_log(self):
        return self.path("out", "birdc.log")

    @property
    def gobmp_loaded(self):
        return self.path("out", "gobmp-collector.loaded")

    @property
    def gobmp_starts(self):
        return self.path("out", "gobmp-collector.starts")

    # --- bring-up ------------------------------------------------------------------------------

    def create(self):
        proc.become_subreaper()
        sandbox = Path(tempfile.mkdtemp(prefix=f"{SANDBOX_PREFIX}{self.suffix}-"))
        sandbox.chmod(0o755)  # BIRD runs as the sandbox user and must reach its copies
        self.sandbox = sandbox
        self.ledger = Ledger(sandbox / "ledger.json")
        self.ledger.add("tree", path=str(sandbox))
        for directory in ("etc", "bird-copy", "run", "state", "log", "service", "bin", "path", "out", "monitor"):
            self.path(directory).mkdir(mode=0o755)

        self._create_etc_netns()
        self._create_user_and_group()
        self._create_namespaces()
        self._write_scripts()
        self._start_runsvdir()
        return self

    def _create_etc_netns(self):
        base = Path("/etc/netns")
        if not base.exists():
            base.mkdir(mode=0o755)
            self.ledger.add("dir-if-empty", path=str(base))
        for ns in (self.collector_ns, self.monitor_ns):
            directory = base / ns
            directory.mkdir(mode=0o755)
            self.ledger.add("tree", path=str(directory))
            # Name lookups in the namespaces fail at once instead of waiting for a server nobody can reach.
            (directory / "resolv.conf").write_text("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n")
        (self.etc_netns / "bird").mkdir(mode=0o755)

    def _create_user_and_group(self):
        proc.run(["groupadd", "--system", self.group])
        self.ledger.add("group", name=self.group)
        proc.run(["useradd", "--system", "--gid", self.group, "--no-create-home", "--home-dir", "/nonexistent",
                  "--shell", "/usr/sbin/nologin", self.user])
        self.ledger.add("user", name=self.user)
        self.envvars.write_text(
            "# BIRD service environment of the sandbox\n"
            f"BIRD_RUN_USER={self.user}\n"
            f"BIRD_RUN_GROUP={self.group}\n"
            "BIRD_ARGS=\n"
        )
        self.envvars_lg.write_text(
            "# loc-rib BIRD service environment of the sandbox\n"
            f"BIRD_RUN_USER={self.user}\n"
            f"BIRD_RUN_GROUP=\"{self.group}\"\n"
            "BIRD_ARGS=\n"
            f"LOCAL_IP={LOC_RIB_IP}\n"
        )

    @property
    def uid(self):
        return pwd.getpwnam(self.user).pw_uid

    @property
    def gid(self):
        return grp.getgrnam(self.group).gr_gid

    def _create_namespaces(self):
        c, m = self.collector_ns, self.monitor_ns
        proc.run(["ip", "netns", "add", c])
        self.ledger.add("netns", name=c)
        proc.run(["ip", "netns", "add", m])
        self.ledger.add("netns", name=m)
        # Both ends are made inside their namespaces: no interface ever appears on the host.
        proc.run(["ip", "link", "add", "hlyc0", "netns", c, "type", "veth", "peer", "name", "hlym0", "netns", m])
        for ns in (c, m):
            proc.run(["ip", "-n", ns, "link", "set", "lo", "up"])
        proc.run(["ip", "-n", c, "addr", "add", f"{COLLECTOR_IP}/{LINK_PREFIX_LEN}", "dev", "hlyc0"])
        for address in MONITOR_IPS:
            proc.run(["ip", "-n", m, "addr", "add", f"{address}/{LINK_PREFIX_LEN}", "dev", "hlym0"])
        proc.run(["ip", "-n", c, "link", "set", "hlyc0", "up"])
        proc.run(["ip", "-n", m, "link", "set", "hlym0", "up"])
        proc.run(["ip", "-n", c, "route", "add", "default", "via", MONITOR_IPS[0], "dev", "hlyc0"])
        # The loc-rib address: on a dummy interface where the kernel has that driver, else on lo.
        if proc.run(["ip", "-n", c, "link", "add", "hlylr0", "type", "dummy"], check=False).returncode == 0:
            proc.run(["ip", "-n", c, "link", "set", "hlylr0", "up"])
            self.loc_rib_device = "hlylr0"
        else:
            self.loc_rib_device = "lo"
        proc.run(["ip", "-n", c, "addr", "add", f"{LOC_RIB_IP}/32", "dev", self.loc_rib_device])
        # No forwarding: nothing that reaches a namespace goes on anywhere else.
        for ns in (c, m):
            proc.run(["ip", "netns", "exec", ns, "sysctl", "-q", "-w", "net.ipv4.ip_forward=0"])

    def _write_scripts(self):
        def script(path, text):
            path.write_text(text)
            path.chmod(0o755)

        cut_bmp = self.path("bin", "cut-bmp")
        script(cut_bmp, _CUT_BMP)
        script(self.birdc_wrapper, _fill(
            _BIRDC, LOG=self.birdc_log, CUT_BMP=cut_bmp,
            RIB_IN_SOCKET=self.rib_in_socket, RIB_IN_FILE=self.rib_in_file, RIB_IN_COPY=self.rib_in_copy,
            LOC_RIB_SOCKET=self.loc_rib_socket, LOC_RIB_FILE=self.loc_rib_file, LOC_RIB_COPY=self.loc_rib_copy,
        ))
        script(self.hide_init_systems, _HIDE_INIT_SYSTEMS)
        (self.halyard_path / "sv").symlink_to(shutil.which("sv", path=SYSTEM_PATH))
        self.birdc_log.touch()

        services = {
            "bird": _fill(_BIRD_RUN, SERVICE="bird", OUT=self.path("out", "bird.out"), ENVVARS="/etc/bird/envvars",
                          CUT_BMP=cut_bmp, FILE=self.rib_in_file, COPY=self.rib_in_copy, SOCKET=self.rib_in_socket),
            "bird-lg": _fill(_BIRD_RUN, SERVICE="bird-lg", OUT=self.path("out", "bird-lg.out"),
                             ENVVARS="/etc/bird/envvars-lg", CUT_BMP=cut_bmp, FILE=self.loc_rib_file,
                             COPY=self.loc_rib_copy, SOCKET=self.loc_rib_socket),
            "gobmp-collector": _fill(_GOBMP_RUN, OUT=self.path("out", "gobmp-collector.out"),
                                     FILE=self.bmp_collector_file, LOADED=self.gobmp_loaded,
                                     STARTS=self.gobmp_starts),
        }
        for name, run_script in services.items():
            directory = self.service_dir / name
            directory.mkdir(mode=0o755)
            script(directory / "run", run_script)
            # Down until someone starts it: the services are Halyard's to start.
            (directory / "down").touch()

    def sv_env(self):
        env = {"PATH": SYSTEM_PATH, "SVDIR": str(self.service_dir), "LANG": "C.UTF-8"}
        if "TZ" in os.environ:
            env["TZ"] = os.environ["TZ"]
        return env

    def _start_runsvdir(self):
        output = open(self.path("out", "runsvdir.out"), "ab")
        try:
            popen = subprocess.Popen(
                ["ip", "netns", "exec", self.collector_ns, "runsvdir", "-P", str(self.service_dir)],
                env=self.sv_env(), stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT,
                start_new_session=True,
            )
        finally:
            output.close()
        self.runsvdir = popen
        self.ledger.add("runsvdir", pid=popen.pid, start=_start_time_of(popen), ns=self.collector_ns,
                        svdir=str(self.service_dir), services=list(SERVICES))
        wait_until(lambda: all(self.sv_status(s)[0] == "down" for s in SERVICES), timeout=20,
                   what="runsv supervising the three sandbox services")

    # --- runit -----------------------------------------------------------------------------------

    def sv(self, *args, check=False):
        return proc.run(["sv", *args], ns=self.collector_ns, env=self.sv_env(), check=check)

    def sv_status(self, service):
        """("run", pid) or ("down", None) or (other, None) from `sv status`."""
        output = self.sv("status", service).stdout.strip()
        head = output.split(":", 1)[0]
        pid = None
        if head == "run" and "(pid " in output:
            pid = int(output.split("(pid ", 1)[1].split(")", 1)[0])
        return head, pid

    # --- the customers' router ---------------------------------------------------------------------

    def start_monitor(self, address, asn, password=None, prefixes=("192.0.2.0/24", "198.18.0.0/15")):
        """Starts one customer router: its own BIRD on one monitor address, peering with the collector.

        One BIRD per router, because BIRD serialises protocols towards the same neighbor address and
        port: two protocols to the collector inside one BIRD would never run at once.
        """
        name = f"monitor-{address}"
        config = self.path("monitor", f"{name}.conf")
        config.write_text(bird.monitor_config(address, [{"protocol": "collector", "address": address, "asn": asn,
                                                         "password": password}],
                                              COLLECTOR_IP, COLLECTOR_ASN, prefixes))
        proc.run([bird.BIRD, "-p", "-c", config])
        socket_path = self.path("run", f"{name}.ctl")
        output = open(self.path("out", f"{name}.out"), "ab")
        try:
            popen = subprocess.Popen(
                ["ip", "netns", "exec", self.monitor_ns, bird.BIRD, "-f", "-c", str(config), "-s", str(socket_path)],
                env={"PATH": SYSTEM_PATH}, stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT,
                start_new_session=True,
            )
        finally:
            output.close()
        router = MonitorRouter(self, address, socket_path, popen)
        self.monitors[address] = router
        self.ledger.add("process", pid=popen.pid, start=_start_time_of(popen), name=name)
        wait_until(lambda: socket_path.exists() and router.protocols(), timeout=15,
                   what=f"the customer router {address} answering on its control socket")
        return router

    def rib_in_protocols(self):
        return bird.show_protocols(self.collector_ns, self.rib_in_socket)

    def loc_rib_protocols(self):
        return bird.show_protocols(self.collector_ns, self.loc_rib_socket)

    # --- teardown --------------------------------------------------------------------------------

    def destroy(self):
        if self._destroyed or self.ledger is None:
            return []
        self._destroyed = True
        errors = undo_all(self.ledger.entries, self.log)
        return errors

    def leftovers(self):
        """What of this run still exists: empty after a clean teardown."""
        found = []
        for ns in (self.collector_ns, self.monitor_ns):
            if Path(f"/run/netns/{ns}").exists():
                found.append(f"netns {ns}")
        if self.sandbox is not None and self.sandbox.exists():
            found.append(f"sandbox {self.sandbox}")
        for ns in (self.collector_ns, self.monitor_ns):
            if (Path("/etc/netns") / ns).exists():
                found.append(f"/etc/netns/{ns}")
        if _user_exists(self.user):
            found.append(f"user {self.user}")
        if _group_exists(self.group):
            found.append(f"group {self.group}")
        with open("/proc/self/mountinfo", encoding="utf-8") as mounts:
            for line in mounts:
                if self.suffix in line:
                    found.append(f"mount {line.split()[4]}")
        for pid in proc.children(os.getpid()):
            if not proc.is_same_process(pid, proc.process_start_time(pid)):
                found.append(f"unreaped child {pid}")
        if self.sandbox is not None:
            for pid_dir in Path("/proc").iterdir():
                if pid_dir.name.isdigit():
                    try:
                        cmdline = (pid_dir / "cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
                    except OSError:
                        continue
                    if str(self.sandbox) in cmdline:
                        found.append(f"process {pid_dir.name}: {cmdline.strip()}")
        return found


class MonitorRouter:
    """One customer router: a BIRD in the monitor namespace whose BGP protocol is named "collector"."""

    def __init__(self, topology, address, socket_path, popen):
        self.topology = topology
        self.address = address
        self.socket = socket_path
        self.popen = popen

    def protocols(self):
        return bird.show_protocols(self.topology.monitor_ns, self.socket)

    def restart_session(self):
        bird.birdc(self.topology.monitor_ns, self.socket, "restart", "collector")


def _start_time_of(popen):
    start = proc.process_start_time(popen.pid)
    return start


def file_owner_and_mode(path):
    info = os.stat(path)
    return info.st_uid, info.st_gid, stat.S_IMODE(info.st_mode)
