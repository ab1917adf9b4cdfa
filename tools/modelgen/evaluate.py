#!/usr/bin/python3
"""Measures the exported resources against the reference models, with the numpy
re-implementation of the runtime (so the files themselves are measured, not the torch
models), writes golden vectors for the C++ tests, the plots and REPORT.md.

    /usr/bin/python3 tools/modelgen/evaluate.py [--jobs 4]

Every figure is taken the way the engine runs a stage with "refLevel" 1 at the
reference rate (96 kHz): engine sample x, curve-domain s = x / 1.2589254, net input
x / (norm_factor * 1.2589254), output x + net * norm_factor * 1.2589254, and for the
transformer stage the curves' normalisation for the drive applied in every mode.
"""

import argparse
import json
import math
import multiprocessing as mp
import os
import sys
import time

# One BLAS thread per process: the parallelism is ours (a few processes), not the library's.
for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)

import numpy as np  # noqa: E402

import data  # noqa: E402
import formats  # noqa: E402
import reference as ref  # noqa: E402

RES = os.path.join(ROOT, "resources")
NET_DIR = RES                  # --res: measure candidate nets from another folder
GOLDEN = os.path.join(ROOT, "tests", "data", "models")
FS = ref.REF_RATE
R = ref.REF_LEVEL_FACTOR
DRIVES = np.linspace(0.0, 1.0, 11)
THD_FLOOR_PCT = 0.001          # harmonics below -100 dB are not ordered by the check
F32 = np.float32
# The level table: steady sines at these levels (dBFS), frequencies and drives; a cell holds
# when the level is within TABLE_DB of the reference's and the THD within a factor
# TABLE_THD_FACTOR, both THDs taken as at least TABLE_THD_FLOOR_PCT (-80 dB).
TABLE_LEVELS_DB = (-18.0, 0.0)
TABLE_FREQS = (100.0, 1000.0)
TABLE_DRIVES = (0.0, 0.5, 1.0)
TABLE_DB = 0.5
TABLE_THD_FACTOR = 1.5
TABLE_THD_FLOOR_PCT = 0.01
# Low-bass rows of the level table, kept apart (key "table_low") so that the count of the
# rows above stays comparable: the cores saturate the bass hardest, and at 50 Hz and full
# drive the transformer nets strayed by up to 4 dB between -18 and 0 dBFS where the rows
# above saw nothing.
LOW_TABLE_LEVELS_DB = (-18.0, -6.0, 0.0)
LOW_TABLE_FREQS = (50.0,)


def table_cell(gain_db, ref_gain_db, thd_pct, ref_thd_pct):
    """One cell of the level table: the figures and whether they hold."""
    a, b = max(thd_pct, TABLE_THD_FLOOR_PCT), max(ref_thd_pct, TABLE_THD_FLOOR_PCT)
    return {"gain_db": gain_db, "ref_gain_db": ref_gain_db, "thd_pct": thd_pct, "ref_thd_pct": ref_thd_pct,
            "holds": bool(abs(gain_db - ref_gain_db) <= TABLE_DB and max(a / b, b / a) <= TABLE_THD_FACTOR)}
def families():
    out = []
    for stage in ref.STAGES:
        out.append((stage, "curves"))
        for h in (32, 64, 96):
            out.append((stage, "lstm%d" % h))
        for cfg in ("film8", "film16", "film24"):
            out.append((stage, cfg))
    return out


def file_of(stage, fam):
    if fam == "curves":
        return formats.CURVE_FILES[stage]
    if fam.startswith("lstm"):
        return formats.LSTM_FILES[(stage, int(fam[4:]))]
    return formats.FILM_FILES[(stage, fam)]


_curve_cache = {}


def curve_family(stage):
    if stage not in _curve_cache:
        _curve_cache[stage] = formats.CurveFamily(formats.load(os.path.join(RES, formats.CURVE_FILES[stage])))
    return _curve_cache[stage]


def stage_norm(stage, fam, c):
    """The engine's normalisation: curves for the tube in Standard mode, curves for the
    transformer in every mode."""
    if stage == "tube_R" and fam != "curves":
        return 1.0
    return curve_family(stage).normalisation(c)


class StageRunner:
    """Runs one family of one stage as the engine does (curve domain in and out)."""

    def __init__(self, stage, fam):
        self.stage, self.fam = stage, fam
        self.norm = formats.NORMS[stage]
        if fam == "curves":
            self.curves = curve_family(stage)
        else:
            doc = formats.load(os.path.join(NET_DIR, file_of(stage, fam)))
            self.doc = doc

    def stage_norm(self, c):
        return stage_norm(self.stage, self.fam, c)

    def run(self, s, conds):
        """s: [B, T] curve-domain input, conds: [B] -> [B, T] stage output (curve domain)."""
        s = np.asarray(s, np.float64)
        out = np.empty_like(s)
        scale = self.norm * R
        if self.fam == "curves":
            for b, c in enumerate(conds):
                out[b] = self.curves.table(c).lookup(s[b]) * self.stage_norm(c)
            return out
        x = (s * R).astype(F32)
        if self.fam.startswith("lstm"):
            m = formats.Lstm(self.doc, batch=len(conds))
            m.prime(np.asarray(conds, F32))
            net = m.run((x / F32(scale)).astype(F32), np.asarray(conds, F32))
            res = net.astype(np.float64) * scale
        else:
            C, L, _ = formats.FILM_CONFIGS[self.fam]
            res = np.empty_like(s)
            for b, c in enumerate(conds):
                m = formats.FiLM(self.doc, C, L)
                m.set_conditioning(c)
                for p0 in range(0, s.shape[1], 32768):
                    res[b, p0:p0 + 32768] = m.process(x[b, p0:p0 + 32768], scale, c).astype(np.float64) * scale
        y = x.astype(np.float64) + res
        norms = np.array([self.stage_norm(c) for c in conds])[:, None]
        return y / R * norms


def reference_output(stage, s, conds):
    y = ref.stage_target(stage, s, np.asarray(conds, np.float64))
    if stage != "tube_R":
        y = y * np.array([curve_family(stage).normalisation(c) for c in conds])[:, None]
    return y


def sine(freq, level, seconds, count):
    t = np.arange(int(FS * seconds)) / FS
    return np.tile(level * np.sin(2 * np.pi * freq * t), (count, 1))


def harmonics(y, freq, level, tail):
    seg = y[:, -tail:]
    n = seg.shape[1]
    t = np.arange(n) / FS
    win = np.hanning(n)
    amp = []
    for k in range(1, 11):
        ph = np.exp(-2j * np.pi * k * freq * t)
        amp.append(2 * np.abs((seg * win * ph).sum(axis=1)) / win.sum())
    amp = np.array(amp)
    gain_db = 20 * np.log10(amp[0] / level)
    thd = 100 * np.sqrt((amp[1:] ** 2).sum(axis=0)) / amp[0]
    return gain_db, thd


def monotonic(thd):
    return bool(np.all(np.diff(thd) >= -THD_FLOOR_PCT))


def heldout_rows(y, yref, vx, vc, skip):
    """Per held-out row: the error and the reference's colour (reference - input), each
    relative to the reference's energy on that row (dB), with the row's drive and input level.
    The residual ESR weighs rows by their colour, so a quiet row, which carries next to none of
    it, can be lost without moving that figure."""
    sig = (yref[:, skip:] ** 2).sum(axis=1)
    err = ((y - yref)[:, skip:] ** 2).sum(axis=1)
    colour = ((yref - vx)[:, skip:] ** 2).sum(axis=1)
    return {"row_err_db": (10 * np.log10(err / sig)).tolist(), "row_colour_db": (10 * np.log10(colour / sig)).tolist(),
            "row_drive": np.asarray(vc, np.float64).reshape(len(vx), -1)[:, 0].tolist(),
            "row_rms_db": (10 * np.log10((vx[:, skip:] ** 2).mean(axis=1))).tolist()}


def heldout_figures(r, vx, vc, skip=4096):
    """ESR of the full output and of the residual on a held-out set, and its rows."""
    yref = reference_output(r.stage, vx, vc)
    y = r.run(vx, vc)
    err = ((y - yref)[:, skip:] ** 2).sum()
    out = {"esr_full": float(err / (yref[:, skip:] ** 2).sum()),
           "esr_residual": float(err / ((yref - vx)[:, skip:] ** 2).sum())}
    out.update(heldout_rows(y, yref, vx, vc, skip))
    return out


def stage_mix(drive):
    """The engine's crossfade from the dry signal to a tone stage's output over the drive."""
    return 0.99 * drive * drive + 0.01


def plugin_level_db(level_db):
    """The level in the table's curve-domain dBFS of a sine at level_db dBFS at the engine's
    input: the curve domain lies REF_LEVEL_FACTOR below the engine."""
    return 20.0 * math.log10(10 ** (level_db / 20.0) / ref.REF_LEVEL_FACTOR / ref.LEVEL_18DBFS) - 18.0


def level_table(r, levels_db, freqs, plugin=False):
    """Cells of the level table at these levels and frequencies over TABLE_DRIVES, each
    against the reference at the same level.  plugin: the table as the plug-in plays it
    (plugin_table.py measures it through the built bundle): the levels at the engine's
    input, and the stage, net and reference alike, in the engine's crossfade with the dry
    signal."""
    mix = np.array([stage_mix(c) for c in TABLE_DRIVES])[:, None]
    cells = []
    for level_db in levels_db:
        level = ref.LEVEL_18DBFS * 10 ** (((plugin_level_db(level_db) if plugin else level_db) + 18.0) / 20.0)
        for freq in freqs:
            s = sine(freq, level, 0.2, len(TABLE_DRIVES))
            y, yr = r.run(s, TABLE_DRIVES), reference_output(r.stage, s, TABLE_DRIVES)
            if plugin:
                y, yr = (1.0 - mix) * s + mix * y, (1.0 - mix) * s + mix * yr
            g, thd = harmonics(y, freq, level, int(FS * 0.1))
            gr, thdr = harmonics(yr, freq, level, int(FS * 0.1))
            for k, c in enumerate(TABLE_DRIVES):
                cell = table_cell(float(g[k]), float(gr[k]), float(thd[k]), float(thdr[k]))
                cell.update({"level_db": level_db, "freq": freq, "drive": c})
                cells.append(cell)
    return cells


# The tables of the figures: (key, levels, frequencies, whether as the plug-in plays them).
TABLES = (("table", TABLE_LEVELS_DB, TABLE_FREQS, False),
          ("table_low", LOW_TABLE_LEVELS_DB, LOW_TABLE_FREQS, False),
          ("plugin_table", TABLE_LEVELS_DB, TABLE_FREQS, True),
          ("plugin_table_low", LOW_TABLE_LEVELS_DB, LOW_TABLE_FREQS, True))


def measure_tables(job):
    """Some of the TABLES alone of one file (for figures measured before they existed)."""
    stage, fam, keys = job
    r = StageRunner(stage, fam)
    return {key: level_table(r, levels, freqs, plugin) for key, levels, freqs, plugin in TABLES if key in keys}


def add_tables(path, jobs, keys):
    """Measures these TABLES of every file in a figures list and writes it back."""
    with open(path) as f:
        results = json.load(f)
    with mp.get_context("fork").Pool(jobs) as pool:
        tables = pool.map(measure_tables, [(r["stage"], r["family"], keys) for r in results], chunksize=1)
    for r, measured in zip(results, tables):
        r.update(measured)
    formats.write_atomic(path, json.dumps(results, indent=1))


def measure(job):
    stage, fam = job
    t0 = time.time()
    r = StageRunner(stage, fam)
    out = {"stage": stage, "family": fam, "file": file_of(stage, fam)}
    # Held-out material: the validation set, on which training chose its checkpoints (and
    # compare.py its candidates), at the top level; the test set, which nothing chose by,
    # under "test".
    out.update(heldout_figures(r, *data.heldout_set(stage, "validation")))
    out["test"] = heldout_figures(r, *data.heldout_set(stage, "test"))
    # Gain and harmonic distortion at -18 dBFS.
    for freq in (1000.0, 100.0):
        s = sine(freq, ref.LEVEL_18DBFS, 0.2, len(DRIVES))
        g, thd = harmonics(r.run(s, DRIVES), freq, ref.LEVEL_18DBFS, int(FS * 0.1))
        gr, thdr = harmonics(reference_output(stage, s, DRIVES), freq, ref.LEVEL_18DBFS, int(FS * 0.1))
        key = "%dHz" % freq
        out["gain_db_" + key] = g.tolist()
        out["thd_pct_" + key] = thd.tolist()
        out["ref_thd_pct_" + key] = thdr.tolist()
        out["ref_gain_db_" + key] = gr.tolist()
        out["thd_monotonic_" + key] = monotonic(thd)
    for key, levels, freqs, plugin in TABLES:
        out[key] = level_table(r, levels, freqs, plugin)
    # Silence (steady state after priming or after the receptive field).
    conds = np.linspace(0, 1, 5)
    ys = r.run(np.zeros((5, 8192)), conds)
    out["silence_max"] = float(np.abs(ys[:, 4096:]).max() * R)
    # 10 s of +6 dBFS noise (uniform, peak 2.0 at the engine's input).
    if fam != "curves":
        rng = np.random.default_rng(99)
        conds = np.array([0.0, 0.5, 1.0])
        x = rng.uniform(-2.0, 2.0, (3, int(FS * 10)))
        yn = r.run(x / R, conds) * R
        out["noise_finite"] = bool(np.isfinite(yn).all())
        out["noise_max_abs"] = float(np.abs(yn).max())
        out["noise_max_residual_ratio"] = float(np.abs(yn / np.array([r.stage_norm(c) for c in conds])[:, None]
                                                       - x).max() / 2.0)
    out["seconds"] = time.time() - t0
    print(time.strftime("%H:%M:%S"), stage, fam, "ESR %.2e / residual %.2e, test %.2e" % (
          out["esr_full"], out["esr_residual"], out["test"]["esr_residual"]),
          "%.0fs" % out["seconds"], flush=True)
    return out


# ---------------------------------------------------------------- golden vectors

def golden_signal(n, seed):
    rng = np.random.default_rng(seed)
    t = np.arange(n) / FS
    x = 0.5 * np.sin(2 * np.pi * 220 * t) * np.linspace(0.2, 1.2, n) + 0.1 * rng.standard_normal(n)
    x[n // 3:n // 3 + 40] = 0.0
    return x.astype(F32)


def write_golden():
    os.makedirs(GOLDEN, exist_ok=True)
    cases = []
    for h in (32, 64, 96):
        for stage, cond in (("tube_R", 0.73), ("trans_B", 0.31)):
            f = formats.LSTM_FILES[(stage, h)]
            m = formats.Lstm(formats.load(os.path.join(RES, f)))
            u = golden_signal(256, h)
            fresh = m.run(u, cond)
            m.prime(cond)
            primed = m.run(u, cond)
            cases.append({"family": "lstm%d" % h, "file": f, "conditioning": cond, "input": u,
                          "output_after_reset": fresh, "output_after_priming": primed})
    f = "default_model.json"
    m = formats.Lstm(formats.load(os.path.join(RES, f)))
    u = golden_signal(256, 5)
    cases.append({"family": "lstm32_single_input", "file": f, "conditioning": 0.0, "input": u,
                  "output_after_reset": m.run(u, 0.0)})
    for cfg in ("film8", "film16", "film24"):
        C, L, _ = formats.FILM_CONFIGS[cfg]
        for stage, cond in (("tube_R", 0.62), ("trans_A", 0.9)):
            f = formats.FILM_FILES[(stage, cfg)]
            m = formats.FiLM(formats.load(os.path.join(RES, f)), C, L)
            x = golden_signal(768, C + L)
            scale = F32(formats.NORMS[stage] * R)
            blocks = [200, 1, 311, 256]
            m.set_conditioning(cond)
            outs, pos = [], 0
            for b in blocks:
                outs.append(m.process(x[pos:pos + b], scale, cond))
                pos += b
            cases.append({"family": cfg, "file": f, "conditioning": cond, "input_scale": float(scale),
                          "blocks": blocks, "input": x, "output": np.concatenate(outs)})
    curves = []
    for stage in ("tube_R", "trans_B"):
        fam = curve_family(stage)
        xs = np.concatenate([np.linspace(-1.5, 1.5, 61), [-3.0, 0.0, 0.12589, -0.12589]]).astype(F32)
        for g in (0.05, 0.5, 0.55, 1.0):
            tab = fam.table(g)
            a = golden_signal(64, 77).astype(np.float64) * 2.2
            b = np.concatenate([[0.0], a[:-1]])
            curves.append({"family": "curves", "file": formats.CURVE_FILES[stage], "gain": g,
                           "normalisation": fam.normalisation(g), "x": xs, "lookup": tab.lookup(xs),
                           "adaa_current": a.astype(F32), "adaa_previous": b.astype(F32),
                           "adaa": np.array([tab.adaa(F32(p), F32(q)) for p, q in zip(a.astype(F32), b.astype(F32))])})
    for name, items in (("lstm", [c for c in cases if c["family"].startswith("lstm")]),
                        ("film", [c for c in cases if c["family"].startswith("film")]), ("curves", curves)):
        doc = {"cases": [{k: (formats.f32_array(v) if isinstance(v, np.ndarray) else v) for k, v in c.items()}
                         for c in items]}
        formats.write_atomic(os.path.join(GOLDEN, "golden_%s.json" % name), formats.dumps(doc))


def main(argv=None):
    global NET_DIR
    ap = argparse.ArgumentParser()
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--only", nargs="*")
    ap.add_argument("--report-only", action="store_true",
                    help="rewrite the golden vectors, REPORT.md and the plots from figures.json (after compare.py "
                    "--copy)")
    ap.add_argument("--res", help="measure the nets in this folder (candidates) and write only the figures")
    ap.add_argument("--figures", help="where the figures of --res go (default: DIR/figures.json)")
    ap.add_argument("--add-low-rows", action="store_true",
                    help="measure only the level table's low-bass rows of the files in the figures (the committed "
                    "ones, or with --res those of DIR) and add them to the figures")
    ap.add_argument("--add-plugin-rows", action="store_true",
                    help="the same for the level table and its low-bass rows as the plug-in plays them")
    args = ap.parse_args(argv)
    import report_writer
    outdir = os.path.join(HERE, "report")
    if args.res:
        NET_DIR = os.path.abspath(args.res)
    if args.add_low_rows or args.add_plugin_rows:
        keys = (["table_low"] if args.add_low_rows else []) + (["plugin_table", "plugin_table_low"]
                                                               if args.add_plugin_rows else [])
        add_tables(args.figures or os.path.join(NET_DIR if args.res else outdir, "figures.json"), args.jobs, keys)
        return
    if args.report_only:
        with open(os.path.join(outdir, "figures.json")) as f:
            results = json.load(f)
        write_golden()
        report_writer.plots(results, outdir)
        report_writer.write_report(results, os.path.join(outdir, "REPORT.md"))
        return
    jobs = families()
    if args.res:
        jobs = [j for j in jobs if j[1] != "curves" and os.path.exists(os.path.join(NET_DIR, file_of(*j)))]
    elif not args.only:
        write_golden()
        print("golden vectors written", flush=True)
    if args.only:
        jobs = [j for j in jobs if "%s/%s" % j in args.only or j[1] in args.only]
    with mp.get_context("fork").Pool(args.jobs) as pool:
        results = pool.map(measure, jobs, chunksize=1)
    if args.res:
        formats.write_atomic(args.figures or os.path.join(NET_DIR, "figures.json"), json.dumps(results, indent=1))
        return
    os.makedirs(outdir, exist_ok=True)
    formats.write_atomic(os.path.join(outdir, "figures.json"), json.dumps(results, indent=1))
    if not args.only:
        report_writer.plots(results, outdir)
        report_writer.write_report(results, os.path.join(outdir, "REPORT.md"))
    print("report written", flush=True)


if __name__ == "__main__":
    main()
