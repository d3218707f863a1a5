#!/usr/bin/env python3
"""Turns the raw runs of bench/throughput into a table of medians and ratios.

    report.py RUNS.tsv --bytes N [--ref curl] [--title TEXT] [--order "A B"]

RUNS.tsv has a header line and one line per timed run:
    tool  round  wall_s  user_s  sys_s  rss_kib  rc  ok
Only runs with ok=1 enter the figures; any other run makes the exit status 1.
For every tool whose name starts with "vorn" the goal is checked against the
reference: median wall and median CPU no higher than the reference's, and
peak memory (largest run) under 8 MiB. A tool whose name ends in "-tls" (an https
download) has the reference's https run (REF-tls) as its reference and 16 MiB as its
memory limit.
"""
import argparse
import csv
import statistics
import sys

RSS_LIMIT_MIB = 8.0
TLS_RSS_LIMIT_MIB = 16.0


def spread(values, fmt):
    return f"{fmt.format(statistics.median(values))} [{fmt.format(min(values))}-{fmt.format(max(values))}]"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("runs")
    ap.add_argument("--bytes", type=int, required=True)
    ap.add_argument("--ref", default="curl")
    ap.add_argument("--title", default="")
    ap.add_argument("--order", default="", help="tools in this order first (space-separated)")
    args = ap.parse_args()

    order, runs, failed = [], {}, 0
    with open(args.runs, newline="") as fh:
        for row in csv.DictReader(fh, delimiter="\t"):
            tool = row["tool"]
            if tool not in runs:
                order.append(tool)
                runs[tool] = []
            if row["ok"] != "1":
                failed += 1
                continue
            wall, user, sys_ = float(row["wall_s"]), float(row["user_s"]), float(row["sys_s"])
            runs[tool].append((wall, user + sys_, user, sys_, int(row["rss_kib"]) / 1024.0))

    wanted = [t for t in args.order.split() if t in runs]
    order = wanted + [t for t in order if t not in wanted]

    if args.title:
        print(args.title)
        print()
    print("| tool | runs | wall s | MiB/s | cpu s | user s | sys s | peak rss MiB | wall/ref | cpu/ref | rss/ref |")
    print("| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |")
    med = {}
    for tool in order:
        r = runs[tool]
        if not r:
            print(f"| {tool} | 0 | failed | | | | | | | | |")
            continue
        cols = list(zip(*r))
        med[tool] = [statistics.median(c) for c in cols]
        med[tool][4] = max(cols[4])
    def ref_of(tool):
        name = args.ref + "-tls" if tool.endswith("-tls") else args.ref
        return name, med.get(name)

    for tool in order:
        r = runs[tool]
        if not r:
            continue
        _, ref = ref_of(tool)
        wall, cpu, user, sys_, rss = zip(*r)
        mibs = args.bytes / 1048576.0 / statistics.median(wall)
        if ref:
            ratios = f"{med[tool][0] / ref[0]:.2f} | {med[tool][1] / max(ref[1], 0.005):.2f} | {max(rss) / ref[4]:.2f}"
        else:
            ratios = "- | - | -"
        print(f"| {tool} | {len(r)} | {spread(wall, '{:.3f}')} | {mibs:.0f} | {spread(cpu, '{:.2f}')} "
              f"| {statistics.median(user):.2f} | {statistics.median(sys_):.2f} | {max(rss):.1f} | {ratios} |")
    print()

    for tool in order:
        if not tool.startswith("vorn") or tool not in med:
            continue
        ref_name, ref = ref_of(tool)
        if not ref:
            print(f"{tool}: no {ref_name} runs to compare with")
            continue
        limit = TLS_RSS_LIMIT_MIB if tool.endswith("-tls") else RSS_LIMIT_MIB
        w, c, rss = med[tool][0], med[tool][1], med[tool][4]
        checks = [
            (w <= ref[0], f"wall {w:.3f} s vs {ref_name} {ref[0]:.3f} s"),
            (c <= ref[1], f"cpu {c:.2f} s vs {ref_name} {ref[1]:.2f} s"),
            (rss < limit, f"peak rss {rss:.1f} MiB (< {limit:.0f})"),
        ]
        verdict = "meets the goal" if all(ok for ok, _ in checks) else "misses the goal"
        print(f"{tool}: {verdict}: " + "; ".join(("ok " if ok else "NO ") + text for ok, text in checks))
    if failed:
        print(f"{failed} run(s) failed their check and are left out")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
