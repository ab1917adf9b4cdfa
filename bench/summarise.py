#!/usr/bin/python3
"""Prints the performance tables of one amalgora_bench run as Markdown.

    build/bench/amalgora_bench --benchmark_filter='Peak|LstmModel/.*/stereoStep|FiLMHybridNet/.*/frames:(512|2048)/|RealTimeFactor|CostSpike|DenormalSoak/' \
        --benchmark_min_time=0.2 --benchmark_format=json > bench.json
    /usr/bin/python3 bench/summarise.py bench.json

Every figure in one table comes from the same run, so their ratios hold even on a busy machine.
"""
import json
import re
import sys

MODES = ["Standard", "Hybrid", "Professional", "Professional+", "Extreme", "Hybrid+", "Hybrid-"]
BUILDS = ["baseline", "AVX2", "AVX-512"]


def args_of(name):
    return {k: int(v) for k, v in re.findall(r"(\w+):(-?\d+)", name)}


def main(path):
    with open(path) as f:
        runs = [b for b in json.load(f)["benchmarks"] if b.get("run_type", "iteration") == "iteration"
                and not b.get("error_occurred")]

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
        print("| mode | 1x/64 | 1x/512 | 2x/64 | 2x/512 | 4x/64 | 4x/512 |")
        print("|---|---|---|---|---|---|---|")
        for mode in range(7):
            cells = [" / ".join("%.3f" % table[(mode, o, s, build)] if (mode, o, s, build) in table else "-"
                                for build in range(3)) for o in range(3) for s in (64, 512)]
            print("| %s | %s |" % (MODES[mode], " | ".join(cells)))
        print()

    defaults = [b for b in rt if args_of(b["name"]).get("defaults")]
    if defaults:
        print("| default settings (Hybrid-, 2x, tube off) | block | rtFactor | cpuFactor (with the worker thread) |")
        print("|---|---|---|---|")
        for b in defaults:
            a = args_of(b["name"])
            print("| %s | %d | %.3f | %.3f |" % (BUILDS[a["build"]], a["block"], b["rtFactor"], b["cpuFactor"]))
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
    main(sys.argv[1] if len(sys.argv) > 1 else "/dev/stdin")
