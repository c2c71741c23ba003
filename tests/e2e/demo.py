#!/usr/bin/python3
"""Halyard's main job on real daemons, interactively: the end-to-end topology until Ctrl-C.

Usage: demo.py --halyard PATH        runs the demo (root)
       demo.py --check [--halyard P] prints why the demo cannot run here and exits 1, or exits 0

Halyard's log goes to the terminal. The fake controller lists two customer routers (one enabled,
one waiting to be bootstrapped); commands to look at the daemons are printed once everything is up.
Ctrl-C (or SIGTERM) stops Halyard and removes the namespaces, the user, the mounts and the sandbox.
"""

import argparse
import secrets
import signal
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from halyard_e2e import prereq, topology as topo  # noqa: E402
from halyard_e2e.controller import FakeController  # noqa: E402
from halyard_e2e.halyard import AGENT_ID, Halyard  # noqa: E402


def say(message):
    print(f"demo: {message}", file=sys.stderr, flush=True)


def _interrupt(signum, frame):
    raise KeyboardInterrupt


def run(binary):
    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, _interrupt)
    topo.sweep_stale(say)
    topology = topo.Topology(log=lambda message: None)
    controller = FakeController(AGENT_ID, f"demo-{secrets.token_hex(8)}", topo.COLLECTOR_ASN, topo.COLLECTOR_IP)
    halyard = None
    try:
        topology.create()
        password = "demo-md5-secret" if topology.md5 else None
        monitors = [
            {"id": 11, "asn": 65101, "ipAddress": topo.MONITOR_IPS[0], "isEnabled": True, "lifecycleStage": "ENABLED"},
            {"id": 12, "asn": 65102, "ipAddress": topo.MONITOR_IPS[1], "isEnabled": True,
             "lifecycleStage": "INITIALIZING"},
        ]
        for monitor in monitors:
            if password:
                monitor["password"] = password
            topology.start_monitor(monitor["ipAddress"], monitor["asn"], password)
        controller.set_monitors(monitors)
        controller.start(topology.collector_ns)
        say(f"collector namespace {topology.collector_ns}, customer routers in {topology.monitor_ns}, "
            f"sandbox {topology.sandbox}")
        say("TCP MD5 signatures " + ("supported: the sessions carry a BGP password" if password
                                     else "not supported: the sessions run without a password"))
        halyard = Halyard(binary, topology, controller, cron="*/5 * * * * *")
        halyard.start(console=True)
        ns = topology.collector_ns
        say("try, in another terminal: "
            f"ip netns exec {ns} birdc -s {topology.rib_in_socket} show protocols; "
            f"SVDIR={topology.service_dir} ip netns exec {ns} sv status bird bird-lg gobmp-collector; "
            f"cat {topology.rib_in_file} {topology.state_dir}/*.json; "
            f"ip netns exec {topology.monitor_ns} birdc -s {topology.monitors[topo.MONITOR_IPS[0]].socket} "
            "restart collector (an unexpected reset); Ctrl-C stops and cleans up")
        halyard.popen.wait()
        say(f"halyard exited with status {halyard.stop()}")
    except KeyboardInterrupt:
        say("stopping")
    finally:
        if halyard is not None:
            try:
                halyard.stop(signal.SIGINT)
            except KeyboardInterrupt:
                halyard.stop(signal.SIGKILL)
        controller.stop()
        errors = topology.destroy()
        left = topology.leftovers()
        if errors or left:
            say(f"cleanup incomplete: {errors} {left}")
            return 1
        say("cleaned up: no namespace, process, mount, user or file left")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--halyard")
    parser.add_argument("--check", action="store_true")
    options = parser.parse_args()
    reason = prereq.skip_reason(options.halyard)
    if options.check:
        if reason:
            print(reason)
            return 1
        return 0
    if reason:
        say(f"cannot run: {reason}")
        return 1
    if not options.halyard:
        parser.error("--halyard is required")
    return run(options.halyard)


if __name__ == "__main__":
    sys.exit(main())
