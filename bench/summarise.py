#!/usr/bin/python3
"""Prints the performance tables of amalgora_bench runs as Markdown.

    build/bench/amalgora_bench --benchmark_filter='Peak|LstmModel/.*/stereoStep|FiLMHybridNet/.*/frames:(512|2048)/|RealTimeFactor|CostSpike|DenormalSoak/' \
        --benchmark_min_time=0.2 --benchmark_format=json > bench.json
    /usr/bin/python3 bench/summarise.py bench.json [more.json ...]

Every figure in one table comes from the same runs, so their ratios hold even on a busy machine. A benchmark
that ran more than once (repetitions, best with --benchmark_enable_random_interleaving=true so that the
builds take turns, or several files) gives the median of its runs.
"""
import json
import re
import statistics
import sys

MODES = ["Standard", "Hybrid", "Professional", "Professional+", "Extreme", "Hybrid+", "Hybrid-"]
BUILDS = ["baseline", "AVX2", "AVX-512"]


def args_of(name):
    return {k: int(v) for k, v in re.findall(r"(\w+):(-?\d+)", name)}


def medians(runs):
    """One entry per benchmark name, every numeric field the median of that name's runs."""
    by_name = {}
    for b in runs:
        by_name.setdefault(b["name"], []).append(b)
    merged = []
    for same in by_name.values():
        entry = dict(same[0])
        for key, value in entry.items():
            if isinstance(value, (int, float)) and not isinstance(value, bool):
                entry[key] = statistics.median(b[key] for b in same if key in b)
        entry["runs"] = len(same)
        merged.append(entry)
    return merged


def main(paths):
    runs, loads = [], []
    for path in paths:
        with open(path) as f:
            report = json.load(f)
        loads.append(report.get("context", {}).get("load_avg"))
        runs += [b for b in report["benchmarks"] if b.get("run_type", "iteration") == "iteration"
                 and not b.get("error_occurred")]
    runs = medians(runs)
    counts = sorted({b["runs"] for b in runs})
    if counts and counts != [1]:
        print("Medians of %s runs per benchmark; load average (1, 5, 15 min) at the start of each file: %s\n"
              % ("/".join(str(c) for c in counts),
                 ", ".join(" ".join("%.1f" % v for v in load) if load else "?" for load in loads)))

    peaks = {b["name"].split("/")[1]: b["GFLOPs"] for b in runs if b["name"].startswith("Peak/")}
    if peaks:
        print("Peak single-precision throughput of one core (GFLOP/s): "
              + ", ".join("%s %.0f" % (k, v) for k, v in peaks.items()) + "\n")

    models = {}
    for b in runs:
        if b["name"].startswith(("LstmModel/", "FiLMHybridNet/")):
            a = args_of(b["name"])
            models.setdefault(re.sub(r"/build:\d+", "", b["name"]), {})[a.get("build", 0)] = b
    if models:
        print("Time per stereo sample (LSTM) or stereo frame (FiLMHybrid) in ns, and the share of the core's peak "
              "(SSE2 mul+add for the baseline, FMA for the wider builds):\n")
        print("| model | " + " | ".join(BUILDS) + " |")
        print("|---|---|---|---|")
        for name, builds in models.items():
            cells = []
            for build in range(3):
                b = builds.get(build)
                per = b and b.get("perStereoSample", b.get("perStereoFrame"))
                peak = b and (b.get("ofPeakSSE", 0.0) if build == 0 else b.get("ofPeakFMA", 0.0))
                cells.append("%.0f (%.0f %%)" % (per * 1e9, 100 * peak) if per else "-")
            print("| %s | %s |" % (name, " | ".join(cells)))
        print()

    rt = [b for b in runs if b["name"].startswith("RealTimeFactor/")]
    table = {}
    for b in rt:
        a = args_of(b["name"])
        if not a.get("defaults"):
            table[(a["mode"], a["order"], a["block"], a["build"])] = b["rtFactor"]
    if table:
        print("Real-time factor (processing time / audio time; stereo, 48 kHz, tube and transformer on), "
              "per cell %s:\n" % " / ".join(BUILDS))
        columns = sorted({(o, s) for _, o, s, _ in table})
        print("| mode | " + " | ".join("%dx/%d" % (1 << o, s) for o, s in columns) + " |")
        print("|---" * (len(columns) + 1) + "|")
        for mode in range(7):
            cells = [" / ".join("%.3f" % table[(mode, o, s, build)] if (mode, o, s, build) in table else "-"
                                for build in range(3)) for o, s in columns]
            print("| %s | %s |" % (MODES[mode], " | ".join(cells)))
        print()

    defaults = sorted((b for b in rt if args_of(b["name"]).get("defaults")),
                      key=lambda b: (args_of(b["name"])["build"], args_of(b["name"])["block"]))
    if defaults:
        print("| default settings (Hybrid-, 2x, tube off) | block | rtFactor | cpuFactor (with the worker thread) |")
        print("|---|---|---|---|")
        for b in defaults:
            a = args_of(b["name"])
            print("| %s | %d | %.3f | %.3f |" % (BUILDS[a["build"]], a["block"], b["rtFactor"], b["cpuFactor"]))
        print()

    paced = {}
    for b in runs:
        if b["name"].startswith("RealTimeFactorPaced/"):
            a = args_of(b["name"])
            row = ("default settings" if a.get("defaults") else MODES[a["mode"]], 1 << a["order"], a["block"])
            paced.setdefault(row, {})[a["build"]] = b
    if paced:
        print("Paced like a host (one block's duration asleep after each block), wall time / CPU time of both "
              "threads over the audio time, per cell %s:\n" % " / ".join(BUILDS))
        print("| configuration | block | rtFactor | cpuFactor |")
        print("|---|---|---|---|")
        for (name, factor, block), builds in sorted(paced.items()):
            cells = [" / ".join("%.3f" % builds[k][counter] if k in builds else "-" for k in range(3))
                     for counter in ("rtFactor", "cpuFactor")]
            print("| %s, %dx | %d | %s |" % (name, factor, block, " | ".join(cells)))
        print()

    spikes = [b for b in runs if b["name"].startswith("CostSpike")]
    if spikes:
        print("| event (48 kHz, 512, 2x) | block after it (us) | steady block (us) | ratio |")
        print("|---|---|---|---|")
        for b in spikes:
            print("| %s | %.0f | %.0f | %.2f |" % (b.get("label", b["name"]), b["spikeUs"], b["steadyUs"], b["ratio"]))
        print()

    soak = [b for b in runs if b["name"].startswith("DenormalSoak/") and "silentOverLoud" in b]
    if soak:
        print("| denormal soak (4x, hysteresis on) | loud block (us) | silent block (us) | silent / loud |")
        print("|---|---|---|---|")
        for b in soak:
            print("| %s | %.0f | %.0f | %.2f |" % (b.get("label", b["name"]), b["loudUs"], b["silentUs"], b["silentOverLoud"]))


if __name__ == "__main__":
    main(sys.argv[1:] or ["/dev/stdin"])
