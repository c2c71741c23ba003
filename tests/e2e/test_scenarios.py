"""Halyard on real daemons: each scenario on a topology, a controller and a Halyard of its own.

A scenario states what it starts from (`starts_with`): which monitors the controller lists, each
with its customer router, and whether their sessions must be up and a cycle settled first; the
fixtures make that state and remove everything afterwards, so a scenario passes or fails alone,
in any order. The scenarios assert on the daemons themselves (`birdc show protocols all`,
`sv status`, file owner and mode, process ids), on what the fake controller received, and on
Halyard's log; after each, no secret may be in its log and every call must have been authorized.
"""

import base64
import hashlib
import json
import signal
import time

import pytest

from halyard_e2e import fixtures
from halyard_e2e.halyard import AGENT_ID
from halyard_e2e.poll import wait_for_match, wait_until
from halyard_e2e.topology import (
    COLLECTOR_ASN, LOC_RIB_IP, MONITOR_IPS, SERVICES, file_owner_and_mode,
)

MONITOR_A = {"id": 11, "asn": 65101, "ipAddress": MONITOR_IPS[0]}
MONITOR_B = {"id": 12, "asn": 65102, "ipAddress": MONITOR_IPS[1]}
MONITOR_REFUSED = {"id": 13, "asn": 65103, "ipAddress": "192.0.2.300"}
PROTOCOL_A = "customer_router_11_v4"
PROTOCOL_B = "customer_router_12_v4"
PROTOCOL_REFUSED = "customer_router_13_v4"
UNCHANGED = "results={ribIn=UNCHANGED, locRib=UNCHANGED, bmpCollector=UNCHANGED}"

# Generous bounds for the daemons, not waits: every wait below returns as soon as its state is there.
SESSION_TIMEOUT = 60
CYCLE_TIMEOUT = 30


def _monitor(base, password, stage="ENABLED", enabled=True):
    monitor = dict(base, isEnabled=enabled, lifecycleStage=stage)
    if password:
        monitor["password"] = password
    return monitor


def starts_with(*monitors, up=True):
    """What a scenario starts from: Halyard started with these monitors enabled, each customer
    router running; with `up`, also the services running, the sessions Established and a refresh
    cycle settled."""
    return pytest.mark.starts_with(monitors=monitors, up=up)


class Scene:
    """What a scenario works with: the topology, the controller, Halyard and the monitor list."""

    def __init__(self, topology, controller, halyard):
        self.t = topology
        self.controller = controller
        self.halyard = halyard
        self.log = halyard.log
        self.password = "e2e-md5-secret" if topology.md5 else None
        self.monitors = {}
        self.started_at = time.time()

    def publish(self):
        self.controller.set_monitors(list(self.monitors.values()))

    def set_monitor(self, base, **fields):
        self.monitors[base["id"]] = _monitor(base, self.password, **fields)
        self.publish()

    def remove_monitor(self, monitor_id):
        self.monitors.pop(monitor_id, None)
        self.publish()

    # --- the starting state ------------------------------------------------------------------

    def bring_up(self, monitors):
        for base in monitors:
            self.monitors[base["id"]] = _monitor(base, self.password)
        self.publish()
        for base in monitors:
            router = self.t.start_monitor(base["ipAddress"], base["asn"], self.password)
            assert router.protocols()["collector"]["BGP state"] != "Established"
        self.halyard.start()
        self.halyard.wait_started()

    def wait_up(self, monitors):
        wait_until(lambda: all(self.t.sv_status(s)[0] == "run" for s in SERVICES), timeout=CYCLE_TIMEOUT * 2,
                   what="bird, bird-lg and gobmp-collector running under runit")
        self.wait_established(*(f"customer_router_{base['id']}_v4" for base in monitors))
        self.wait_settled()

    # --- observations ------------------------------------------------------------------------

    def birdc_calls(self, after=0.0):
        calls = []
        for line in self.t.birdc_log.read_text().splitlines():
            stamp, _, arguments = line.partition(" ")
            if float(stamp) >= after:
                calls.append(arguments)
        return calls

    def configure_calls(self, after=0.0, socket=None):
        socket = str(socket or self.t.rib_in_socket)
        return [c for c in self.birdc_calls(after) if c.startswith(f"-s {socket} configure")]

    def state_file(self, name):
        path = self.t.state_dir / name
        return path.read_text() if path.exists() else None

    def applied_hashes(self):
        text = self.state_file("runtime-config-applied-state.json")
        return {entry["target"]: entry["configHash"] for entry in json.loads(text)} if text else {}

    def pids(self):
        return {service: self.t.sv_status(service) for service in SERVICES}

    def sessions_in(self, check_in):
        body = check_in.get("body") or {}
        return {s["ipAddress"]: s for s in body.get("bgpSessions", [])}

    def wait_for_check_in(self, predicate, *, after, what, timeout=CYCLE_TIMEOUT):
        def probe():
            for check_in in self.controller.check_ins(since=after):
                if predicate(self.sessions_in(check_in)):
                    return check_in
            return None

        return wait_until(probe, timeout=timeout, what=what)

    def wait_established(self, *protocols, timeout=SESSION_TIMEOUT):
        return wait_for_match(self.t.rib_in_protocols, {p: {"BGP state": "Established"} for p in protocols},
                              timeout=timeout, what=f"{', '.join(protocols)} Established on the rib-in BIRD")

    def wait_settled(self, timeout=CYCLE_TIMEOUT * 2):
        """A whole refresh cycle in which nothing was written, started, stopped or reloaded."""
        acting = ("Triggering", "Updated ", "validation failed", "Failed", "Skipping configuration refresh",
                  "Skipping start", "Skipping restart", "Skipping controller check-in")

        def probe():
            mark = self.log.mark()
            self.log.wait_for("Config refresh completed", after=mark, count=2, timeout=CYCLE_TIMEOUT)
            lines = self.log.lines(mark)
            completed = [i for i, line in enumerate(lines) if "Config refresh completed" in line]
            quiet = lines[completed[0] + 1 : completed[1] + 1]
            return UNCHANGED in quiet[-1] and not any(word in line for line in quiet for word in acting)

        wait_until(probe, timeout=timeout, what="a refresh cycle that changed nothing")


# Each scenario has its own sandbox: these replace the suite's fixtures of one per test module.
@pytest.fixture
def topology(swept, request):
    with fixtures.fresh_topology(f"{request.module.__name__}-{request.node.name}") as made:
        yield made


@pytest.fixture
def controller(topology):
    with fixtures.running_controller(topology) as fake:
        yield fake


@pytest.fixture
def halyard(halyard_binary, topology, controller):
    with fixtures.halyard_process(halyard_binary, topology, controller) as process:
        yield process


@pytest.fixture
def scene(topology, controller, halyard, request):
    given = request.node.get_closest_marker("starts_with").kwargs
    made = Scene(topology, controller, halyard)
    made.bring_up(given["monitors"])
    if given["up"]:
        made.wait_up(given["monitors"])
    yield made
    assert_no_secret_in_the_log_and_every_call_authorized(made)


def assert_no_secret_in_the_log_and_every_call_authorized(scene):
    text = scene.log.text() + scene.t.path("out", "halyard.stdout").read_text(errors="replace")
    assert scene.halyard.agent_token not in text
    assert base64.b64encode(f"{AGENT_ID}:{scene.halyard.agent_token}".encode()).decode() not in text
    if scene.password:
        assert scene.password not in text
    assert not scene.controller.unauthorized()
    # The only error lines are those the scenarios provoke.
    expected = ("configuration validation failed",)
    unexpected = [line for line in scene.log.lines() if " ERROR " in line and not any(e in line for e in expected)]
    assert not unexpected, unexpected


@starts_with(MONITOR_A, up=False)
def test_bring_up(scene):
    """Bring-up starts the services through runit and reports the session."""
    t, log = scene.t, scene.log
    wait_until(lambda: all(t.sv_status(s)[0] == "run" for s in SERVICES), timeout=CYCLE_TIMEOUT * 2,
               what="bird, bird-lg and gobmp-collector running under runit")
    for line in ("Completed start for BMP collector service (gobmp-collector)",
                 "Completed start for BIRD service (bird)",
                 "Completed start for bird-lg service (bird-lg)"):
        log.wait_for(line, timeout=CYCLE_TIMEOUT)

    # The three files, and the BIRD files with the envvars user and group and mode 0640.
    rib_in = t.rib_in_file.read_text()
    assert f"protocol bgp {PROTOCOL_A} from customer_router_template_v4 {{" in rib_in
    assert f"    neighbor {MONITOR_A['ipAddress']} as {MONITOR_A['asn']};" in rib_in
    assert f"    neighbor {LOC_RIB_IP} port 1179 as {COLLECTOR_ASN};" in rib_in
    assert f"router id {LOC_RIB_IP};" in t.loc_rib_file.read_text()
    basic = base64.b64encode(f"{AGENT_ID}:{scene.halyard.agent_token}".encode()).decode()
    bmp = t.bmp_collector_file.read_text()
    assert f"BASIC_AUTH={basic}\n" in bmp and f"HTTP_BATCH_ENDPOINT={scene.controller.url}/data/bgp/bmp\n" in bmp
    for path in (t.rib_in_file, t.loc_rib_file):
        assert file_owner_and_mode(path) == (t.uid, t.gid, 0o640), path
    assert file_owner_and_mode(t.bmp_collector_file)[2] == 0o600
    wait_until(lambda: t.gobmp_loaded.exists() and t.gobmp_loaded.read_text() == bmp, timeout=10,
               what="the BMP collector stand-in holding the file Halyard wrote")

    # The sessions on the real daemons: the monitor's and the internal one between the two BIRDs.
    scene.wait_established(PROTOCOL_A, "loc_rib_rc_v4")
    wait_for_match(t.loc_rib_protocols, {"rib_in_rc_v4": {"BGP state": "Established"}}, timeout=SESSION_TIMEOUT,
                   what="the loc-rib session with the rib-in instance")

    # The check-in reports the established session with BIRD's own time of the last state change.
    check_in = scene.wait_for_check_in(
        lambda sessions: sessions.get(MONITOR_A["ipAddress"], {}).get("state") == "Established",
        after=scene.started_at, what="a check-in reporting the monitor's session Established")
    session = scene.sessions_in(check_in)[MONITOR_A["ipAddress"]]
    assert set(session) == {"ipAddress", "state", "since", "hasReset"}
    assert scene.started_at - 2 <= session["since"] <= check_in["time"] + 1
    listed = t.rib_in_protocols()[PROTOCOL_A]
    assert listed["since_epoch"] <= session["since"] + 1 and session["since"] <= listed["since_epoch"] + 1
    # Only the monitors' sessions are reported, never the collector's internal one.
    assert set(scene.sessions_in(check_in)) == {MONITOR_A["ipAddress"]}
    assert check_in["authorized"]
    assert check_in["headers"].get("content-type") == "application/json"
    assert check_in["headers"].get("accept") == "application/json"

    # Once settled, the applied-config state holds the hash of each file as written.
    scene.wait_settled()
    hashes = scene.applied_hashes()
    for target, path in (("BIRD_RIB_IN", t.rib_in_file), ("BIRD_LG", t.loc_rib_file),
                         ("BMP_COLLECTOR", t.bmp_collector_file)):
        assert hashes[target] == hashlib.sha256(path.read_bytes()).hexdigest(), target


@starts_with(MONITOR_A)
def test_bootstrap(scene):
    """A bootstrap restarts the protocol and observes the restarted session."""
    t, log = scene.t, scene.log
    before = scene.wait_established(PROTOCOL_A)[PROTOCOL_A]["since_epoch"]
    bird_pid = t.sv_status("bird")
    started = time.time()
    mark = log.mark()
    scene.set_monitor(MONITOR_A, stage="INITIALIZING")

    bootstrap = wait_until(lambda: scene.controller.bootstraps(since=started), timeout=CYCLE_TIMEOUT,
                           what="the bootstrap call for the initializing monitor")
    assert [b["monitorId"] for b in bootstrap] == [MONITOR_A["id"]] and bootstrap[0]["authorized"]
    assert bootstrap[0]["path"] == f"/control/bgp/monitors/{MONITOR_A['id']}/bootstrap"
    assert bootstrap[0]["raw"] == ""
    wait_until(lambda: f"-s {t.rib_in_socket} restart {PROTOCOL_A}" in scene.birdc_calls(started),
               timeout=CYCLE_TIMEOUT, what=f"`birdc restart {PROTOCOL_A}`")
    log.wait_for(f"Completed reset for monitor BGP session ({PROTOCOL_A})", after=mark)
    # The restart was recorded before the call went out and after it, and only once.
    assert len(scene.controller.bootstraps(since=started)) == 1

    scene.wait_for_check_in(
        lambda s: s.get(MONITOR_A["ipAddress"], {}).get("state") == "Established"
        and s[MONITOR_A["ipAddress"]]["since"] > before,
        after=started, timeout=SESSION_TIMEOUT, what="the restarted session reported with a later since")
    wait_until(lambda: scene.state_file("monitor-bgp-session-reset-state.json") == "[ ]\n",
               timeout=CYCLE_TIMEOUT, what="the reset record removed once the restarted session was observed")
    assert t.rib_in_protocols()[PROTOCOL_A]["since_epoch"] > before
    assert t.sv_status("bird") == bird_pid, "a protocol restart must not restart BIRD"
    assert not log.find("Failed to transition monitorId=", after=mark)
    # The controller moved the monitor on; Halyard does not bootstrap it again.
    wait_until(lambda: scene.controller.monitors()[0]["lifecycleStage"] == "ENABLED", timeout=CYCLE_TIMEOUT,
               what="the fake controller enabling the bootstrapped monitor")
    scene.monitors[MONITOR_A["id"]]["lifecycleStage"] = "ENABLED"


@starts_with(MONITOR_A)
def test_second_monitor(scene):
    """A second monitor reconfigures BIRD without restarting it."""
    t, log = scene.t, scene.log
    scene.wait_settled()
    bird_pid = t.sv_status("bird")
    assert bird_pid[0] == "run"
    started = time.time()
    mark = log.mark()
    t.start_monitor(MONITOR_B["ipAddress"], MONITOR_B["asn"], scene.password)
    scene.set_monitor(MONITOR_B)

    wait_until(lambda: f"protocol bgp {PROTOCOL_B} from" in t.rib_in_file.read_text(), timeout=CYCLE_TIMEOUT,
               what="the second monitor in the rib-in file")
    socket = t.rib_in_socket
    wait_until(lambda: scene.configure_calls(started)[:2] == [f"-s {socket} configure check", f"-s {socket} configure"],
               timeout=CYCLE_TIMEOUT, what="`configure check`, then `configure` on the rib-in BIRD")
    scene.wait_established(PROTOCOL_A, PROTOCOL_B)
    assert t.sv_status("bird") == bird_pid, "the rib-in BIRD must keep its process"
    assert file_owner_and_mode(t.rib_in_file) == (t.uid, t.gid, 0o640)
    assert not log.find("Triggering start for BIRD service", after=mark)
    assert not log.find("Triggering restart", after=mark)
    scene.wait_for_check_in(
        lambda s: all(s.get(ip, {}).get("state") == "Established" for ip in MONITOR_IPS),
        after=started, timeout=SESSION_TIMEOUT, what="a check-in reporting both sessions Established")


@starts_with(MONITOR_A, MONITOR_B)
def test_unexpected_reset(scene):
    """An unexpected reset is reported in the next check-in."""
    t = scene.t
    scene.wait_established(PROTOCOL_A, PROTOCOL_B)
    baseline = scene.wait_for_check_in(
        lambda s: all(s.get(ip, {}).get("state") == "Established" and not s[ip]["hasReset"] for ip in MONITOR_IPS),
        after=time.time(), timeout=SESSION_TIMEOUT, what="a calm check-in: both sessions up, no reset flagged")
    reset_at = time.time()
    t.monitors[MONITOR_A["ipAddress"]].restart_session()

    flagged = scene.wait_for_check_in(
        lambda s: s.get(MONITOR_A["ipAddress"], {}).get("hasReset") is True,
        after=reset_at, what="a check-in flagging the reset of the first monitor's session")
    sessions = scene.sessions_in(flagged)
    assert sessions[MONITOR_A["ipAddress"]]["since"] > scene.sessions_in(baseline)[MONITOR_A["ipAddress"]]["since"]
    assert sessions[MONITOR_B["ipAddress"]]["hasReset"] is False
    # Halyard did not cause it and does nothing about it but report it.
    assert not any(" restart " in f" {c} " for c in scene.birdc_calls(reset_at))
    scene.wait_established(PROTOCOL_A, PROTOCOL_B)


@starts_with(MONITOR_A, MONITOR_B)
def test_refused_configuration(scene):
    """A configuration BIRD refuses keeps the last good one running."""
    t, log = scene.t, scene.log
    scene.wait_established(PROTOCOL_A, PROTOCOL_B)
    bird_pid = t.sv_status("bird")
    started = time.time()
    mark = log.mark()
    scene.set_monitor(MONITOR_REFUSED)

    # The line comes again in every cycle while the check fails; birdc's answer spans several lines.
    log.wait_for("BIRD service configuration validation failed; skipping config load. details=",
                 after=mark, count=2, timeout=CYCLE_TIMEOUT)
    assert log.text()[mark:].count("Invalid IPv4 address 192.0.2.300") >= 2
    assert f"protocol bgp {PROTOCOL_REFUSED} from" in t.rib_in_file.read_text()
    calls = scene.configure_calls(started)
    assert calls and all(c.endswith("configure check") for c in calls), calls
    protocols = t.rib_in_protocols()
    assert PROTOCOL_REFUSED not in protocols
    assert protocols[PROTOCOL_A]["BGP state"] == "Established" and protocols[PROTOCOL_B]["BGP state"] == "Established"
    assert t.sv_status("bird") == bird_pid

    # Taking the refused monitor away again makes the file valid: it is checked and loaded.
    restored = time.time()
    scene.remove_monitor(MONITOR_REFUSED["id"])
    socket = t.rib_in_socket
    wait_until(lambda: f"-s {socket} configure" in scene.configure_calls(restored), timeout=CYCLE_TIMEOUT,
               what="the valid file loaded with `configure` again")
    scene.wait_settled()
    assert scene.applied_hashes()["BIRD_RIB_IN"] == hashlib.sha256(t.rib_in_file.read_bytes()).hexdigest()
    assert t.sv_status("bird") == bird_pid


@starts_with(MONITOR_A, MONITOR_B)
def test_disabled_collector(scene):
    """A disabled collector stops the services and empties the monitor state."""
    t, log = scene.t, scene.log
    mark = log.mark()
    disabled_at = time.time()
    scene.controller.set_collector_enabled(False)

    log.wait_for("Agent or collector is disabled; stopping collector runtime services and skipping config refresh."
                 " agentEnabled=true collectorEnabled=false", after=mark, timeout=CYCLE_TIMEOUT)
    wait_until(lambda: all(t.sv_status(s)[0] == "down" for s in SERVICES), timeout=CYCLE_TIMEOUT,
               what="bird, bird-lg and gobmp-collector stopped")
    for line in ("Completed stop for BMP collector service (gobmp-collector)", "Completed stop for BIRD service (bird)",
                 "Completed stop for bird-lg service (bird-lg)"):
        log.wait_for(line, after=mark, timeout=CYCLE_TIMEOUT)
    # Check-ins go on, with no sessions while BIRD is down, and nothing else is done.
    scene.wait_for_check_in(lambda s: s == {}, after=time.time(), what="a check-in with no sessions")
    first_disabled = log.text().index("Agent or collector is disabled", mark)
    assert not log.completed_cycles(first_disabled)
    assert not scene.configure_calls(disabled_at)
    for name in ("monitor-bgp-session-reset-state.json", "monitor-bgp-session-snapshot.json"):
        assert scene.state_file(name) == "[ ]\n", name


@starts_with(MONITOR_A, MONITOR_B)
def test_restarted_halyard(scene):
    """A restarted Halyard leaves unchanged daemons alone."""
    t, log, halyard = scene.t, scene.log, scene.halyard
    pids = scene.pids()
    starts = t.gobmp_starts.read_text()
    assert halyard.stop(signal.SIGTERM) == 143
    restarted = time.time()
    mark = log.mark()
    halyard.start()
    log.wait_for("Halyard started with version ", after=mark)
    cycles = log.wait_for("Config refresh completed", after=mark, count=3, timeout=CYCLE_TIMEOUT)

    assert all(UNCHANGED in line for line in cycles), cycles
    assert not log.find("Triggering", after=mark)
    calls = scene.birdc_calls(restarted)
    assert calls and all(c.endswith("show protocols all") for c in calls), calls
    assert scene.pids() == pids
    assert t.gobmp_starts.read_text() == starts


@starts_with(MONITOR_A)
def test_no_secret_in_the_log(scene):
    """No secret reaches the log and every call was authorized."""
    assert_no_secret_in_the_log_and_every_call_authorized(scene)
