#!/usr/bin/python3
"""Re-validates the committed tone-model resources without torch (numpy only).

    /usr/bin/python3 tools/modelgen/check_resources.py

Checks every one of the 25 JSON files against its format (members, shapes, metadata,
the fixed constants), that silence maps to silence, and that the numpy forward passes
of the runtime reproduce the golden vectors in tests/data/models/.  Exits non-zero when
a check fails; the last line reads "N passed, M failed".
"""

import json
import math
import os
import sys
import traceback

# One BLAS thread per process: the parallelism is ours (a few processes), not the library's.
for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)

import numpy as np  # noqa: E402

import formats  # noqa: E402

RES = os.path.join(ROOT, "resources")
GOLDEN = os.path.join(ROOT, "tests", "data", "models")
REF_FACTOR = 1.2589254
SILENCE_LIMIT = 1e-4
GOLDEN_TOL = 2e-5

CURVE_GAINS = {"tube_R": [-22, -16, -10, -4, 0, 4, 10, 16, 22],
               "trans_A": [-24, -18, -12, -6, 0, 4, 10, 16, 20, 24],
               "trans_B": [-24, -18, -12, -6, 0, 4, 10, 16, 20, 24]}

_docs = {}


def doc(name):
    if name not in _docs:
        def reject(c):
            raise ValueError("non-standard JSON constant %s" % c)
        with open(os.path.join(RES, name), "r", encoding="utf-8") as f:
            _docs[name] = json.load(f, parse_constant=reject)
    return _docs[name]


class Failure(Exception):
    pass


def expect(cond, msg):
    if not cond:
        raise Failure(msg)


def expect_shape(value, shape, what):
    a = np.asarray(value, dtype=np.float64)
    expect(a.shape == tuple(shape), "%s has shape %s, expected %s" % (what, a.shape, tuple(shape)))
    expect(np.isfinite(a).all(), "%s holds non-finite values" % what)


def expect_meta(meta, expected, name):
    for k, v in expected.items():
        expect(k in meta, "%s: metadata lacks %r" % (name, k))
        expect(meta[k] == v and type(meta[k]) is type(v), "%s: metadata %r is %r, expected %r" % (name, k, meta[k], v))


# ---------------------------------------------------------------- checks

def check_all_present():
    names = formats.all_resource_names()
    expect(len(names) == 25, "the resource list has %d names" % len(names))
    missing = [n for n in names if not os.path.exists(os.path.join(RES, n))]
    expect(not missing, "missing: %s" % missing)
    total = sum(os.path.getsize(os.path.join(RES, n)) for n in names)
    expect(3e6 < total < 14e6, "total size %d bytes is far from the expected order (about 12 MB or less)" % total)


def check_lstm(stage, hidden):
    name = formats.LSTM_FILES[(stage, hidden)]
    d = doc(name)
    H = hidden
    expect_shape(d["lstm.weight_ih_l0"], (4 * H, 2), name + " lstm.weight_ih_l0")
    expect_shape(d["lstm.weight_hh_l0"], (4 * H, H), name + " lstm.weight_hh_l0")
    expect_shape(d["lstm.bias_ih_l0"], (4 * H,), name + " lstm.bias_ih_l0")
    expect_shape(d["lstm.bias_hh_l0"], (4 * H,), name + " lstm.bias_hh_l0")
    expect_shape(d["linear.weight"], (1, H), name + " linear.weight")
    expect_shape(d["linear.bias"], (1,), name + " linear.bias")
    lo, hi = formats.GAIN_DB[stage]
    meta = d["__metadata__"]
    expect_meta(meta, {"input_size": 2, "hidden_size": H, "num_layers": 1, "architecture": "LSTM",
                       "norm_factor": formats.NORMS[stage], "gain_min_db": lo, "gain_max_db": hi,
                       "residual": True}, name)
    for k in ("best_loss", "best_loss_mode", "training_info"):
        expect(k in meta, "%s: metadata lacks %r" % (name, k))
    scale = formats.NORMS[stage] * REF_FACTOR
    m = formats.Lstm(d, batch=5)
    conds = np.linspace(0, 1, 5, dtype=np.float32)
    m.prime(conds)
    out = m.run(np.zeros((5, 512), np.float32), conds)
    worst = float(np.abs(out).max() * scale)
    expect(worst < SILENCE_LIMIT, "%s: silent output %.2e after priming" % (name, worst))
    # Units with long memory settle slowly: the output must also stay silent once they have.
    out = m.run(np.zeros((5, 65536), np.float32), conds)[:, -512:]
    worst = float(np.abs(out).max() * scale)
    expect(worst < SILENCE_LIMIT, "%s: silent output %.2e after 65536 samples of silence" % (name, worst))


def check_default_model():
    name = "default_model.json"
    d = doc(name)
    expect_shape(d["lstm.weight_ih_l0"], (128, 1), name + " lstm.weight_ih_l0")
    expect_shape(d["lstm.weight_hh_l0"], (128, 32), name + " lstm.weight_hh_l0")
    expect_shape(d["linear.weight"], (1, 32), name + " linear.weight")
    expect(d["__metadata__"] == {"input_size": 1, "hidden_size": 32, "num_layers": 1, "architecture": "LSTM"},
           "default_model.json metadata is %r" % d["__metadata__"])
    m = formats.Lstm(d)
    m.prime(0.0)
    worst = float(np.abs(m.run(np.zeros(512, np.float32), 0.0)).max() * REF_FACTOR)
    expect(worst < SILENCE_LIMIT, "default_model.json: silent output %.2e" % worst)


def check_film(stage, cfg):
    name = formats.FILM_FILES[(stage, cfg)]
    C, L, _ = formats.FILM_CONFIGS[cfg]
    d = doc(name)
    for l in range(L):
        expect_shape(d["conv%d.weight" % l], (C, 2 if l == 0 else C, 3), "%s conv%d.weight" % (name, l))
        expect_shape(d["conv%d.bias" % l], (C,), "%s conv%d.bias" % (name, l))
    expect("conv%d.weight" % L not in d, "%s has more than %d layers" % (name, L))
    expect_shape(d["res_proj.weight"], (C, 2, 1), name + " res_proj.weight")
    expect_shape(d["res_proj.bias"], (C,), name + " res_proj.bias")
    expect_shape(d["film.weight"], (2 * L * C, 1), name + " film.weight")
    expect_shape(d["film.bias"], (2 * L * C,), name + " film.bias")
    expect_shape(d["linear.weight"], (1, C), name + " linear.weight")
    expect_shape(d["linear.bias"], (1,), name + " linear.bias")
    lo, hi = formats.GAIN_DB[stage]
    meta = d["__metadata__"]
    expect_meta(meta, {"architecture": "FiLMHybrid", "input_size": 2, "conv_channels": C, "kernel_size": 3,
                       "num_layers": L, "dilations": formats.film_dilations(L), "norm_factor": formats.NORMS[stage],
                       "gain_min_db": lo, "gain_max_db": hi, "residual": True}, name)
    for k in ("best_loss", "best_loss_mode", "training_info"):
        expect(k in meta, "%s: metadata lacks %r" % (name, k))
    scale = formats.NORMS[stage] * REF_FACTOR
    rf = 2 * sum(formats.film_dilations(L))
    worst = 0.0
    for c in np.linspace(0, 1, 5):
        m = formats.FiLM(d, C, L)
        m.set_conditioning(c)
        m.process(np.zeros(rf, np.float32), scale, c)
        worst = max(worst, float(np.abs(m.process(np.zeros(64, np.float32), scale, c)).max() * scale))
    expect(worst < SILENCE_LIMIT, "%s: steady silent output %.2e" % (name, worst))


def check_curves(stage):
    name = formats.CURVE_FILES[stage]
    d = doc(name)
    lo, hi = formats.GAIN_DB[stage]
    for k, v in {"table_size": 4096, "amp_min": -1.0, "amp_max": 1.0, "norm_factor": formats.NORMS[stage],
                 "gain_min_db": lo, "gain_max_db": hi}.items():
        expect(d.get(k) == v, "%s: %r is %r, expected %r" % (name, k, d.get(k), v))
    gains = [c["gain_db"] for c in d["curves"]]
    expect(gains == CURVE_GAINS[stage], "%s: curve gains %r" % (name, gains))
    for c in d["curves"]:
        expect(abs(c["gain_norm"] - (c["gain_db"] - lo) / (hi - lo)) < 1e-12, "%s: gain_norm of %r" % (name, c["gain_db"]))
        y = np.asarray(c["curve"], np.float64)
        f1 = np.asarray(c["curve_f1"], np.float64)
        expect(len(y) == 4096 and len(f1) == 4096, "%s: curve lengths %d, %d" % (name, len(y), len(f1)))
        expect(np.all(np.diff(y) >= 0), "%s: curve at %r dB is not monotonic" % (name, c["gain_db"]))
        expect(abs(np.interp(0.0, np.linspace(-1, 1, 4096), y)) < 1e-6, "%s: curve at %r dB does not pass through 0"
               % (name, c["gain_db"]))
        expect(f1[0] == 0.0 and abs(f1[-1] - np.trapz(y, dx=2 / 4095)) < 1e-6, "%s: curve_f1 is not the running integral"
               % name)
    fam = formats.CurveFamily(d)
    expect(np.all((fam.norms > 0.5) & (fam.norms < 2.0)), "%s: normalisations %s" % (name, fam.norms))
    expect(np.all(np.diff(fam.gn) > 0), "%s: gain_norm not ascending" % name)


def check_expansion():
    name = "expansion_diff_hardware.json"
    d = doc(name)
    for k, v in {"table_size": 2048, "amp_min": -1.0, "amp_max": 1.0, "norm_factor_R": 0.7251815795898438,
                 "norm_factor_L": 0.8236680030822754}.items():
        expect(d.get(k) == v, "%s: %r is %r, expected %r" % (name, k, d.get(k), v))
    curve = np.asarray(d["diff_curve"], np.float64)
    expect_shape(curve, (2048,), name + " diff_curve")
    mid = np.interp(0.0, np.linspace(-1, 1, 2048), curve)
    expect(abs(mid) < 1e-6, "%s: difference at 0 is %g" % (name, mid))


def check_filters():
    d = doc("filter_coefficients.json")
    expect(len(d) == 9, "filter_coefficients.json has %d entries" % len(d))
    fixed = {"tube_lpf": {"Q": 1.1986276677578838}, "tube_hpf": {"fc": 5.46875, "Q": 1.222336718749999},
             "xfmr_hpf": {"fc": 5.0, "Q": 1.2549249999999987}}
    for key, values in fixed.items():
        for k, v in values.items():
            expect(d[key][k] == v, "filter %s %s is %r, expected %r" % (key, k, d[key][k], v))
    for key in ("tube_lpf_L", "tube_hpf_L", "tube_lpf_R", "tube_hpf_R", "xfmr_hpf_A", "xfmr_hpf_B"):
        expect(key in d, "filter %s missing" % key)
    for key, e in d.items():
        expect(e["type"] == ("LPF" if "lpf" in key else "HPF"), "filter %s type %r" % (key, e["type"]))
        expect(e["fc"] > 0 and e["Q"] > 0, "filter %s values" % key)


def check_clipper():
    d = doc("clipper_params.json")
    expect(d["model"] == "tanh_asym_dual", "clipper model %r" % d["model"])
    for k in ("cold", "hot"):
        expect(set(d[k]) >= {"a_pos", "a_neg"}, "clipper %s members %r" % (k, sorted(d[k])))
    expect(isinstance(d["noise_floor_db"], (int, float)), "clipper noise_floor_db")


def _close(a, b, what):
    a = np.asarray(a, np.float64)
    b = np.asarray(b, np.float64)
    expect(a.shape == b.shape, "%s: %s vs %s values" % (what, a.shape, b.shape))
    err = float(np.abs(a - b).max()) if a.size else 0.0
    expect(err <= GOLDEN_TOL * (1 + float(np.abs(b).max())), "%s: deviation %.2e" % (what, err))


def check_golden_lstm():
    cases = formats.load(os.path.join(GOLDEN, "golden_lstm.json"))["cases"]
    expect(len(cases) == 7, "golden_lstm.json has %d cases" % len(cases))
    for c in cases:
        m = formats.Lstm(doc(c["file"]))
        u = np.asarray(c["input"], np.float32)
        _close(m.run(u, c["conditioning"]), c["output_after_reset"], "%s after reset" % c["file"])
        if "output_after_priming" in c:
            m.prime(c["conditioning"])
            _close(m.run(u, c["conditioning"]), c["output_after_priming"], "%s after priming" % c["file"])


def check_golden_film():
    cases = formats.load(os.path.join(GOLDEN, "golden_film.json"))["cases"]
    expect(len(cases) == 6, "golden_film.json has %d cases" % len(cases))
    for c in cases:
        C, L, _ = formats.FILM_CONFIGS[c["family"]]
        m = formats.FiLM(doc(c["file"]), C, L)
        m.set_conditioning(c["conditioning"])
        x = np.asarray(c["input"], np.float32)
        # One block over the whole signal must equal the stored block-by-block output.
        _close(m.process(x, c["input_scale"], c["conditioning"]), c["output"], c["file"])


def check_golden_curves():
    cases = formats.load(os.path.join(GOLDEN, "golden_curves.json"))["cases"]
    expect(len(cases) == 8, "golden_curves.json has %d cases" % len(cases))
    for c in cases:
        fam = formats.CurveFamily(doc(c["file"]))
        what = "%s gain %g" % (c["file"], c["gain"])
        expect(abs(fam.normalisation(c["gain"]) - c["normalisation"]) < 1e-6, what + " normalisation")
        tab = fam.table(c["gain"])
        _close(tab.lookup(np.asarray(c["x"], np.float32)), c["lookup"], what + " lookup")
        adaa = [tab.adaa(np.float32(a), np.float32(b)) for a, b in zip(c["adaa_current"], c["adaa_previous"])]
        _close(adaa, c["adaa"], what + " anti-aliased")


CHECKS = [("all 25 resources present, total size", check_all_present)]
CHECKS += [("LSTM %s hidden %d" % (s, h), (lambda s=s, h=h: check_lstm(s, h)))
           for s in ("tube_R", "trans_A", "trans_B") for h in (32, 64, 96)]
CHECKS += [("fallback LSTM default_model.json", check_default_model)]
CHECKS += [("FiLMHybrid %s %s" % (s, cfg), (lambda s=s, cfg=cfg: check_film(s, cfg)))
           for s in ("tube_R", "trans_A", "trans_B") for cfg in ("film16", "film24", "film8")]
CHECKS += [("static curves %s" % s, (lambda s=s: check_curves(s))) for s in ("tube_R", "trans_A", "trans_B")]
CHECKS += [("expansion table", check_expansion), ("filter constants", check_filters),
           ("clipper description", check_clipper), ("golden LSTM vectors", check_golden_lstm),
           ("golden FiLMHybrid vectors", check_golden_film), ("golden static-curve vectors", check_golden_curves)]


def main():
    passed = failed = 0
    for name, fn in CHECKS:
        try:
            fn()
            passed += 1
            print("ok      %s" % name)
        except Failure as e:
            failed += 1
            print("FAILED  %s: %s" % (name, e))
        except Exception as e:  # a file that does not even have the members counts as a failure
            failed += 1
            print("FAILED  %s: %s" % (name, "".join(traceback.format_exception_only(type(e), e)).strip()))
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
