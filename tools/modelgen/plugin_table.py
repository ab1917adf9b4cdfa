#!/usr/bin/python3
"""The level table of the tone stages measured through the built plug-in, per model mode.

    /usr/bin/python3 tools/modelgen/plugin_table.py [--host H] [--bundle B] [--out DIR] [--jobs N]

For each stage (tube, transformer A, transformer B) only that stage is on; expansion,
hysteresis, clipper, filters, shelves and the delay modulation are off, so that what
stands between input and output is the stage as a user hears it in each mode (with the
oversampling at 2x: the stage runs at 96 kHz, the references' rate).  Steady sines at -18
and 0 dBFS, 100 Hz and 1 kHz, drives 0 / 50 / 100 % are rendered with `amalgora-host`; the
level change is the fundamental of the render against the same render with the stage
bypassed, the THD that of harmonics 2 to 10, and both are checked against the stage's
reference model on the same samples, in the engine's crossfade from the dry signal (1 %
of the stage at zero drive, all of it at full drive) (evaluate.table_cell: level within 0.5 dB, THD within
a factor 1.5).  The level table's low-bass rows (50 Hz at -18, -6 and 0 dBFS) follow in
tables of their own.  Writes one Markdown table per stage into report/PLUGIN_TABLE.md (--report)
and the figures as JSON into the output folder.
Not part of CI: it needs the built bundle and takes a few minutes.
"""

import argparse
import json
import os
import struct
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)

import numpy as np  # noqa: E402

import evaluate  # noqa: E402
import reference as ref  # noqa: E402

RATE = 48000
SECONDS = 1.5
SKIP_SECONDS = 0.5             # the switch mute after preparation and the nets' settling
MODES = ("Standard", "Hybrid-", "Hybrid", "Hybrid+", "Professional", "Professional+", "Extreme")
# Everything but the tone stage under test off, oversampling 2x.
NEUTRAL = ["expansionBypass=@1", "hysteresisBypass=@1", "clipBypass=@1", "hpfBypass=@1", "lpfBypass=@1",
           "amplitudeLfo=0", "hysteresisBloom=0", "oversample=2x", "dryWet=100", "inputTrim=0", "outputTrim=0"]
STAGES = {
    "tube_R": ["tubeBypass=@0", "transBypass=@1"],
    "trans_A": ["tubeBypass=@1", "transBypass=@0", "transPattern=@0"],
    "trans_B": ["tubeBypass=@1", "transBypass=@0", "transPattern=@1"],
}
DRIVE_PARAMETER = {"tube_R": "tubeDrive", "trans_A": "transTolerance", "trans_B": "transTolerance"}


def read_float_wav(path):
    """Left channel of a 32-bit float WAV as JUCE writes it."""
    with open(path, "rb") as f:
        data = f.read()
    position, channels, samples = 12, None, None
    while position + 8 <= len(data):
        chunk, size = data[position:position + 4], struct.unpack("<I", data[position + 4:position + 8])[0]
        body = data[position + 8:position + 8 + size]
        if chunk == b"fmt ":
            channels = struct.unpack("<H", body[2:4])[0]
        elif chunk == b"data":
            samples = np.frombuffer(body, dtype="<f4")
        position += 8 + size + (size & 1)
    if channels is None or samples is None:
        raise ValueError("%s: not a float WAV file" % path)
    return samples.reshape(-1, channels)[:, 0].astype(np.float64)


def harmonics(x, freq):
    """Fundamental amplitude and THD (%) of the steady part of x, by a Hann-windowed
    projection on each harmonic (the sine's frequency is exact: no modulation runs)."""
    seg = x[int(SKIP_SECONDS * RATE):]
    t = np.arange(len(seg)) / RATE
    win = np.hanning(len(seg))
    amp = np.array([2 * np.abs((seg * win * np.exp(-2j * np.pi * k * freq * t)).sum()) / win.sum()
                    for k in range(1, 11)])
    return amp[0], 100 * np.sqrt((amp[1:] ** 2).sum()) / amp[0]


def render(host, bundle, out, name, freq, level_db, sets, reuse=False):
    path = os.path.join(out, name + ".wav")
    if reuse and os.path.exists(path):
        return read_float_wav(path)
    cmd = [host, "render", bundle, "--signal", "sine:%g:%g" % (freq, level_db), "--length", str(SECONDS),
           "--rate", str(RATE), "--channels", "1to2", "--out", path]
    for s in sets:
        cmd += ["--set", s]
    result = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        sys.exit("render failed (%s):\n%s" % (" ".join(cmd), result.stderr))
    return read_float_wav(path)


def reference_cell(stage, amp_in, freq, drive):
    """Level change (dB) and THD (%) of the stage's reference, in the engine's crossfade
    with the dry signal, for a sine of amplitude amp_in at the engine ("refLevel" 1: curve
    domain = engine / 1.2589)."""
    s = evaluate.sine(freq, amp_in / ref.REF_LEVEL_FACTOR, 0.2, 1)
    m = evaluate.stage_mix(drive)
    y = (1.0 - m) * s + m * evaluate.reference_output(stage, s, [drive])
    gain, thd = evaluate.harmonics(y, freq, amp_in / ref.REF_LEVEL_FACTOR, int(evaluate.FS * 0.1))
    return float(gain[0]), float(thd[0])


# The rows of each table: the level table's, and its low-bass rows, reported apart so that
# the count of the first stays comparable.
ROWS = (("table", evaluate.TABLE_LEVELS_DB, evaluate.TABLE_FREQS),
        ("table_low", evaluate.LOW_TABLE_LEVELS_DB, evaluate.LOW_TABLE_FREQS))


def points():
    return [(rows, level_db, freq) for rows, levels, freqs in ROWS for level_db in levels for freq in freqs]


def measure(host, bundle, out, jobs, reuse=False):
    work = []
    for stage, stage_sets in STAGES.items():
        for _, level_db, freq in points():
            base = "%s_%+g_%g" % (stage, level_db, freq)
            work.append((base + "_off", freq, level_db, NEUTRAL + [s.replace("@0", "@1") if s.startswith(
                ("tubeBypass", "transBypass")) else s for s in stage_sets]))
            for mode in MODES:
                for drive in evaluate.TABLE_DRIVES:
                    work.append(("%s_%s_%g" % (base, mode, drive), freq, level_db, NEUTRAL + stage_sets + [
                        "modelMode=" + mode, "%s=%g" % (DRIVE_PARAMETER[stage], 100 * drive)]))
    with ThreadPoolExecutor(jobs) as pool:
        renders = dict(zip([w[0] for w in work], pool.map(lambda w: render(host, bundle, out, *w, reuse=reuse), work)))
    results = []
    for stage in STAGES:
        for rows, level_db, freq in points():
            base = "%s_%+g_%g" % (stage, level_db, freq)
            amp_in, thd_in = harmonics(renders[base + "_off"], freq)
            refs = {d: reference_cell(stage, amp_in, freq, d) for d in evaluate.TABLE_DRIVES}
            for mode in MODES:
                for drive in evaluate.TABLE_DRIVES:
                    amp, thd = harmonics(renders["%s_%s_%g" % (base, mode, drive)], freq)
                    cell = evaluate.table_cell(float(20 * np.log10(amp / amp_in)), refs[drive][0], float(thd),
                                               refs[drive][1])
                    cell.update({"stage": stage, "mode": mode, "level_db": level_db, "freq": freq,
                                 "drive": drive, "thd_pct_bypassed": float(thd_in), "rows": rows})
                    results.append(cell)
    return results


def tables(results):
    lines = ["# Level table through the plug-in\n",
             "Rendered by `tools/modelgen/plugin_table.py` with `amalgora-host` at %d Hz, oversampling 2x, each tone "
             "stage alone (expansion, hysteresis, clipper, filters, shelves and the delay modulation off); host "
             "levels in dBFS (peak). Cells: level change of the fundamental against the render with the stage "
             "bypassed, minus the reference's (in the engine's crossfade with the dry signal) (dB) / THD (%%, harmonics 2 to 10); `x`: level more than %.1f dB off "
             "or THD off by more than a factor %.1f (both taken as at least %.2f %%)." % (
                 RATE, evaluate.TABLE_DB, evaluate.TABLE_THD_FACTOR, evaluate.TABLE_THD_FLOOR_PCT)]
    add = lines.append
    for key, _, _ in ROWS:
        # Figures written before the low-bass rows existed hold the first table's cells only.
        part = [r for r in results if r.get("rows", "table") == key]
        if not part:
            continue
        if key == "table_low":
            add("\n## Low bass\n")
            add("The same cells at %s dBFS, %s Hz, apart from the tables above so that their count stays comparable "
                "with earlier reports: the cores saturate the bass hardest. Cells that hold: %s." % (
                    " / ".join("%+g" % v for v in evaluate.LOW_TABLE_LEVELS_DB),
                    " / ".join("%g" % v for v in evaluate.LOW_TABLE_FREQS),
                    "; ".join("%s %d/%d" % (mode, sum(r["holds"] for r in part if r["mode"] == mode),
                                            sum(1 for r in part if r["mode"] == mode)) for mode in MODES)))
        for stage in STAGES:
            rows = [r for r in part if r["stage"] == stage]
            cols = [(r["level_db"], r["freq"], r["drive"]) for r in rows if r["mode"] == MODES[0]]
            add("\n**%s**\n" % stage)
            add("| mode | holds | " + " | ".join("%+g dBFS %g Hz d%g" % c for c in cols) + " |")
            add("|---|---|" + "---|" * len(cols))
            first = [r for r in rows if r["mode"] == MODES[0]]
            add("| reference | | " + " | ".join("%+.2f / %.3g" % (r["ref_gain_db"], r["ref_thd_pct"])
                                                for r in first) + " |")
            for mode in MODES:
                cells = [r for r in rows if r["mode"] == mode]
                add("| %s | %d/%d | " % (mode, sum(c["holds"] for c in cells), len(cells)) + " | ".join(
                    "%+.2f / %.3g%s" % (c["gain_db"] - c["ref_gain_db"], c["thd_pct"], "" if c["holds"] else " x")
                    for c in cells) + " |")
    return lines


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--host", default=os.path.join(ROOT, "build", "tools", "host", "amalgora-host"))
    ap.add_argument("--bundle", default=os.path.join(ROOT, "build", "Amalgora_artefacts", "Release", "VST3",
                                                     "VRX-707 Amalgora.vst3"))
    ap.add_argument("--out", default=os.path.join(ROOT, "out", "plugin_table"))
    ap.add_argument("--jobs", type=int, default=2, help="renders at once")
    ap.add_argument("--report", default=os.path.join(HERE, "report", "PLUGIN_TABLE.md"))
    ap.add_argument("--from-json", action="store_true", help="write the tables from the output folder's figures")
    ap.add_argument("--reuse", action="store_true", help="measure the renders already in the output folder")
    args = ap.parse_args(argv)
    if not os.access(args.host, os.X_OK):
        sys.exit("no host at %s (build the amalgora-host target, or pass --host)" % args.host)
    if not os.path.isdir(args.bundle):
        sys.exit("no bundle at %s (build Amalgora_VST3, or pass --bundle)" % args.bundle)
    os.makedirs(args.out, exist_ok=True)
    figures = os.path.join(args.out, "plugin_table.json")
    if args.from_json:
        with open(figures) as f:
            results = json.load(f)
    else:
        results = measure(args.host, args.bundle, args.out, args.jobs, args.reuse)
        with open(figures, "w") as f:
            json.dump(results, f, indent=1)
    text = "\n".join(tables(results)) + "\n"
    with open(args.report, "w") as f:
        f.write(text)
    print(text)


if __name__ == "__main__":
    main()
