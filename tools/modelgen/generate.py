#!/usr/bin/python3
"""Regenerates every tone-model resource from fixed seeds.

    /usr/bin/python3 tools/modelgen/generate.py [--jobs N] [--quick] [--only NAME...] [--deadline HH:MM]
    /usr/bin/python3 tools/modelgen/generate.py --finetune MINUTES [--only NAME...] [--out DIR]

Steps: static resources (curves, expansion table, filter and clipper constants), training
data from the reference models, training of the 18 stage nets and the fallback LSTM
(one checkpoint per model under tools/modelgen/work/, so an interrupted run resumes
where it stopped), export of each model into resources/ as soon as it is trained
(written to a temporary file and renamed), golden vectors for the C++ tests, and the
evaluation report.  Progress goes to standard output; run it with nohup for a full run.
--quick trains every model briefly (minutes) into a separate work folder.  --finetune
continues the best (--finetune-last: the last) state of every stage net of --finetune-from
for the given minutes each, with a lower learning rate and the silence terms growing over
the first 40 %, and exports into --out.
"""

import argparse
import calendar
import json
import multiprocessing as mp
import os
import subprocess
import sys
import time

# One BLAS thread per process: the parallelism is ours (a few processes), not the library's.
for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)

import numpy as np  # noqa: E402

import compare  # noqa: E402
import formats  # noqa: E402
import reference as ref  # noqa: E402

RESOURCES = os.path.join(ROOT, "resources")
GOLDEN = os.path.join(ROOT, "tests", "data", "models")

TRAIN_SEGMENTS = 384
SEGMENT_LENGTH = 16384
# Sequence training of the FiLMHybrid nets starts from a static fit that is already good,
# so it takes smaller steps; its short crops often hold only near-silence, whose per-crop
# ESR would otherwise outweigh the loud material.
FILM_LR = 2e-4
FILM_ROW_WEIGHT = 0.003
LOW_WEIGHT = 0.1            # steady low-level sines (train.LOW_*), stage nets only
MONO_WEIGHT = 0.1           # falls of THD with rising drive (train.MONO_*), stage nets only
# Transformer LSTMs start with half their units as leaky integrators (time constants 20 to
# 2000 samples; the cores' flux follows a one-pole low-pass at 90 or 150 Hz, about 100 to
# 170 samples) and a faster-learning conditioning input (train.LstmNet), without the static
# pre-training: the cores' 1 kHz relation is nearly linear, and a net fitted to it started
# sequence training at a residual ESR of 1.0 anyway.
TRANS_LSTM = {"memory": (0.5, 20.0, 2000.0), "cond_scale": 10.0, "pretrain_steps": 0}
# Fine-tuning: smaller steps than the first run, validated more often (its runs are short).
FINETUNE_LR = {"lstm": (2e-4, 2e-5), "film": (1e-4, 1e-5)}


def table_mono(minutes, lr, low_weight="0.5", table="0.3", harm=None, mono="10", gain_levels=None,
               silent_boost=None, gain="1"):
    """A fine-tune with the level table (unless table is None), falling-THD and gain terms on the
    silenced head."""
    low = ["--low-weight", low_weight] if low_weight else []
    tab = ["--table-weight", table] if table else []
    more = ["--harm-weight", harm] if harm else []
    more += ["--gain-levels"] + list(gain_levels) if gain_levels else []
    more += ["--silent-boost", silent_boost] if silent_boost else []
    return ["--finetune", str(minutes), "--finetune-lr", lr] + low + [
        "--low-eps", "1e-4", "--mono-weight", mono] + tab + ["--gain-weight", gain] + more


# A fine-tune's extra terms: the level table's low-bass rows and the falling-THD check's own term.
LOW_CHECK = ["--table-low", "--check-fall-weight", "1"]
# The export's silence correction at half the checks' limit (the stricter default undid the
# tube's 8-channel net's fit).
LOOSE_SILENCE = ["--silence-limit", "1e-4"]

# The chain of runs behind each committed net (report_writer.PROVENANCE says the same in
# words): a list of steps, each continuing from the one before.  A step "widen:NAME" (or
# "narrow:NAME", from a wider net) trains NAME by the steps before it and starts the steps
# after it (the next such step's net, or the file's) from NAME's best state.  Time budgets
# in minutes, so a rerun makes a comparable set, not the same bytes.
STEPS = {
    "full": [],
    "ft85": ["--finetune", "85"],
    "mono1": ["--finetune", "24", "--mono-weight", "1.0"],
    "p1": ["--budget", "27", "--low-weight", "0", "--mono-weight", "0"],
    "nolow": ["--finetune", "100", "--low-weight", "0", "--mono-weight", "3"],
    "mono3": ["--finetune", "100", "--mono-weight", "3"],
    "ft100": ["--finetune", "100"],
    "nolow43": ["--finetune", "43", "--low-weight", "0", "--mono-weight", "3", "--finetune-lr", "3e-4"],
    "floor31": ["--finetune", "31", "--finetune-last", "--low-eps", "1e-4", "--mono-weight", "3"],
    "both57": ["--finetune", "57"],
    "floor23": ["--finetune", "23", "--low-eps", "1e-4", "--mono-weight", "3"],
    "floor100": ["--finetune", "100", "--low-eps", "1e-4", "--mono-weight", "3"],
    "table": ["--budget", "86", "--low-eps", "1e-4", "--mono-weight", "3", "--table-weight", "0.3"],
    "start": ["--finetune", "0.01", "--memory-start"],
    "export": ["--finetune", "0.01", "--finetune-last"],
    "table85": ["--finetune", "85", "--low-eps", "1e-4", "--mono-weight", "3", "--table-weight", "0.3"],
    "tablegain42": ["--finetune", "42", "--low-eps", "1e-4", "--mono-weight", "3", "--table-weight", "0.3",
                    "--gain-weight", "1"],
    "tablegain60": ["--finetune", "60", "--finetune-lr", "1e-4", "--low-eps", "1e-4", "--mono-weight", "3",
                    "--table-weight", "0.3", "--gain-weight", "1"],
    "tablemono28": table_mono(28, "5e-5", low_weight=None),
    "tablemono17": table_mono(17, "3e-5"),
    "tablemono100": table_mono(100, "5e-5"),
    "tablemono50": table_mono(50, "5e-5"),
    "tablemono85s": table_mono(85, "3e-5"),
    "tablemono75": table_mono(75, "5e-5"),
    "tablemono75s": table_mono(75, "3e-5"),
    "tablemono90lr15": table_mono(90, "1.5e-5"),
    "tablemono65lr3": table_mono(65, "3e-5"),
    "tablemono65lr2": table_mono(65, "2e-5"),
    "tablemono75lr2": table_mono(75, "2e-5"),
    "tablemono75lr15": table_mono(75, "1.5e-5"),
    "tablemono75lr1": table_mono(75, "1e-5"),
    "tablemono95lr1": table_mono(95, "1e-5"),
    "tableharm88lr1": table_mono(88, "1e-5", harm="0.1"),
    "table01harm85lr1": table_mono(85, "1e-5", table="0.1", harm="0.1"),
    "table01harm80mono3lr1": table_mono(80, "1e-5", table="0.1", harm="0.1", mono="3"),
    "tablelow75lr2": table_mono(75, "2e-5") + ["--table-low"],
    "tablelow80lr2": table_mono(80, "2e-5") + ["--table-low"],
    "tablelow83lr2": table_mono(83, "2e-5") + ["--table-low"],
    "tablelow83lr1": table_mono(83, "1e-5") + ["--table-low"],
    "tablelowcheck83lr2": table_mono(83, "2e-5") + LOW_CHECK,
    "tablelowcheck41lr2": table_mono(41, "2e-5") + LOW_CHECK,
    "table1lowcheck85lr2": table_mono(85, "2e-5", table="1.0") + LOW_CHECK,
    "table1lowcheck80lr2": table_mono(80, "2e-5", table="1.0") + LOW_CHECK,
    "table1lowcheck82lr3": table_mono(82, "3e-5", table="1.0") + LOW_CHECK,
    "table1lowcheck80lr1": table_mono(80, "1e-5", table="1.0") + LOW_CHECK,
    "table3lowcheck65lr05": table_mono(65, "5e-6", table="3.0") + LOW_CHECK,
    "table1lowcheck65lr1": table_mono(65, "1e-5", table="1.0") + LOW_CHECK,
    "table3lowcheck60lr05": table_mono(60, "5e-6", table="3.0") + LOW_CHECK,
    "table3lowcheck95lr05": table_mono(95, "5e-6", table="3.0") + LOW_CHECK,
    "table3lowcheck45lr05": table_mono(45, "5e-6", table="3.0") + LOW_CHECK,
    # A fresh run that keeps its static pre-training, and fine-tunes from it, at the looser silence limit.
    "static6000": ["--budget", "0.01", "--pretrain-steps", "6000"] + LOOSE_SILENCE,
    # A transformer LSTM built from a fit on the core's flux, exported as built.
    "flux8000": ["--budget", "0.01", "--flux-start", "8000"],
    "table1lowcheck60lr3loose": table_mono(60, "3e-5", table="1.0") + LOW_CHECK + LOOSE_SILENCE,
    "table1lowcheck85lr1loose": table_mono(85, "1e-5", table="1.0") + LOW_CHECK + LOOSE_SILENCE,
    "table1lowcheck53lr2": table_mono(53, "2e-5", table="1.0") + LOW_CHECK,
    "table40": ["--finetune", "40", "--low-eps", "1e-4", "--mono-weight", "3", "--table-weight", "0.3",
                "--gain-weight", "1"],
}
TRANS_A32 = ["p1", "both57", "nolow", "floor23"]
TRANS_A8 = ["full", "ft85", "nolow43", "floor31", "table40", "tablemono28", "tablemono17", "tablemono100"]
TRANS_A16 = TRANS_A8 + ["widen:film_trans_A_10L8ch", "start", "tablemono65lr2", "tablemono75lr15", "tablelow80lr2"]
TRANS_B8 = ["full", "ft85", "table40", "tablemono50", "tablemono85s", "tablemono75s", "tablemono90lr15"]
RECIPE = {
    "default_model.json": ["full"],
    "model_tube_R_lstm_sd.json": ["full", "table85", "tablegain42", "tablegain60", "table01harm80mono3lr1"],
    "model_tube_R_lstm_sd_96.json": ["full", "table85", "tablegain42", "tablegain60", "widen:model_tube_R_lstm_sd",
                                     "start"],
    "film_tube_R.json": ["table", "table3lowcheck60lr05"],
    "film_tube_R_plus.json": ["table", "widen:film_tube_R", "start", "tablemono65lr2", "tablemono75lr15",
                              "table1lowcheck65lr1", "table3lowcheck95lr05", "table3lowcheck45lr05"],
    "film_trans_B_10L8ch.json": TRANS_B8 + ["tablemono95lr1", "table01harm85lr1", "tablelowcheck41lr2",
                                             "table1lowcheck85lr2", "table1lowcheck80lr2", "table1lowcheck82lr3",
                                             "export"],
    "film_trans_A.json": TRANS_A16,
    "film_trans_B.json": TRANS_B8 + ["widen:film_trans_B_10L8ch", "start", "tablemono65lr2", "tablemono75lr15",
                                     "tablemono75lr1", "tableharm88lr1", "tablelow83lr2", "tablelow83lr1",
                                     "table1lowcheck85lr2", "table1lowcheck80lr1", "table3lowcheck65lr05"],
    "model_trans_A_lstm_sd.json": ["flux8000"],
    "model_tube_R_lstm_sd_64.json": ["full", "table85", "tablegain42", "tablegain60", "widen:model_tube_R_lstm_sd",
                                     "start"],
    "model_trans_B_lstm_sd.json": ["p1", "nolow", "tablelowcheck83lr2"],
    "film_trans_A_plus.json": TRANS_A16 + ["widen:film_trans_A", "start"],
    "film_trans_B_plus.json": ["full", "ft85", "mono1", "ft100", "mono3", "tablemono75", "tablemono65lr3",
                               "tablemono75lr2", "tablemono75lr15", "tablemono75lr1",
                               "table1lowcheck53lr2"],
    "film_trans_A_10L8ch.json": TRANS_A8 + ["tablelow75lr2"],
    "model_trans_A_lstm_sd_64.json": TRANS_A32 + ["widen:model_trans_A_lstm_sd", "floor100"],
    "model_trans_A_lstm_sd_96.json": TRANS_A32 + ["widen:model_trans_A_lstm_sd", "floor100"],
    "model_trans_B_lstm_sd_64.json": ["flux8000"],
    "model_trans_B_lstm_sd_96.json": ["p1", "nolow", "widen:model_trans_B_lstm_sd", "floor100"],
    "film_tube_R_10L8ch.json": ["static6000", "table1lowcheck60lr3loose", "table1lowcheck85lr1loose"],
}


def recipe_runs(files):
    """The generate.py runs that rebuild files by RECIPE, in an order that runs every step
    after the one it continues from: (work folder, net names, arguments).  Steps shared by
    several files run once, for all of their nets."""
    runs = {}
    for f in files:
        chain, name = RECIPE[f], f[:-5]
        resizes = [i for i, step in enumerate(chain) if resize_source(step)]
        folder = os.path.join(HERE, "work", "recipe")
        for i, step in enumerate(chain):
            if i in resizes:
                continue
            args = list(STEPS[step])
            # Before a resizing the chain trains its source (which may itself be resized).
            net = next((resize_source(chain[w]) for w in resizes if w > i), name)
            if i - 1 in resizes:
                args += ["--widen-from", os.path.join(folder, resize_source(chain[i - 1]) + ".pt")]
            elif i > 0:
                args += ["--finetune-from", folder]
            folder = os.path.join(folder, step)
            runs.setdefault(folder, (folder, set(), args))[1].add(net)
    return sorted(runs.values(), key=lambda r: r[0].count(os.sep))


def resize_source(step):
    """The net a "widen:NAME" or "narrow:NAME" step starts the next net from, else None."""
    kind, _, net = step.partition(":")
    return net if kind in ("widen", "narrow") and net else None


def run_recipe(files, out):
    for folder, names, args in recipe_runs(files):
        cmd = [sys.executable, os.path.abspath(__file__), "--skip-eval", "--jobs", str(len(names)), "--work", folder,
               "--out", os.path.join(folder, "out"), "--only"] + sorted(names) + args
        log("recipe: " + " ".join(cmd))
        subprocess.run(cmd, check=True)
    for f in files:
        chain = [s for s in RECIPE[f] if not resize_source(s)]
        src = os.path.join(HERE, "work", "recipe", *chain, "out", f)
        formats.write_atomic(os.path.join(out, f), open(src).read())
        log("recipe: %s written" % f)


def log(msg):
    print(time.strftime("%H:%M:%S "), msg, flush=True)


def _data_share(path):
    """The steady-sine share a data file was built with (files before the share: none)."""
    d = np.load(path)
    return float(d["steady_share"]) if "steady_share" in d.files else 0.0


def _save_data(path, **arrays):
    """Writes a data file through a temporary one (runs started together may race), which
    no other run takes for data (main's links skip ".tmp." names)."""
    tmp = "%s.%d.tmp.npz" % (path, os.getpid())
    np.savez(tmp, **arrays)
    os.replace(tmp, path)


def build_data(work, steady_share=0.0, stages=None):
    """The training and held-out data of every stage (or of stages) in work; steady_share
    of the training rows are steady sines (data.training_inputs)."""
    import data
    for stage in ref.STAGES:
        path = os.path.join(work, "data_%s.npz" % stage)
        if stages is not None and stage not in stages and not (stage == "tube_R" and "default" in stages):
            continue
        if os.path.exists(path):
            if _data_share(path) != steady_share:
                sys.exit("%s holds data of another steady-sine share than %g: use another --work"
                         % (path, steady_share))
            continue
        t0 = time.time()
        xs, cs = data.training_inputs(data.STAGE_SEEDS[stage], TRAIN_SEGMENTS, SEGMENT_LENGTH, steady_share)
        ys = data.make_stage_data(stage, xs, cs)
        vx, vc = data.heldout_set(stage, "validation")
        vy = data.make_stage_data(stage, vx, vc)
        _save_data(path, train_x=xs.astype(np.float32), train_c=cs.astype(np.float32),
                   train_y=ys.astype(np.float32), val_x=vx.astype(np.float32), val_c=vc.astype(np.float32),
                   val_y=vy.astype(np.float32), steady_share=np.float64(steady_share))
        log("data %s: %d x %d training, %d held-out segments (%.0f s)" % (stage, *xs.shape, len(vx), time.time() - t0))
    path = os.path.join(work, "data_default.npz")
    if (stages is None or "default" in stages) and not os.path.exists(path):
        d = np.load(os.path.join(work, "data_tube_R.npz"))
        cs = np.full(len(d["train_c"]), 0.5)
        vc = np.full(len(d["val_c"]), 0.5)
        ys = data.make_stage_data("tube_R", d["train_x"].astype(np.float64), cs)
        vy = data.make_stage_data("tube_R", d["val_x"].astype(np.float64), vc)
        _save_data(path, train_x=d["train_x"], train_c=cs.astype(np.float32), train_y=ys.astype(np.float32),
                   val_x=d["val_x"], val_c=vc.astype(np.float32), val_y=vy.astype(np.float32),
                   steady_share=np.float64(steady_share))
        log("data default (tube at drive 0.5)")


def model_specs(quick):
    scale = 0.12 if quick else 1.0
    specs = []
    lstm_iters = {32: 7000, 64: 4500, 96: 3000}
    lstm_batch = {32: 64, 64: 64, 96: 48}
    lstm_pretrain = {32: 1500, 64: 1000, 96: 700}
    film_iters = {"film8": 9000, "film16": 9000, "film24": 2700}
    # Validation (the whole held-out set, after the export's silence correction) costs as
    # much as tens of iterations of the larger nets.
    val_every = {("lstm", 32): 250, ("lstm", 64): 150, ("lstm", 96): 100,
                 ("film", "film8"): 250, ("film", "film16"): 250, ("film", "film24"): 100}
    # All nets train at once, one process each; the CPU scheduler shares the cores by
    # these priorities, so the nets of one size finish together and the large ones get
    # the larger share.
    nice = {32: 5, 64: 3, 96: 0, "film8": 5, "film16": 3, "film24": 0}
    film_batch = {"film8": 16, "film16": 16, "film24": 8}
    for i, stage in enumerate(ref.STAGES):
        for h in (32, 64, 96):
            specs.append({"name": formats.LSTM_FILES[(stage, h)][:-5], "file": formats.LSTM_FILES[(stage, h)],
                          "kind": "lstm", "size": h, "stage": stage, "data": stage, "norm": formats.NORMS[stage],
                          "residual": True, "seed": 7000 + 100 * i + h, "iterations": int(lstm_iters[h] * scale),
                          "batch": lstm_batch[h], "crop": 256, "lr": 5e-4, "lr_min": 3e-5,
                          "val_every": int(val_every[("lstm", h)] * max(scale, 0.4)), "nice": nice[h],
                          "pretrain_steps": int(lstm_pretrain[h] * max(scale, 0.2)), "pretrain_grid": (81, 11),
                          "pretrain_lr": 1e-2, "low_weight": LOW_WEIGHT})
            if stage != "tube_R":
                specs[-1].update(TRANS_LSTM)
        for cfg in ("film8", "film16", "film24"):
            specs.append({"name": formats.FILM_FILES[(stage, cfg)][:-5], "file": formats.FILM_FILES[(stage, cfg)],
                          "kind": "film", "size": cfg, "stage": stage, "data": stage, "norm": formats.NORMS[stage],
                          "residual": True, "seed": 8000 + 100 * i + formats.FILM_CONFIGS[cfg][0],
                          "iterations": int(film_iters[cfg] * scale), "batch": film_batch[cfg], "crop": 2048,
                          "lr": FILM_LR, "lr_min": 3e-5,
                          "val_every": int(val_every[("film", cfg)] * max(scale, 0.4)), "nice": nice[cfg],
                          "pretrain_steps": int(600 * max(scale, 0.2)), "pretrain_grid": (61, 21),
                          "pretrain_lr": 3e-3, "row_weight": FILM_ROW_WEIGHT, "low_weight": LOW_WEIGHT})
    specs.append({"name": "default_model", "file": "default_model.json", "kind": "lstm", "size": 32, "inputs": 1,
                  "stage": "tube_R", "data": "default", "norm": 1.0, "residual": False, "default_model": True,
                  "fixed_cond": 0.5, "seed": 6032, "iterations": int(3000 * scale), "batch": 64, "crop": 256,
                  "lr": 5e-4, "lr_min": 3e-5, "val_every": 100, "nice": 7, "pretrain_steps": int(1500 * max(scale, 0.2)),
                  "pretrain_grid": (81, 1), "pretrain_lr": 1e-2})
    for s in specs:
        # Interim exports keep a valid file in resources/ long before training ends.
        step = s["val_every"]
        s["export_at"] = sorted({max(step, s["iterations"] // 10 // step * step), s["iterations"] // 2 // step * step})
    # Longest jobs first so the pool finishes together (seconds per iteration under load).
    cost = {"lstm": {32: 0.4, 64: 0.85, 96: 1.4}, "film": {"film8": 0.17, "film16": 0.4, "film24": 1.0}}
    specs.sort(key=lambda s: -cost[s["kind"]][s["size"]] * s["iterations"])
    return specs


def _exporter(spec):
    import train
    out = os.path.join(spec.get("out_dir", RESOURCES), spec["file"])

    def export(model, state):
        import silence
        limit = train.silence_limit(spec)
        train.fix_silence(model, spec, limit)
        doc = json.loads(formats.dumps(train.export_doc(model, spec, state)))
        spread = 0.0
        if not spec.get("default_model"):
            family = "lstm%d" % spec["size"] if spec["kind"] == "lstm" else spec["size"]
            spread = silence.null_silent_output(doc, family, limit)[1]
        text = formats.dumps(doc)
        formats.write_atomic(out, text)
        log("exported %s at iteration %d (%d bytes), val %.3e" % (spec["file"], state["it"], len(text), state["best"]))
        return spread
    return export


def run_job(args):
    spec, work = args
    os.nice(spec.get("nice", 0))
    import train
    out = os.path.join(spec.get("out_dir", RESOURCES), spec["file"])
    done_mark = os.path.join(work, spec["name"] + ".done")
    if os.path.exists(done_mark) and os.path.exists(out):
        return spec["name"], "already done"
    export = _exporter(spec)
    model, state = train.train(spec, work, log, export)
    spread = export(model, state)
    with open(done_mark, "w") as f:
        f.write("%d %.6e %.3e\n" % (state["it"], state["best"], spread))
    log("finished %s, silent spread %.2e" % (spec["name"], spread))
    return spec["name"], "ok"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--jobs", type=int, help="parallel training processes, one thread each (default: every "
                    "model at once)")
    ap.add_argument("--quick", action="store_true", help="short training into work/quick")
    ap.add_argument("--only", nargs="*", help="model names to train (default: all)")
    ap.add_argument("--skip-eval", action="store_true")
    ap.add_argument("--deadline", help="UTC time HH:MM (the next one to come) after which every model stops "
                    "training and is exported with its best checkpoint")
    ap.add_argument("--finetune", type=float, metavar="MINUTES",
                    help="continue the stage nets of --finetune-from with the current losses, MINUTES each")
    ap.add_argument("--finetune-from", default=os.path.join(HERE, "work", "full"),
                    help="checkpoint folder the fine-tuning starts from, or a folder of exported files "
                    "such as resources/ (default: work/full)")
    ap.add_argument("--finetune-last", action="store_true",
                    help="fine-tune from the last state of each checkpoint instead of its best")
    ap.add_argument("--finetune-lr", type=float, help="starting learning rate of the fine-tuning (default: "
                    "FINETUNE_LR of the net's kind); it decays to the kind's floor, or stays when lower")
    ap.add_argument("--work", help="checkpoint folder (default: work/full, work/quick or work/finetune)")
    ap.add_argument("--low-weight", type=float, default=LOW_WEIGHT, help="weight of the low-level sine term")
    ap.add_argument("--mono-weight", type=float, default=MONO_WEIGHT,
                    help="weight of the term against THD falling as the drive rises")
    ap.add_argument("--low-eps", type=float, help="input-energy floor of the low-level rows (train.LOW_EPS)")
    ap.add_argument("--gain-weight", type=float, default=0.0,
                    help="weight of the term on the gain of steady sines (--gain-levels) over the drive range")
    ap.add_argument("--gain-levels", type=float, nargs="+", metavar="DBFS",
                    help="levels of the gain term (default: train.GAIN_LEVELS_DB, -18 dBFS)")
    ap.add_argument("--silent-boost", type=float, metavar="FACTOR",
                    help="factor the silence terms grow by over a fine-tune's first 40 %% (train.SILENT_BOOST)")
    ap.add_argument("--silence-limit", type=float, metavar="PEAK",
                    help="steady silent output the export allows at the engine's output (train.SILENCE_OUT; the "
                         "checks allow compare.SILENCE_LIMIT); its correction leaves at most half of it")
    ap.add_argument("--table-weight", type=float, default=0.0,
                    help="weight of the term on level and THD at -18 and 0 dBFS, 100 Hz and 1 kHz, over the drive")
    ap.add_argument("--table-low", action="store_true",
                    help="add the level table's low-bass rows (50 Hz at -18, -6 and 0 dBFS) to the table term")
    ap.add_argument("--harm-weight", type=float, default=0.0,
                    help="weight of the term on the harmonic magnitudes of steady sines, -24 to 0 dBFS, 100 Hz "
                    "and 1 kHz, over the drive range")
    ap.add_argument("--check-fall-weight", type=float, default=0.0,
                    help="weight of a term linear in the THD falls of the evaluation's own check (-18 dBFS, 100 Hz "
                    "and 1 kHz, its 11 drives) beyond half its limit")
    ap.add_argument("--memory-start", action="store_true",
                    help="start the tube LSTMs with leaky-integrator units as well (of a widened net: the new "
                    "units among them, the slowest ones)")
    ap.add_argument("--widen-from", metavar="CHECKPOINT",
                    help="start the nets of --only from the best state of this net's checkpoint (or its exported "
                    "file): an LSTM with fewer or more units (its first ones), a FiLMHybrid with fewer channels and "
                    "layers")
    ap.add_argument("--out", help="folder for the exported nets (default: resources/)")
    ap.add_argument("--budget", type=float, metavar="MINUTES", help="time budget of each net of a fresh run")
    ap.add_argument("--lr", type=float, help="starting learning rate of a fresh run's sequence training (default: "
                    "5e-4 for LSTM, 2e-4 for FiLMHybrid)")
    ap.add_argument("--pretrain-steps", type=int, metavar="STEPS",
                    help="Adam steps of the static pre-training of each net of a fresh run (default: 600 for "
                    "FiLMHybrid, 1500 / 1000 / 700 for LSTM 32 / 64 / 96)")
    ap.add_argument("--flux-start", type=int, metavar="STEPS",
                    help="start each transformer LSTM of a fresh run from a fit of this many steps on the core's flux "
                    "(flux_start.py) instead of the static pre-training")
    ap.add_argument("--flux-check-weight", type=float, metavar="WEIGHT",
                    help="weight of the flux fit's term on the falling-THD check's falls, the --check-fall-weight "
                    "term's cost (default: flux_start.CHECK_WEIGHT; at 1 it made the THD rise everywhere, at 0 it "
                    "fell by a few 0.001 %%)")
    ap.add_argument("--bias-hint", type=float, default=0.0, metavar="WEIGHT",
                    help="weight of a term that has a tube LSTM's first unit follow the reference's bias shift")
    ap.add_argument("--steady-sines", type=float, metavar="FRACTION",
                    help="share of the training rows that are steady sines (a level step on half of them), in "
                         "this run's own data (--work)")
    ap.add_argument("--crop", type=int, metavar="SAMPLES",
                    help="samples per training segment: an LSTM's back-propagation span, a FiLMHybrid's crop")
    ap.add_argument("--recipe", nargs="*", metavar="FILE",
                    help="rebuild these files (default: every net) by the chain of runs behind the committed set "
                    "(RECIPE), in work/recipe/, and write them into --out")
    ap.add_argument("--export-current", action="store_true",
                    help="export the best checkpoint of every unfinished model (while or after a run stops)")
    args = ap.parse_args()
    if args.recipe is not None:
        run_recipe(args.recipe or sorted(RECIPE), os.path.abspath(args.out or RESOURCES))
        return
    work = args.work or os.path.join(HERE, "work", "quick" if args.quick else "finetune" if args.finetune else "full")
    os.makedirs(work, exist_ok=True)
    os.makedirs(RESOURCES, exist_ok=True)
    import static_files
    static_files.write_static_resources(RESOURCES)
    log("static resources written")
    specs = model_specs(args.quick)
    by_name = {s["name"]: s for s in specs}
    if args.only:
        specs = [s for s in specs if s["name"] in args.only or s["file"] in args.only]
    if args.steady_sines:
        # This run's own data; the shared folder's stays as it is.
        build_data(work, args.steady_sines, {s["data"] for s in specs})
    build_data(os.path.join(HERE, "work"))
    for f in os.listdir(os.path.join(HERE, "work")):
        # Another run's data still being written (its .tmp.npz) is no data to link.
        if (f.startswith("data_") and f.endswith(".npz") and ".tmp." not in f
                and not os.path.exists(os.path.join(work, f))):
            os.symlink(os.path.relpath(os.path.join(HERE, "work", f), work), os.path.join(work, f))
    for s in specs:
        if "low_weight" in s:
            s["gain_weight"] = args.gain_weight
            if args.gain_levels:
                s["gain_levels"] = tuple(args.gain_levels)
            if args.silent_boost is not None:
                s["silent_boost"] = args.silent_boost
            s["table_weight"] = args.table_weight
            if args.table_low:
                s["table_low"] = True
            s["harm_weight"] = args.harm_weight
            s["check_fall_weight"] = args.check_fall_weight
            s["low_weight"] = args.low_weight
            s["mono_weight"] = args.mono_weight
            if args.low_eps is not None:
                s["low_eps"] = args.low_eps
    if args.out:
        os.makedirs(args.out, exist_ok=True)
        for s in specs:
            s["out_dir"] = os.path.abspath(args.out)
    if args.finetune:
        specs = [s for s in specs if not s.get("default_model")]
        for s in specs:
            # A checkpoint folder, or a folder of exported files (resources/ itself).
            ck = os.path.join(os.path.abspath(args.finetune_from), s["name"] + ".pt")
            s["finetune_from"] = ck if os.path.exists(ck) else os.path.join(os.path.abspath(args.finetune_from),
                                                                            s["file"])
            s["finetune_last"] = args.finetune_last
            s["lr"], s["lr_min"] = FINETUNE_LR[s["kind"]]
            if args.finetune_lr:
                # A rate below the kind's floor is the floor as well: the decay would otherwise
                # climb from it to the floor (an LSTM "at 1e-5" ended at 2e-5).
                s["lr"] = args.finetune_lr
                s["lr_min"] = min(s["lr_min"], s["lr"])
            s["time_budget"] = args.finetune * 60.0
            s["iterations"] = 100000
            s["export_at"] = []
            s["low_ramp"] = (0.0, 0.0)
            # The silence terms grow over the first 40 %; checkpoints are chosen after that.
            s["silent_ramp"] = (0.0, 0.4)
            s["validate_from"] = 0.4
    if args.memory_start:
        for s in specs:
            if s["kind"] == "lstm" and not s.get("default_model"):
                s.setdefault("memory", TRANS_LSTM["memory"])
    if args.budget:
        for s in specs:
            s["time_budget"] = args.budget * 60.0
    if args.pretrain_steps is not None:
        for s in specs:
            s["pretrain_steps"] = args.pretrain_steps
    if args.flux_start:
        for s in specs:
            if s["kind"] != "lstm" or s["stage"] not in ("trans_A", "trans_B"):
                sys.exit("--flux-start builds transformer LSTMs; %s is none (name them with --only)" % s["name"])
            s["flux_steps"] = args.flux_start
            if args.flux_check_weight is not None:
                s["flux_check_weight"] = args.flux_check_weight
    if args.bias_hint:
        for s in specs:
            if s["kind"] == "lstm":
                s["hint_weight"] = args.bias_hint
    if args.silence_limit is not None:
        if not 0.0 < args.silence_limit <= compare.SILENCE_LIMIT:
            ap.error("--silence-limit must lie in (0, %g], the checks' limit" % compare.SILENCE_LIMIT)
        for s in specs:
            s["silence_out"] = args.silence_limit
    if args.crop:
        for s in specs:
            s["crop"] = args.crop
    if args.lr and not args.finetune:
        for s in specs:
            s["lr"] = args.lr
            s["lr_min"] = min(s["lr_min"], args.lr)
    if args.widen_from:
        source = by_name.get(os.path.splitext(os.path.basename(args.widen_from))[0])
        for s in specs:
            if not source or source["kind"] != s["kind"] or source["stage"] != s["stage"]:
                sys.exit("--widen-from takes the checkpoint of a net of the same kind and stage as each net of --only")
            s.pop("finetune_from", None)
            s["widen_from"] = os.path.abspath(args.widen_from)
            s["widen_source"] = source
    if args.deadline:
        hh, mm = (int(v) for v in args.deadline.split(":"))
        now = time.gmtime()
        deadline = calendar.timegm((now.tm_year, now.tm_mon, now.tm_mday, hh, mm, 0))
        if deadline <= time.time():
            deadline += 24 * 3600  # a run started before midnight that ends after it
        for s in specs:
            s["deadline"] = deadline
    if args.export_current:
        import torch
        import train
        for spec in specs:
            ck = os.path.join(work, spec["name"] + ".pt")
            if os.path.exists(os.path.join(work, spec["name"] + ".done")) or not os.path.exists(ck):
                continue
            state = torch.load(ck)["state"]
            if state["best_state"] is None:
                continue
            model = train.build(spec)
            train.load_weights(model, state["best_state"])
            _exporter(spec)(model, state)
        return
    jobs = args.jobs or len(specs)
    log("training %d models with %d jobs" % (len(specs), jobs))
    ctx = mp.get_context("fork")
    with ctx.Pool(jobs, maxtasksperchild=1) as pool:
        for name, status in pool.imap_unordered(run_job, [(s, work) for s in specs]):
            log("%s: %s" % (name, status))
    if not args.skip_eval:
        import evaluate
        evaluate.main(["--jobs", str(min(jobs, os.cpu_count() or 1))])


if __name__ == "__main__":
    main()
