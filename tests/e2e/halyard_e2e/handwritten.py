"""BIRD configurations written by hand in the shape of Halyard's two templates.

The topology test loads these into the sandbox's BIRD instances without Halyard, so a fault in the
topology shows apart from a fault in Halyard; they also prove that the template's shape, bmp block
removed, loads in Debian's BIRD.
"""


def rib_in(router_id, collector_asn, loc_rib_ip, monitors, bmp_ip):
    """monitors: dicts with id, ipAddress, asn and an optional password."""
    lines = [
        f"router id {router_id};",
        "timeformat protocol iso long ms;",
        "",
        "protocol device {",
        "    scan time 10;",
        "}",
        "",
    ]
    for family in ("4", "6"):
        lines += [
            f"protocol kernel kernel_v{family} {{",
            f"    ipv{family} {{",
            "        import none;",
            "        export none;",
            "    };",
            "}",
            "",
        ]
    lines += [
        "template bgp loc_rib_rc_template_v4 {",
        f"    local as {collector_asn};",
        f"    source address {router_id};",
        "    multihop 60;",
        "    ipv4 {",
        "        import none;",
        "        export all;",
        "        add paths tx;",
        "    };",
        "}",
        "",
    ]
    for family in ("4", "6"):
        lines += [
            f"template bgp customer_router_template_v{family} {{",
            f"    local as {collector_asn};",
            "    multihop 60;",
            f"    ipv{family} {{",
            "        export none;",
            "        import all;",
            "    };",
            "}",
            "",
        ]
    lines += [
        "",
        "",
        "protocol bgp loc_rib_rc_v4 from loc_rib_rc_template_v4 {",
        f"    neighbor {loc_rib_ip} port 1179 as {collector_asn};",
        "}",
        "",
        "",
    ]
    for monitor in sorted(monitors, key=lambda m: m["id"]):
        lines += [
            "",
            f"protocol bgp customer_router_{monitor['id']}_v4 from customer_router_template_v4 {{",
            f"    neighbor {monitor['ipAddress']} as {monitor['asn']};",
        ]
        if monitor.get("password"):
            lines += ["", f"    password \"{monitor['password']}\";", ""]
        else:
            lines.append("")
        lines.append("}")
    lines += [
        "",
        "",
        "",
        "protocol bmp bmp {",
        f"    station address ip {bmp_ip} port 5000;",
        "    monitoring rib in post_policy;",
        "    tx buffer limit 8192;",
        "}",
        "",
    ]
    return "\n".join(lines) + "\n"


def loc_rib(router_id, collector_asn, rib_in_ip):
    lines = [
        f"router id {router_id};",
        "timeformat protocol iso long ms;",
        "",
        "filter remove_own_as {",
        f"    if (bgp_path.first = {collector_asn}) then bgp_path.delete({collector_asn});",
        "    accept;",
        "}",
        "",
        "protocol device {",
        "    scan time 10;",
        "}",
        "",
    ]
    for family in ("4", "6"):
        lines += [
            f"protocol kernel kernel_v{family} {{",
            f"    ipv{family} {{",
            "        import none;",
            "        export none;",
            "    };",
            "}",
            "",
        ]
    lines += [
        "template bgp rib_in_rc_template_v4 {",
        f"    local port 1179 as {collector_asn};",
        f"    source address {router_id};",
        "    multihop 60;",
        "    ipv4 {",
        "        import filter remove_own_as;",
        "        export none;",
        "        add paths rx;",
        "    };",
        "}",
        "",
        "",
        "protocol bgp rib_in_rc_v4 from rib_in_rc_template_v4 {",
        f"    neighbor {rib_in_ip} as {collector_asn};",
        "}",
        "",
        "protocol bmp bmp {",
        f"    station address ip {router_id} port 5000;",
        "    monitoring rib in post_policy;",
        "    tx buffer limit 8192;",
        "}",
        "",
    ]
    return "\n".join(lines) + "\n"
