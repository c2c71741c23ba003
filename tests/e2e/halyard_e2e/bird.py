"""Reading BIRD's protocol listing, and the BIRD configurations that the suite writes itself."""

import datetime
import re

from . import proc

BIRD = "/usr/sbin/bird"
BIRDC = "/usr/sbin/birdc"

_HEADER = re.compile(
    r"^(?P<name>\S+)\s+(?P<proto>\S+)\s+(?P<table>\S+)\s+(?P<state>\S+)\s+"
    r"(?P<since>\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}(?:\.\d+)?|\S+)\s*(?P<info>.*?)\s*$"
)
_DETAIL = re.compile(r"^\s+(?P<key>[A-Za-z][A-Za-z0-9 ._-]*?):\s*(?P<value>.*?)\s*$")


def since_to_epoch(text):
    """BIRD's "iso long ms" time (local time) as epoch seconds, or None."""
    try:
        moment = datetime.datetime.strptime(text.split(".")[0], "%Y-%m-%d %H:%M:%S")
    except ValueError:
        return None
    return int(moment.timestamp())


def parse_protocols(listing):
    """`show protocols all` as {name: {proto, table, state, since, since_epoch, info, <detail keys>}}."""
    protocols = {}
    current = None
    for line in listing.splitlines():
        if not line.strip():
            current = None
            continue
        if not line[0].isspace():
            match = _HEADER.match(line)
            if not match or match["name"] == "Name" or line.startswith("BIRD ") or line.startswith("Access "):
                current = None
                continue
            current = match.groupdict()
            current["since_epoch"] = since_to_epoch(current["since"])
            protocols[current["name"]] = current
            continue
        if current is not None:
            detail = _DETAIL.match(line)
            if detail and detail["key"] not in current:
                current[detail["key"]] = detail["value"]
    return protocols


def birdc(ns, socket, *words, check=True):
    return proc.run([BIRDC, "-s", socket, *words], ns=ns, check=check)


def show_protocols(ns, socket):
    return parse_protocols(birdc(ns, socket, "show", "protocols", "all").stdout)


def monitor_config(router_id, peers, collector_ip, collector_asn, prefixes):
    """A customer's router: BGP towards the collector, exporting a few routes.

    Short timers keep reconnects quick after a reset from either side; they are the router's own
    choice and do not touch the collector's configuration.
    """
    lines = [
        f"router id {router_id};",
        "timeformat protocol iso long ms;",
        "log stderr all;",
        "",
        "protocol device {",
        "    scan time 10;",
        "}",
        "",
        "protocol static customer_routes_v4 {",
        "    ipv4;",
    ]
    lines += [f"    route {prefix} blackhole;" for prefix in prefixes]
    lines += ["}", ""]
    for peer in peers:
        lines += [
            f"protocol bgp {peer['protocol']} {{",
            f"    local {peer['address']} as {peer['asn']};",
            f"    neighbor {collector_ip} as {collector_asn};",
            "    multihop 60;",
            # One listening socket per local address, each with its own password for the collector.
            "    strict bind yes;",
            "    connect delay time 1;",
            "    connect retry time 2;",
            "    error wait time 1, 2;",
        ]
        if peer.get("password"):
            lines.append(f"    password \"{peer['password']}\";")
        lines += [
            "    ipv4 {",
            "        import none;",
            "        export all;",
            "    };",
            "}",
            "",
        ]
    return "\n".join(lines) + "\n"
