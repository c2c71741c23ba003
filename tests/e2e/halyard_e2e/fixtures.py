"""The sandbox a test runs in, made and removed whatever happens: the fixtures' bodies, so that a
test module can hold one for all its tests and a scenario one of its own."""

import atexit
import contextlib
import os
import secrets
import shutil

from . import topology as topo
from .controller import FakeController
from .halyard import AGENT_ID, Halyard


@contextlib.contextmanager
def fresh_topology(label):
    """A new topology; removed afterwards, and nothing of it may be left."""
    made = topo.Topology(log=lambda message: None)
    atexit.register(made.destroy)
    try:
        made.create()
        yield made
    finally:
        keep = os.environ.get("HALYARD_E2E_KEEP_LOGS")
        if keep and made.sandbox is not None and made.sandbox.exists():
            # Opt-in, for CI artifacts: the logs of this run, copied before the sandbox goes.
            target = os.path.join(keep, f"{label}-{made.suffix}")
            for part in ("log", "out", "state"):
                shutil.copytree(made.path(part), os.path.join(target, part), dirs_exist_ok=True)
        errors = made.destroy()
        atexit.unregister(made.destroy)
        left = made.leftovers()
        assert not errors and not left, f"teardown left things behind: errors={errors} leftovers={left}"


@contextlib.contextmanager
def running_controller(topology):
    fake = FakeController(AGENT_ID, f"e2e-{secrets.token_hex(8)}", topo.COLLECTOR_ASN, topo.COLLECTOR_IP)
    fake.start(topology.collector_ns)
    try:
        yield fake
    finally:
        fake.stop()


@contextlib.contextmanager
def halyard_process(binary, topology, controller):
    """Halyard for this topology and controller, not yet started; stopped afterwards."""
    process = Halyard(binary, topology, controller)
    try:
        yield process
    finally:
        process.ensure_stopped()
