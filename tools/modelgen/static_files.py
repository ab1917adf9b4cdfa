"""The resources that are computed rather than trained: static curves, the expansion
difference table, the filter constants and the clipper description."""

import os

import numpy as np

import formats
import reference as ref

CURVE_POINTS = 4096


def curve_doc(stage):
    model = ref.reference(stage)
    lo, hi = ref.GAIN_RANGE_DB[stage]
    x = np.linspace(-1.0, 1.0, CURVE_POINTS)
    dx = 2.0 / (CURVE_POINTS - 1)
    curves = []
    for gdb in ref.CURVE_GAINS_DB[stage]:
        gn = (gdb - lo) / (hi - lo)
        y = model.static(x, gn).astype(np.float32)
        yd = y.astype(np.float64)
        f1 = np.concatenate([[0.0], np.cumsum((yd[1:] + yd[:-1]) * 0.5 * dx)])
        curves.append({"gain_db": float(gdb), "gain_norm": gn, "curve": formats.f32_array(y),
                       "curve_f1": formats.f64_array(f1)})
    return {"table_size": CURVE_POINTS, "amp_min": -1.0, "amp_max": 1.0, "norm_factor": formats.NORMS[stage],
            "gain_min_db": lo, "gain_max_db": hi, "curves": curves}


def expansion_doc():
    return {"table_size": ref.EXPANSION_SIZE, "amp_min": -1.0, "amp_max": 1.0,
            "norm_factor_R": 0.7251815795898438, "norm_factor_L": 0.8236680030822754,
            "diff_curve": formats.f32_array(ref.expansion_diff_curve())}


def filter_doc():
    # The shared entries are the means of the two measured channels (and transformers).
    return {
        "tube_lpf_L": {"type": "LPF", "fc": 18962.5, "Q": 1.1912604427337646},
        "tube_hpf_L": {"type": "HPF", "fc": 5.3125, "Q": 1.2131004333496094},
        "tube_lpf_R": {"type": "LPF", "fc": 18989.0, "Q": 2 * 1.1986276677578838 - 1.1912604427337646},
        "tube_hpf_R": {"type": "HPF", "fc": 5.625, "Q": 2 * 1.222336718749999 - 1.2131004333496094},
        "tube_lpf": {"type": "LPF", "fc": 18975.75, "Q": 1.1986276677578838},
        "tube_hpf": {"type": "HPF", "fc": 5.46875, "Q": 1.222336718749999},
        "xfmr_hpf_A": {"type": "HPF", "fc": 4.6875, "Q": 1.2419999999999987},
        "xfmr_hpf_B": {"type": "HPF", "fc": 5.3125, "Q": 2 * 1.2549249999999987 - 1.2419999999999987},
        "xfmr_hpf": {"type": "HPF", "fc": 5.0, "Q": 1.2549249999999987},
    }


def clipper_doc():
    # Dual asymmetric tanh clipper: "cold" (clean headroom) and "hot" (driven) sets of the
    # positive and negative knee factors; kept with the resources, not read by the plug-in.
    return {"model": "tanh_asym_dual", "cold": {"a_pos": 1.0, "a_neg": 1.12},
            "hot": {"a_pos": 1.85, "a_neg": 2.3}, "noise_floor_db": -112.0}


def write_static_resources(outdir):
    os.makedirs(outdir, exist_ok=True)
    for stage in ref.STAGES:
        formats.write_atomic(os.path.join(outdir, formats.CURVE_FILES[stage]), formats.dumps(curve_doc(stage)))
    formats.write_atomic(os.path.join(outdir, "expansion_diff_hardware.json"), formats.dumps(expansion_doc()))
    formats.write_atomic(os.path.join(outdir, "filter_coefficients.json"), formats.dumps(filter_doc()))
    formats.write_atomic(os.path.join(outdir, "clipper_params.json"), formats.dumps(clipper_doc()))
