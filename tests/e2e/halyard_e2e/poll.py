"""Bounded polling and subset matching: the suite waits for states, never for fixed times."""

import time


def mismatch(expected, actual, path="$"):
    """The first difference between an expected subset and an actual value, or None when it matches.

    Dicts match when every expected key matches (extra actual keys are fine), lists when every
    expected element matches some actual element, callables when they return true for the value.
    """
    if callable(expected) and not isinstance(expected, type):
        try:
            ok = expected(actual)
        except Exception as error:  # a predicate that cannot judge the value is a mismatch
            return f"{path}: predicate {getattr(expected, '__name__', expected)} raised {error!r} for {actual!r}"
        return None if ok else f"{path}: {actual!r} fails {getattr(expected, '__name__', expected)}"
    if isinstance(expected, dict):
        if not isinstance(actual, dict):
            return f"{path}: expected an object, got {actual!r}"
        for key, value in expected.items():
            if key not in actual:
                return f"{path}: missing key {key!r}"
            problem = mismatch(value, actual[key], f"{path}.{key}")
            if problem:
                return problem
        return None
    if isinstance(expected, list):
        if not isinstance(actual, list):
            return f"{path}: expected a list, got {actual!r}"
        for index, item in enumerate(expected):
            if all(mismatch(item, candidate, f"{path}[{index}]") for candidate in actual):
                return f"{path}: no element matches {item!r} in {actual!r}"
        return None
    return None if expected == actual else f"{path}: expected {expected!r}, got {actual!r}"


class WaitTimeout(AssertionError):
    pass


def wait_until(probe, *, timeout, what, interval=0.2):
    """Calls probe() until it returns a truthy value and returns that value.

    probe may raise: the error is kept as the last observation. After timeout seconds the wait fails
    with what was awaited and the last thing observed.
    """
    deadline = time.monotonic() + timeout
    last = None
    while True:
        try:
            value = probe()
            if value:
                return value
            last = value
        except Exception as error:  # the state is not there yet; keep polling
            last = error
        if time.monotonic() >= deadline:
            raise WaitTimeout(f"timed out after {timeout:.0f}s waiting for {what}; last observed: {last!r}")
        time.sleep(interval)


def wait_for_match(fetch, expected, *, timeout, what, interval=0.2):
    """Polls fetch() until its value matches the expected subset; returns the matching value."""
    observed = {}

    def probe():
        value = fetch()
        observed["value"] = value
        problem = mismatch(expected, value)
        if problem:
            observed["problem"] = problem
            return None
        return value if value else True

    try:
        result = wait_until(probe, timeout=timeout, what=what, interval=interval)
    except WaitTimeout as error:
        raise WaitTimeout(f"{error}; mismatch: {observed.get('problem')}") from None
    return observed["value"] if result is True else result
