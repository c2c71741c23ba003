"""Fixtures of the end-to-end suite: the topology, the fake controller and Halyard."""

import os
import signal
import sys

import pytest

from halyard_e2e import fixtures, prereq, topology as topo


def pytest_addoption(parser):
    parser.addoption("--halyard", default=os.environ.get("HALYARD_BINARY"),
                     help="path of the built halyard binary (default: $HALYARD_BINARY)")


def _skip_reason(config):
    if not hasattr(config, "_e2e_skip_reason"):
        config._e2e_skip_reason = prereq.skip_reason()
    return config._e2e_skip_reason


def pytest_report_header(config):
    reason = _skip_reason(config)
    if reason:
        return [f"e2e: skipped: {reason}"]
    return [f"e2e: {topo.kernel_features_line()}"]


def pytest_collection_modifyitems(config, items):
    reason = _skip_reason(config)
    if reason:
        marker = pytest.mark.skip(reason=reason)
        for item in items:
            item.add_marker(marker)


def _raise_interrupt(signum, frame):
    raise KeyboardInterrupt(f"signal {signum}")


def pytest_configure(config):
    # SIGTERM and SIGHUP end the run the way Ctrl-C does, so the finalizers remove the topology;
    # SIGINT too, also when this process was started with it ignored.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    signal.signal(signal.SIGTERM, _raise_interrupt)
    signal.signal(signal.SIGHUP, _raise_interrupt)


_outcomes = {"passed": 0, "failed": 0, "skipped": 0}


def pytest_runtest_logreport(report):
    if report.when == "call" or report.outcome != "passed":
        _outcomes[report.outcome] = _outcomes.get(report.outcome, 0) + 1


def pytest_sessionfinish(session, exitstatus):
    # Everything skipped is not a pass: CTest reports status 77 as a skipped test.
    if exitstatus == 0 and _outcomes["skipped"] and not _outcomes["passed"] and not _outcomes["failed"]:
        session.exitstatus = 77


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    made = item.funcargs.get("topology") if hasattr(item, "funcargs") else None
    if not report.failed or made is None or made.sandbox is None or not made.sandbox.exists():
        return
    # What the daemons and Halyard said, for the report of a failed step: the sandbox is gone after.
    for name in ("log/vn-bgp-halyard.log", "out/halyard.stdout", "out/birdc.log", "out/bird.out",
                 "out/bird-lg.out", "out/gobmp-collector.out", "out/runsvdir.out"):
        path = made.path(*name.split("/"))
        if path.exists():
            lines = path.read_text(errors="replace").splitlines()[-80:]
            report.sections.append((f"sandbox {name} (last {len(lines)} lines)", "\n".join(lines)))


def _log(message):
    sys.stderr.write(f"e2e: {message}\n")


@pytest.fixture(scope="session")
def swept():
    return topo.sweep_stale(_log)


@pytest.fixture(scope="module")
def topology(swept, request):
    """A fresh topology per test module, removed whatever happens."""
    with fixtures.fresh_topology(request.module.__name__) as made:
        yield made


@pytest.fixture(scope="module")
def controller(topology):
    with fixtures.running_controller(topology) as fake:
        yield fake


@pytest.fixture(scope="module")
def halyard_binary(request):
    binary = request.config.getoption("--halyard")
    if not binary or not os.access(binary, os.X_OK):
        pytest.skip(f"the halyard binary is missing ({binary!r}); pass --halyard=PATH or set HALYARD_BINARY")
    return binary


@pytest.fixture(scope="module")
def halyard(halyard_binary, topology, controller):
    with fixtures.halyard_process(halyard_binary, topology, controller) as process:
        yield process
