"""The built halyard binary, run in the collector namespace with every path in the sandbox."""

import json
import os
import shutil
import signal
import subprocess

from . import proc
from .poll import wait_until
from .topology import SYSTEM_PATH

AGENT_ID = "4242"
LOG_FILE_NAME = "vn-bgp-halyard.log"


class HalyardLog:
    """Halyard's main log file, read by position so that a test looks only at what came after a mark."""

    def __init__(self, path):
        self.path = path

    def text(self):
        try:
            return self.path.read_text(encoding="utf-8", errors="replace")
        except FileNotFoundError:
            return ""

    def mark(self):
        return len(self.text())

    def lines(self, after=0):
        return self.text()[after:].splitlines()

    def find(self, fragment, after=0):
        return [line for line in self.lines(after) if fragment in line]

    def wait_for(self, fragment, *, after=0, timeout=30, count=1):
        return wait_until(
            lambda: (found := self.find(fragment, after)) and len(found) >= count and found,
            timeout=timeout,
            what=f"{count}x {fragment!r} in Halyard's log",
        )

    def completed_cycles(self, after=0):
        return self.find("Config refresh completed for agentId=", after)


class Halyard:
    def __init__(self, binary, topology, controller, *, cron="*/2 * * * * *", grace_period="5s"):
        self.binary = os.path.abspath(binary)
        self.topology = topology
        self.controller = controller
        self.cron = cron
        self.grace_period = grace_period
        self.popen = None
        self._entry = None
        self.log = HalyardLog(topology.log_dir / LOG_FILE_NAME)
        self.agent_token = controller.agent_token
        self._write_identity()

    def _write_identity(self):
        path = self.topology.identity_file
        path.write_text(json.dumps({"agent_id": AGENT_ID, "agent_token": self.agent_token}) + "\n")
        path.chmod(0o600)

    def settings(self):
        t = self.topology
        values = {
            "halyard.scheduler-cron": self.cron,
            "halyard.proxy.base-url": self.controller.url,
            "halyard.identity.file": t.identity_file,
            "halyard.files.rib-in-path": t.rib_in_file,
            "halyard.files.loc-rib-path": t.loc_rib_file,
            "halyard.files.bmp-collector-path": t.bmp_collector_file,
            "halyard.files.state-dir": t.state_dir,
            "halyard.bird.birdc-path": t.birdc_wrapper,
            "halyard.bird.socket-path": t.rib_in_socket,
            "halyard.bird.lg-socket-path": t.loc_rib_socket,
            "halyard.bird.lg-enabled": "true",
            "halyard.supervisor.restart-grace-period": self.grace_period,
            "log-path": t.log_dir,
        }
        return [f"--{key}={value}" for key, value in values.items()]

    def env(self):
        env = {"PATH": str(self.topology.halyard_path), "SVDIR": str(self.topology.service_dir),
               "LANG": "C.UTF-8", "HOME": str(self.topology.sandbox)}
        if "TZ" in os.environ:
            env["TZ"] = os.environ["TZ"]
        return env

    def command(self, *, console=False):
        ip = shutil.which("ip", path=SYSTEM_PATH)
        unshare = shutil.which("unshare", path=SYSTEM_PATH)
        settings = self.settings()
        if console:
            settings = [s for s in settings if not s.startswith("--log-path=")] + ["--profiles.active=local"]
        return [ip, "netns", "exec", self.topology.collector_ns, unshare, "--mount", "--propagation", "private",
                str(self.topology.hide_init_systems), self.binary, *settings]

    def start(self, *, console=False):
        stdout = None
        if not console:
            stdout = open(self.topology.path("out", "halyard.stdout"), "ab")
        try:
            self.popen = subprocess.Popen(
                self.command(console=console), env=self.env(), stdin=subprocess.DEVNULL, stdout=stdout,
                stderr=subprocess.STDOUT if stdout else None, start_new_session=not console,
                cwd=str(self.topology.sandbox),
            )
        finally:
            if stdout:
                stdout.close()
        # "ip netns exec" and "unshare" exec into the next program: this pid ends up being Halyard's.
        self._entry = self.topology.ledger.add(
            "process", pid=self.popen.pid, start=proc.process_start_time(self.popen.pid), name="halyard", grace=40.0
        )
        return self

    def running(self):
        return self.popen is not None and self.popen.poll() is None

    def wait_started(self, timeout=30):
        return self.log.wait_for("Halyard started with version ", timeout=timeout)

    def stop(self, sig=signal.SIGTERM, timeout=45):
        """Sends sig and returns the exit status (128 + n after a signal n, as Halyard reports it)."""
        if self.popen is None:
            return None
        if self.popen.poll() is None:
            self.popen.send_signal(sig)
            try:
                self.popen.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.popen.kill()
                self.popen.wait(timeout=10)
        if self._entry is not None:
            self.topology.ledger.remove(self._entry)
            self._entry = None
        code = self.popen.returncode
        # Popen reports a death by signal as -n; Halyard's own exit after an orderly stop is 128 + n.
        return code if code >= 0 else 128 - code

    def ensure_stopped(self):
        if self.running():
            self.stop()

