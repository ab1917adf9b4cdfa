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

import formats  # noqa: E402
import reference as ref  # noqa: E402

RES = os.path.join(ROOT, "resources")
GOLDEN = os.path.join(ROOT, "tests", "data", "models")
FS = ref.REF_RATE
R = ref.REF_LEVEL_FACTOR
DRIVES = np.linspace(0.0, 1.0, 11)
THD_FLOOR_PCT = 0.001          # harmonics below -100 dB are not ordered by the check
F32 = np.float32
# Nets whose files come from the first training run of the current set-up, and those from
# its second, short pass with the low-level sine term; the report says why the others do not.
FINETUNED_FILES = ("film_tube_R_plus.json", "model_trans_B_lstm_sd_64.json", "model_trans_B_lstm_sd_96.json")
NEW_RUN_FILES = ("default_model.json", "film_trans_A_plus.json", "film_trans_B_plus.json",
                 "model_trans_A_lstm_sd_64.json", "model_trans_B_lstm_sd.json")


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


class StageRunner:
    """Runs one family of one stage as the engine does (curve domain in and out)."""

    def __init__(self, stage, fam):
        self.stage, self.fam = stage, fam
        self.norm = formats.NORMS[stage]
        if fam == "curves":
            self.curves = curve_family(stage)
        else:
            doc = formats.load(os.path.join(RES, file_of(stage, fam)))
            self.doc = doc

    def stage_norm(self, c):
        """The engine's normalisation: curves for the tube in Standard mode, curves for
        the transformer in every mode."""
        if self.stage == "tube_R" and self.fam != "curves":
            return 1.0
        return curve_family(self.stage).normalisation(c)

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


def measure(job):
    stage, fam = job
    t0 = time.time()
    r = StageRunner(stage, fam)
    out = {"stage": stage, "family": fam, "file": file_of(stage, fam)}
    # Held-out material.
    d = np.load(os.path.join(HERE, "work", "data_%s.npz" % stage))
    vx, vc = d["val_x"].astype(np.float64), d["val_c"].astype(np.float64)
    yref = reference_output(stage, vx, vc)
    y = r.run(vx, vc)
    skip = 4096
    err = ((y - yref)[:, skip:] ** 2).sum()
    out["esr_full"] = float(err / (yref[:, skip:] ** 2).sum())
    out["esr_residual"] = float(err / ((yref - vx)[:, skip:] ** 2).sum())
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
    print(time.strftime("%H:%M:%S"), stage, fam, "ESR %.2e / residual %.2e" % (out["esr_full"], out["esr_residual"]),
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


# ---------------------------------------------------------------- report

def plots(results, outdir):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    for stage in ref.STAGES:
        fam = curve_family(stage)
        x = np.linspace(-1, 1, 4096)
        fig, axes = plt.subplots(1, 2, figsize=(11, 4.5))
        for cv, gn in zip(fam.curves, fam.gn):
            lo, hi = ref.GAIN_RANGE_DB[stage]
            axes[0].plot(x, cv, label="%+d dB" % round(lo + gn * (hi - lo)))
            axes[1].plot(x, cv * fam.normalisation(gn))
        axes[0].set_title("%s: static curves as stored" % stage)
        axes[1].set_title("with the engine's normalisation")
        for ax in axes:
            ax.set_xlabel("input (1.0 = full scale / reference factor)")
            ax.grid(alpha=0.3)
        axes[0].legend(fontsize=7)
        fig.tight_layout()
        fig.savefig(os.path.join(outdir, "curves_%s.png" % stage), dpi=90)
        plt.close(fig)
        fig, axes = plt.subplots(1, 2, figsize=(11, 4.5))
        for ax, key in zip(axes, ("1000Hz", "100Hz")):
            first = True
            for r in results:
                if r["stage"] != stage:
                    continue
                if first:
                    ax.semilogy(DRIVES, np.maximum(r["ref_thd_pct_" + key], 1e-6), "k--", lw=2, label="reference")
                    first = False
                ax.semilogy(DRIVES, np.maximum(r["thd_pct_" + key], 1e-6), marker=".", label=r["family"])
            ax.set_title("%s: THD at -18 dBFS, %s" % (stage, key))
            ax.set_xlabel("drive (conditioning)")
            ax.set_ylabel("THD %")
            ax.grid(alpha=0.3, which="both")
            ax.legend(fontsize=7)
        fig.tight_layout()
        fig.savefig(os.path.join(outdir, "thd_%s.png" % stage), dpi=90)
        plt.close(fig)


def write_report(results, path):
    sizes = {f: os.path.getsize(os.path.join(RES, f)) for f in formats.all_resource_names()}
    lines = []
    add = lines.append
    add("# Tone-model data: generator report\n")
    add("Generated by `tools/modelgen/generate.py`; figures by `tools/modelgen/evaluate.py` on %s." %
        time.strftime("%Y-%m-%d %H:%M"))
    add("\n## Reference models\n")
    add("```\n" + ref.__doc__.strip() + "\n```\n")
    add("Triode constants: Vq = %.1f, v_c = %.1f, beta = %.0f, k_in = %.2f, rho_g = %.1f, knee w = %.1f, "
        "release %.0f ms, charge rate %.2f per sample." % (ref.Triode.v_q, ref.Triode.v_c, ref.Triode.beta,
                                                          ref.Triode.k_in, ref.Triode.rho_g, ref.Triode.knee,
                                                          ref.Triode.release_s * 1e3, ref.Triode.charge))
    for name in ("trans_A", "trans_B"):
        t = ref.Transformer(name)
        add("Transformer %s: core corner %.0f Hz, rho %.2f, k %.2f, flux weight at 1 kHz %.3f." %
            (name[-1], t.corner_hz, t.rho, t.k_core, t.w_1k))
    add("\nDrive: gain_db = gain_min_db + c (gain_max_db - gain_min_db), c = \"tubeDrive\" / 100 or "
        "\"transTolerance\" / 100. All references run at 96 kHz (the 2x rate at 48 kHz); at other "
        "oversampled rates the time constants of the nets scale with the rate.\n")
    add("## Training set-up\n")
    add("- Training data per stage: %d segments of %d samples (about %.0f s) of coloured noise, harmonic tones "
        "with envelopes, log sweeps and bursts with silence, peak levels -45 to +6 dBFS, one conditioning value "
        "per segment (uniform, 10 %% each at 0 and 1). Held-out: a synthetic mix (kick, bass, chords, hats) "
        "from another seed at -24, -12 and -3 dBFS peak for drive 0, 0.25, 0.5, 0.75, 1." % (384, 16384, 384 * 16384 / FS))
    add("- Target: the residual correction (reference - input) / norm_factor in the net's input domain "
        "(input / norm_factor); the tube reference is normalised by the same rule as the curves, the "
        "transformer reference is not, because the engine applies the curves' normalisation to every "
        "transformer mode.")
    add("- Static pre-training: each net is first fitted to the static relation (the tube's static curve, the "
        "transformers' 1 kHz equivalent) on a grid of input value and conditioning, zero input included. "
        "FiLMHybrid: only the current-frame taps, 61 x 21 grid, 600 Adam steps from lr 3e-3. LSTM: the 81 input "
        "values swept up and down twice as one sequence for each of 11 conditioning values, scored on the second "
        "sweep, so the fit holds from whatever state a signal leaves (the steady state of a constant input, used "
        "before, did not carry over to sequences); 1500 / 1000 / 700 Adam steps (hidden 32 / 64 / 96) from lr 1e-2. "
        "Loss: mean per-row ESR + ESR over the grid + the zero-input output weighted so that 1e-3 costs 1 %.")
    add("- Sequence training from there: mean squared error of the residual divided by the residual power of the "
        "whole training set (an unbiased estimate of the held-out figure; dividing by the batch's own energy let "
        "batches of quiet rows make the steps spiky) + per-segment ESR (error / (residual energy + 1e-3 input "
        "energy + 1e-8 per sample)) weighted 0.1 for the LSTMs and 0.003 for the FiLMHybrid nets, whose short "
        "crops often hold only near-silence + silent rows (zero input, random conditioning) weighted so that an "
        "output of 1e-3 costs 1 %; for FiLMHybrid also the steady silent output over 17 conditioning values. "
        "Every 100 iterations the whole held-out set is measured (ESR of the residual plus the silence term) and "
        "the best checkpoint is kept and exported. The engine's residual gate only closes below 1e-5, so at export "
        "the head (weights and bias) gets the change that least alters its output on 16 training segments while "
        "bringing the steady silent output over 41 conditioning values below 3e-5 at the engine's output "
        "(`train.fix_silence`); `silence.py`'s ridge correction then has next to nothing left to do. Judged by "
        "the size of the head's parameters alone, as before, the correction undid much of what the small nets "
        "had learnt (8-channel FiLMHybrid, transformer A: held-out residual ESR 0.12 before export, 0.91 after).")
    add("- Low-level sines (second pass): steady sines at 60, 100, 300, 1000 and 3000 Hz and -30, -24, -18 and "
        "-12 dBFS for 11 drive values (220 rows from rest, random phase, reference computed from rest), 8 rows per "
        "batch; each row's squared error is divided by its own residual energy + 1e-6 of its input energy (an "
        "error 60 dB under the sine costs as much as a wholly wrong residual), weighted 0.1. LSTM rows stream "
        "through the same episodes as the training rows, FiLMHybrid rows are crops like the others. The held-out "
        "measure for the checkpoint choice adds the same term on the 100 Hz and 1 kHz rows. Without it the mixed "
        "material leaves errors of about -30 dB against the signal at low drive, because there the residual is "
        "tiny and hardly counts in either ESR term.")
    add("- Second pass (`generate.py --finetune 5.5 --deadline 12:22 --out DIR`): the 14 nets whose files were "
        "not from the first run continued from the first run's best state with the low-level term, a fresh Adam "
        "from lr 2e-4 (LSTM) / 1e-4 (FiLMHybrid) with cosine decay over 5.5 minutes each (4 processes), "
        "validated every 25 / 50 iterations. A candidate replaced the committed file only if its held-out "
        "residual ESR was lower, it passed every check the committed file passes (gain within 0.2 dB, THD "
        "monotonic at 1 kHz and 100 Hz, silence, noise) and its THD at drive 0 was not noticeably higher.")
    add("- LSTM: truncated back-propagation through time, 64 streams (48 for hidden 96), 256-sample chunks after "
        "a 512-sample warm-up, state carried between chunks, Adam lr 5e-4. FiLMHybrid: 16 (24-channel: 8) random "
        "crops of 2048 samples after the receptive field, Adam lr 2e-4 (it starts from a static fit that is "
        "already good). Cosine decay to 3e-5, gradient clipping 1.0, one CPU thread per model, fixed seeds. "
        "The input gain 5 and the output gain used in training are folded into the exported weights.")
    add("- Why the settings changed: the earlier silence weight (an output of 1e-4 cost 1 %) outweighed the fit "
        "itself; with it the static pre-training of the 16-channel FiLMHybrid tube net ended at an ESR of 0.96 on its own grid, "
        "with the weight 100 times lower it reaches 0.02 in 600 steps, and the held-out residual ESR straight "
        "after the pre-training fell from 0.91 to 0.60 (the exact static curve gives 0.62). The steady silent "
        "output that the weaker term leaves is removed at export. The previous files were checked against their "
        "torch models on the held-out set (same ESR to 5 digits), so export was not the cause.")
    add("\n## Figures\n")
    add("Measured on the exported files with the numpy re-implementation of the runtime, engine domain, "
        "\"refLevel\" 1. ESR: error energy / reference energy on the held-out mix (full stage output), and "
        "relative to the reference's residual (output - input), the stricter figure. Gain: fundamental of a "
        "1 kHz sine at -18 dBFS, worst deviation over 11 drive values. THD: harmonics 2 to 10 of the same sine; "
        "monotonic means non-decreasing over the 11 drive values within %.3f %% (the -100 dB floor). "
        "Silence: largest |output| in steady state for drive 0 to 1. Noise: 10 s of uniform noise at +6 dBFS "
        "peak, drives 0, 0.5, 1.\n" % THD_FLOOR_PCT)
    add("| stage | family | file | ESR | ESR (residual) | max gain dev. 1 kHz (dB) | THD 1 kHz min..max (%) | "
        "monotonic 1 kHz / 100 Hz | silence | noise: finite, max |y|, max |y-x|/peak |")
    add("|---|---|---|---|---|---|---|---|---|---|")
    for r in results:
        g = np.abs(r["gain_db_1000Hz"]).max()
        thd = r["thd_pct_1000Hz"]
        noise = "-" if "noise_finite" not in r else "%s, %.2f, %.2f" % (
            "yes" if r["noise_finite"] else "NO", r["noise_max_abs"], r["noise_max_residual_ratio"])
        add("| %s | %s | %s | %.2e | %.2e | %.3f | %.4f..%.3f | %s / %s | %.1e | %s |" % (
            r["stage"], r["family"], r["file"], r["esr_full"], r["esr_residual"], g, thd[0], thd[-1],
            "yes" if r["thd_monotonic_1000Hz"] else "no", "yes" if r["thd_monotonic_100Hz"] else "no",
            r["silence_max"], noise))
    add("\nReference THD at -18 dBFS (drive 0 / 0.5 / 1): " + "; ".join(
        "%s %s: %.4f / %.4f / %.3f %%" % (r["stage"], k, r["ref_thd_pct_" + k][0], r["ref_thd_pct_" + k][5],
                                         r["ref_thd_pct_" + k][-1])
        for r in results if r["family"] == "curves" for k in ("1000Hz", "100Hz")))
    nets = [r for r in results if r["family"] != "curves"]
    target = {"lstm96": 0.01, "film24": 0.01, "lstm32": 0.05, "film8": 0.05}
    add("\n## Status\n")
    add("- ESR target (1 %% for LSTM 96 and FiLMHybrid 24, 5 %% for LSTM 32 and FiLMHybrid 8, full stage output): "
        "%d of %d met." % (sum(r["esr_full"] <= target[r["family"]] for r in nets if r["family"] in target),
                           sum(1 for r in nets if r["family"] in target)))
    add("- ESR of the residual (the correction the nets add): %.2f to %.2f. The held-out figure is dominated by "
        "its loudest row (drive 1, -3 dBFS peak), where the tube's bias shift from grid current matters: even "
        "the exact static curve leaves 0.69 of that row's residual." % (
            min(r["esr_residual"] for r in nets), max(r["esr_residual"] for r in nets)))
    add("- Files from the first run of the set-up above (53 minutes for all 19 nets, 4 processes, one CPU core "
        "each): %s. Every other net of that run reached a residual ESR of 0.25 to 0.86 (the earlier files: 0.90 "
        "to 1.01) but missed the gain or monotonic-THD check that its earlier file passes: the nets left errors "
        "of about -30 dB against the signal at low drive, which shows as harmonic distortion of up to 1.5 %% at "
        "zero drive where the references have 0.03 %% or less, and as gain errors at -18 dBFS of up to 0.8 dB."
        % ", ".join(NEW_RUN_FILES))
    add("- Files from the second pass with the low-level sines: %s (for each, the best-validated and the last "
        "state were measured and the one with more margin on the checks taken). The other candidates of that "
        "pass still failed a check their committed file passes. The other tube nets kept gain errors of 0.3 to 0.5 dB "
        "at drive 0.8 to 1 and a THD that does not rise with drive: on steady -18 dBFS sines at full drive their "
        "error stays above the reference's own residual, which 5.5 minutes of fine-tuning did not change. For "
        "some nets the export's head correction for silence undid what the fine-tuning gained (LSTM 96, "
        "transformer A: held-out residual ESR 0.52 before the correction, 1.10 after)."
        % (", ".join(FINETUNED_FILES) if FINETUNED_FILES else "none"))
    add("- The remaining nets are kept from the earlier, shorter run (static pre-training plus a few hundred "
        "sequence steps, 35 minutes), whose corrections are small but well behaved. Next steps: a full run with "
        "the low-level term from the start (now the default of every stage net in `generate.py`), and a "
        "checkpoint choice made after the export's silence correction.")
    add("- Gain at -18 dBFS within 0.2 dB of unity: %d of %d nets; silence below 1e-4: %d of %d; THD monotonic at "
        "1 kHz: %d of %d; finite and bounded over 10 s of +6 dBFS noise: %d of %d." % (
            sum(np.abs(r["gain_db_1000Hz"]).max() <= 0.2 for r in nets), len(nets),
            sum(r["silence_max"] < 1e-4 for r in nets), len(nets),
            sum(r["thd_monotonic_1000Hz"] for r in nets), len(nets),
            sum(r["noise_finite"] and r["noise_max_abs"] < 3.0 for r in nets), len(nets)))
    add("\nThe static curves are memoryless, so for the transformers (whose saturation depends on frequency) "
        "their held-out ESR measures what Standard mode leaves out, not an error of the files.\n")
    add("## Files\n")
    add("| file | bytes |\n|---|---|")
    for f in formats.all_resource_names():
        add("| %s | %d |" % (f, sizes[f]))
    add("| total | %d |" % sum(sizes.values()))
    add("\n## Plots\n")
    for stage in ref.STAGES:
        add("- `curves_%s.png`, `thd_%s.png`" % (stage, stage))
    add("")
    formats.write_atomic(path, "\n".join(lines))


def main(argv=None):
    ap = argparse.ArgumentParser()
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--only", nargs="*")
    ap.add_argument("--report-only", action="store_true", help="rewrite REPORT.md and the plots from figures.json")
    args = ap.parse_args(argv)
    outdir = os.path.join(HERE, "report")
    if args.report_only:
        with open(os.path.join(outdir, "figures.json")) as f:
            results = json.load(f)
        plots(results, outdir)
        write_report(results, os.path.join(outdir, "REPORT.md"))
        return
    if not args.only:
        write_golden()
        print("golden vectors written", flush=True)
    jobs = families()
    if args.only:
        jobs = [j for j in jobs if "%s/%s" % j in args.only or j[1] in args.only]
    with mp.get_context("fork").Pool(args.jobs) as pool:
        results = pool.map(measure, jobs, chunksize=1)
    outdir = os.path.join(HERE, "report")
    os.makedirs(outdir, exist_ok=True)
    formats.write_atomic(os.path.join(outdir, "figures.json"), json.dumps(results, indent=1))
    if not args.only:
        plots(results, outdir)
        write_report(results, os.path.join(outdir, "REPORT.md"))
    print("report written", flush=True)


if __name__ == "__main__":
    main()
