#!/usr/bin/env python3
"""The targets table: each target, what this run of scripts/bench measured,
and met or missed by how much. Reads bench/listings.py's JSON and the
system-bundle ratio the trust-store measurement wrote.

    targets.py LISTINGS_JSON BUNDLE_RATIO_FILE
"""
import json
import os
import sys


def verdict(value, limit, unit=None):
    if value <= limit:
        return "met"
    text = "missed by %.0f %%" % ((value / limit - 1) * 100)
    if unit:
        text += " (%s%s over)" % (fmt(value - limit), unit)
    return text


def fmt(x):
    return "%.2f" % x


def main():
    data = json.load(open(sys.argv[1]))
    ratio_file = sys.argv[2]
    sizes = data["sizes"]
    chain = sizes[0]["chain"]
    rows = []

    for listing, limit in (("first", 1.3), ("second", 2.0)):
        parts, worst = [], 0.0
        for r in sizes:
            s = r[listing]
            x = s["cux_cpu"] / s["crypto_floor"]
            worst = max(worst, x)
            parts.append("%s: %.2f× (%.2f / %.2f s)" % (f"{r['modules']:,}", x, s["cux_cpu"],
                                                        s["crypto_floor"]))
        rows.append(("%s listing `cux` CPU ≤ %.1f× its crypto floor" % (listing.capitalize(), limit),
                     "; ".join(parts), verdict(worst, limit)))

    big = [r for r in sizes if r["modules"] == 10000]
    pinned = [r for r in data["two_cores"] if r["modules"] == 10000]
    if big:
        s = big[0]["first"]
        text = "%.1f s on %d cores (`cux` %.1f s, `cux-sim` %.1f s of CPU)" % (
            s["wall"], big[0]["cores"], s["cux_cpu"], s["sim_cpu"])
        if pinned:
            p = pinned[0]["first"]
            text += ("; on 2 cores %.1f s (`cux` %.1f s, `cux-sim` %.1f s of CPU; floors: crypto "
                     "%.1f s, the simulator's signatures %.1f s, transport %.1f s, so at best "
                     "%.1f s of wall time for the public-key work alone)" % (
                         p["wall"], p["cux_cpu"], p["sim_cpu"], p["crypto_floor"], p["sign_floor"],
                         p["transport_floor"], (p["crypto_floor"] + p["sign_floor"]) / 2))
        rows.append(("10,000 modules, first listing ≤ 20 s (≥ 8 cores, the simulator beside it)",
                     text, verdict(s["wall"], 20.0, " s") + " on %d cores" % big[0]["cores"]))
    else:
        rows.append(("10,000 modules, first listing ≤ 20 s", "not measured in this run", ""))

    if len(sizes) >= 2:
        a, b = sizes[0], sizes[-1]
        parts, worst = [], 0.0
        for listing in ("first", "second"):
            slope = (b[listing]["rss_kib"] - a[listing]["rss_kib"]) / (b["modules"] - a["modules"])
            worst = max(worst, slope)
            parts.append("%s %.2f KiB (%.1f → %.1f MiB)" % (
                listing, slope, a[listing]["rss_kib"] / 1024, b[listing]["rss_kib"] / 1024))
        rows.append(("Peak RSS growth ≤ 4 KiB per module (%s to %s modules)" % (
            f"{a['modules']:,}", f"{b['modules']:,}"), "; ".join(parts),
            verdict(worst, 4.0, " KiB")))

    if os.path.exists(ratio_file):
        ratio = float(open(ratio_file).read())
        rows.append(("Second listing with the system bundle ≤ 1.1× the CPU of a one-certificate "
                     "file", "%.3f× (median of the pair ratios)" % ratio, verdict(ratio, 1.1)))
    else:
        rows.append(("System bundle ≤ 1.1×", "not measured (no system bundle)", ""))

    conns, budget, ok = [], [], True
    for r in sizes:
        n = r["modules"]
        # Two lists; per module two requests through its first unit, and a
        # first listing's chain walk: chain - 1 certificates and the refusal.
        want = {"first": 2 + (2 + chain) * n, "second": 2 + 2 * n}
        for listing in ("first", "second"):
            s = r[listing]
            ok = ok and s["connections"] <= 8 and s["requests"] == want[listing]
        conns.append("%s: %d / %d" % (f"{n:,}", r["first"]["connections"],
                                      r["second"]["connections"]))
        budget.append("%s: %s / %s" % (f"{n:,}", f"{r['first']['requests']:,}",
                                       f"{r['second']['requests']:,}"))
    rows.append(("At most 8 connections; requests 2 + %dN (first) and 2 + 2N (second)" % (2 + chain),
                 "connections (first / second) %s; requests %s" % (", ".join(conns),
                                                                   ", ".join(budget)),
                 "met" if ok else "missed"))

    print("| Target | This run | |")
    print("|---|---|---|")
    for row in rows:
        print("| %s | %s | %s |" % row)


if __name__ == "__main__":
    main()
