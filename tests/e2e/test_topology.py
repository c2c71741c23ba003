"""The topology on its own, with BIRD configurations written by hand: no Halyard involved.

When these fail, the fault is in the sandbox (namespaces, runit, the BIRD wrappers, the fake
controller), not in Halyard.
"""

import base64
import hashlib
import json
import os
import socket
from pathlib import Path

import pytest

from halyard_e2e import handwritten, proc
from halyard_e2e.poll import wait_for_match, wait_until
from halyard_e2e.topology import COLLECTOR_ASN, COLLECTOR_IP, LOC_RIB_IP, MONITOR_IPS, file_owner_and_mode

PASSWORD = "e2e-md5-secret"


def _host_etc_bird_digest():
    digest = hashlib.sha256()
    for path in sorted(Path("/etc/bird").rglob("*")):
        digest.update(str(path).encode())
        if path.is_file():
            digest.update(path.read_bytes())
    return digest.hexdigest()


@pytest.fixture(scope="module")
def host_etc_bird(topology):
    before = _host_etc_bird_digest()
    yield
    assert _host_etc_bird_digest() == before, "the host's /etc/bird changed"


def _in_collector_python(topology, code):
    return proc.run(["/usr/bin/python3", "-c", code], ns=topology.collector_ns).stdout.strip()


def test_addresses_route_and_own_etc_bird(topology, host_etc_bird):
    # The primary IPv4 address: a UDP socket connected to a public resolver picks the veth address.
    source = _in_collector_python(
        topology,
        "import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.connect(('9.9.9.9', 53)); "
        "print(s.getsockname()[0])",
    )
    assert source == COLLECTOR_IP
    addresses = proc.run(["ip", "-n", topology.collector_ns, "-4", "-o", "addr", "show"]).stdout
    assert f"{LOC_RIB_IP}/32" in addresses
    # Inside the namespace /etc/bird is the sandbox's; outside it is the host's.
    inside = proc.run(["cat", "/etc/bird/envvars", "/etc/bird/envvars-lg"], ns=topology.collector_ns).stdout
    assert f"BIRD_RUN_USER={topology.user}" in inside and f"LOCAL_IP={LOC_RIB_IP}" in inside
    assert not Path("/etc/bird/envvars-lg").exists() or topology.user not in Path("/etc/bird/envvars-lg").read_text()


def test_init_system_markers_are_hidden_from_halyard_only(topology):
    hide = str(topology.hide_init_systems)
    # A host that looks like systemd, made up inside a throwaway mount namespace.
    script = (
        "set -e; mount -t tmpfs hly-e2e-probe /run; mkdir -p /run/systemd/system; "
        f"unshare --mount --propagation private {hide} sh -c 'test ! -e /run/systemd/system'; "
        "test -e /run/systemd/system"
    )
    proc.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", script], ns=topology.collector_ns)
    proc.run([hide, "sh", "-c", "test ! -e /run/systemd/system && test ! -e /run/openrc"], ns=topology.collector_ns)


def test_fake_controller_answers_inside_the_collector_namespace(topology, controller):
    token = base64.b64encode(f"{controller.agent_id}:{controller.agent_token}".encode()).decode()
    code = (
        "import json, sys, urllib.request, urllib.error\n"
        f"url = {controller.url!r} + '/control/bgp/check-in'\n"
        "body = json.dumps({'bgpSessions': []}).encode()\n"
        "def call(headers):\n"
        "    request = urllib.request.Request(url, data=body, headers=headers, method='POST')\n"
        "    try:\n"
        "        with urllib.request.urlopen(request, timeout=5) as answer:\n"
        "            return answer.status, json.load(answer)\n"
        "    except urllib.error.HTTPError as error:\n"
        "        return error.code, None\n"
        "print(json.dumps([call({'Content-Type': 'application/json'}),\n"
        f"                  call({{'Content-Type': 'application/json', 'Authorization': 'Basic {token}'}})]))\n"
    )
    (unauthorized, _), (status, answer) = json.loads(_in_collector_python(topology, code))
    assert unauthorized == 401
    assert status == 200 and answer["collector"]["asn"] == COLLECTOR_ASN and answer["agent"]["isEnabled"] is True
    assert [r["body"] for r in controller.check_ins()][-1] == {"bgpSessions": []}
    # The same port is not open on the host's loopback.
    port = int(controller.url.rsplit(":", 1)[1])
    with socket.socket() as probe:
        assert probe.connect_ex(("127.0.0.1", port)) != 0


def _write_bird_file(topology, path, text):
    path.write_text(text)
    os.chown(path, topology.uid, topology.gid)
    path.chmod(0o640)


def _monitors(topology, count):
    password = PASSWORD if topology.md5 else None
    return [
        {"id": index + 1, "ipAddress": MONITOR_IPS[index], "asn": 65101 + index, "password": password}
        for index in range(count)
    ]


def test_bird_sessions_come_up_between_the_namespaces(topology):
    monitors = _monitors(topology, 1)
    _write_bird_file(topology, topology.rib_in_file,
                     handwritten.rib_in(COLLECTOR_IP, COLLECTOR_ASN, LOC_RIB_IP, monitors, COLLECTOR_IP))
    _write_bird_file(topology, topology.loc_rib_file, handwritten.loc_rib(LOC_RIB_IP, COLLECTOR_ASN, COLLECTOR_IP))
    for service in ("bird", "bird-lg"):
        assert topology.sv("start", service).returncode == 0
    routers = [topology.start_monitor(m["ipAddress"], m["asn"], m["password"]) for m in _monitors(topology, 2)]

    wait_for_match(topology.rib_in_protocols,
                   {"customer_router_1_v4": {"BGP state": "Established", "Neighbor address": MONITOR_IPS[0]},
                    "loc_rib_rc_v4": {"BGP state": "Established"}},
                   timeout=60, what="the rib-in sessions with the monitor and the loc-rib instance")
    wait_for_match(topology.loc_rib_protocols, {"rib_in_rc_v4": {"BGP state": "Established"}},
                   timeout=30, what="the loc-rib session with the rib-in instance")
    wait_for_match(routers[0].protocols, {"collector": {"BGP state": "Established"}},
                   timeout=10, what="the customer router's session")

    # BIRD loaded a copy without the bmp block, everything else unchanged, and runs as the envvars user.
    original = topology.rib_in_file.read_text()
    copy = topology.rib_in_copy.read_text()
    assert "protocol bmp" in original and "protocol bmp" not in copy
    assert copy == original[: original.index("protocol bmp")] + "\n"
    assert file_owner_and_mode(topology.rib_in_copy) == (topology.uid, topology.gid, 0o640)
    state, pid = topology.sv_status("bird")
    assert state == "run"
    status = Path(f"/proc/{pid}/status").read_text()
    assert f"Uid:\t{topology.uid}\t" in status


def test_birdc_wrapper_reconfigures_from_a_fresh_copy(topology):
    _, pid_before = topology.sv_status("bird")
    monitors = _monitors(topology, 2)
    _write_bird_file(topology, topology.rib_in_file,
                     handwritten.rib_in(COLLECTOR_IP, COLLECTOR_ASN, LOC_RIB_IP, monitors, COLLECTOR_IP))
    wrapper = str(topology.birdc_wrapper)
    control = str(topology.rib_in_socket)
    assert proc.run([wrapper, "-s", control, "configure", "check"], ns=topology.collector_ns).returncode == 0
    assert proc.run([wrapper, "-s", control, "configure"], ns=topology.collector_ns).returncode == 0
    wait_for_match(topology.rib_in_protocols, {"customer_router_2_v4": {"BGP state": "Established"}},
                   timeout=60, what="the second monitor's session after `configure`")
    assert topology.sv_status("bird") == ("run", pid_before)

    # A file BIRD refuses: the check fails through the wrapper, and BIRD keeps what it runs.
    bad = [*monitors, {"id": 3, "ipAddress": "192.0.2.300", "asn": 65103, "password": None}]
    _write_bird_file(topology, topology.rib_in_file,
                     handwritten.rib_in(COLLECTOR_IP, COLLECTOR_ASN, LOC_RIB_IP, bad, COLLECTOR_IP))
    check = proc.run([wrapper, "-s", control, "configure", "check"], ns=topology.collector_ns, check=False)
    assert check.returncode != 0 and "Invalid IPv4 address 192.0.2.300" in check.stdout + check.stderr
    assert "customer_router_3_v4" not in topology.rib_in_protocols()
    logged = topology.birdc_log.read_text().splitlines()
    assert [line.split(" ", 1)[1] for line in logged[-3:]] == [
        f"-s {control} configure check", f"-s {control} configure", f"-s {control} configure check"
    ]


def test_monitor_side_restart_resets_the_session(topology):
    before = topology.rib_in_protocols()["customer_router_1_v4"]["since_epoch"]
    topology.monitors[MONITOR_IPS[0]].restart_session()
    wait_until(
        lambda: (p := topology.rib_in_protocols()["customer_router_1_v4"])["BGP state"] == "Established"
        and p["since_epoch"] > before,
        timeout=60, what="the collector's session re-established after the monitor restarted it",
    )


def test_bmp_collector_stand_in_holds_its_file(topology):
    topology.bmp_collector_file.write_text("ARGS=\"--source-port=5000\"\nBASIC_AUTH=abc=\n")
    assert topology.sv("start", "gobmp-collector").returncode == 0
    wait_until(lambda: topology.sv_status("gobmp-collector")[0] == "run" and topology.gobmp_loaded.exists(),
               timeout=10, what="the BMP collector stand-in running")
    assert topology.gobmp_loaded.read_text() == topology.bmp_collector_file.read_text()
    _, pid = topology.sv_status("gobmp-collector")
    held = {os.readlink(fd) for fd in Path(f"/proc/{pid}/fd").iterdir()}
    assert str(topology.bmp_collector_file) in held
