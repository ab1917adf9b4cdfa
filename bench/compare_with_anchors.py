#!/usr/bin/python3
"""Times the tone models against the prebuilt anchor benchmarks (the same nets in other inference code), per
instruction set, on one pinned core, in interleaved rounds, and prints the medians of the same rounds and
their ratios as Markdown.

    /usr/bin/python3 bench/compare_with_anchors.py /path/to/anchors [--bench build/bench/amalgora_bench]
        [--core 5] [--rounds 5] [--min-time 0.2]

Each round runs, for each instruction set, the anchors' LSTM and FiLM benchmarks and ours, in alternating
order; a round's figure is the median of its passes (thread CPU time per channel-sample or channel-frame).
The machine's load average is printed before and after: on a busy machine take more rounds.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys

ISAS = [("sse2", 0, "baseline"), ("avx2", 1, "AVX2"), ("avx512", 2, "AVX-512")]
LSTM_SIZES = [32, 64, 96]
FILM_NETS = [("8x10", "film8x10"), ("16x10", "film16x10"), ("24x20", "film24x20")]
FILM_BLOCKS = [512, 2048]


def run(command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    if result.returncode != 0:
        return None
    return result.stdout


def anchor_figures(anchors, core, isa):
    """{key: ns} from the anchors of one instruction set; key ("lstm", H) or ("film", net, block)."""
    figures = {}
    for binary, filters in (("rtn_eigen_" + isa, ["lstm"]), ("nam_eigen_" + isa, ["film"])):
        path = os.path.join(anchors, binary)
        if not os.access(path, os.X_OK):
            continue
        output = run(["taskset", "-c", str(core), path] + filters)
        for line in (output or "").splitlines():
            if not line.startswith("{"):
                continue
            entry = json.loads(line)
            model, ns = entry["model"], statistics.median(entry["cpu_ns"])
            if entry["impl"].startswith("rtneural") and model.endswith("/stereo"):
                figures[("lstm", int(model[4:model.index("/")]))] = ns
            elif entry["impl"] == "nam-film":
                figures[("film", model, entry["block"])] = ns
    return figures


def our_figures(bench, core, build, min_time):
    """{key: ns} of our models in one build (same keys; ("pair", H) for the two-channel step)."""
    pattern = ("^(LstmModel/(32|64|96)/stereo(Pair)?Step/build:%d|FiLMHybridNet/[0-9x]+/stereoBlock/frames:(%s)/build:%d)$"
               % (build, "|".join(str(b) for b in FILM_BLOCKS), build))
    output = run(["taskset", "-c", str(core), bench, "--benchmark_filter=" + pattern,
                  "--benchmark_min_time=%g" % min_time, "--benchmark_format=json"])
    figures = {}
    if output is None:
        return figures
    for b in json.loads(output)["benchmarks"]:
        if b.get("error_occurred") or b.get("run_type", "iteration") != "iteration":
            continue
        assert b["time_unit"] == "ns"
        parts = b["name"].split("/")
        if parts[0] == "LstmModel":
            figures[("pair" if "Pair" in parts[2] else "lstm", int(parts[1]))] = b["cpu_time"] / 2.0
        else:
            frames = int(parts[3].split(":")[1])
            figures[("film", "film" + parts[1], frames)] = b["cpu_time"] / (2.0 * frames)
    return figures


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("anchors", help="folder of the anchor binaries")
    parser.add_argument("--bench", default="build/bench/amalgora_bench")
    parser.add_argument("--core", type=int, default=5)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--min-time", type=float, default=0.2)
    args = parser.parse_args()

    print("Load average before: %s (%d cores)" % (load_average(), os.cpu_count()), file=sys.stderr)
    ours, theirs = {}, {}
    for round_index in range(args.rounds):
        for isa, build, _ in ISAS:
            steps = [lambda: theirs.setdefault(isa, []).append(anchor_figures(args.anchors, args.core, isa)),
                     lambda: ours.setdefault(isa, []).append(our_figures(args.bench, args.core, build, args.min_time))]
            for step in steps if round_index % 2 == 0 else reversed(steps):
                step()
        print("round %d of %d done" % (round_index + 1, args.rounds), file=sys.stderr)
    print("Load average after: %s" % load_average(), file=sys.stderr)

    def median_of(rounds, key):
        values = [r[key] for r in rounds if key in r]
        return statistics.median(values) if values else None

    print("Medians of %d interleaved rounds on core %d (thread CPU time; load average at the end %s)\n"
          % (args.rounds, args.core, load_average()))
    print("| model | build | ours (ns) | ours, pair step (ns) | anchor (ns) | ours / anchor | pair / anchor |")
    print("|---|---|---|---|---|---|---|")
    keys = [("lstm", h) for h in LSTM_SIZES] + [("film", net, block) for _, net in FILM_NETS for block in FILM_BLOCKS]
    for key in keys:
        for isa, _, label in ISAS:
            mine = median_of(ours.get(isa, []), key)
            anchor = median_of(theirs.get(isa, []), key)
            pair = median_of(ours.get(isa, []), ("pair", key[1])) if key[0] == "lstm" else None
            if mine is None:
                continue
            name = ("LSTM %d, per channel-sample" % key[1] if key[0] == "lstm"
                    else "FiLMHybrid %s, block %d, per channel-frame" % (key[1][4:], key[2]))
            cell = lambda v: "%.0f" % v if v is not None else "-"
            ratio = lambda a, b: "%.2f" % (a / b) if a is not None and b else "-"
            print("| %s | %s | %s | %s | %s | %s | %s |" % (name, label, cell(mine), cell(pair), cell(anchor),
                                                           ratio(mine, anchor), ratio(pair, anchor)))


if __name__ == "__main__":
    main()
