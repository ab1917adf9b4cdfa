"""Reference analog models that the tone-model files approximate.

All models run at REF_RATE and work in the "curve domain": the engine's sample
divided by the reference-level factor, so that 0.12589 is -18 dBFS, the level at
which the engine normalises the static curves.  The conditioning value c (0..1)
is the stage's knob as a fraction; it maps linearly onto the drive in dB between
the files' "gain_min_db" and "gain_max_db".

Triode stage (tube):
    v_raw = Vq + k_in * G * s                      grid voltage, G = 10^(gain_db/20)
    q[n]  = a_r * q[n-1] + b_c * g(v_raw[n] - q[n-1])   bias shift from grid current
    v     = v_raw - q                               (charging of the coupling capacitor)
    v_e   = v - rho_g * g(v)                        grid current loads the source
    i(v)  = (softplus(beta * (v - v_c)) / beta) ^ 1.5   3/2-power plate current with
                                                    a smooth cutoff
    y     = (i(v_e) - i(Vq)) / (i'(Vq) * k_in * G)  make-up to unity small-signal gain
  g(v) is the grid conduction: 0 for v <= 0, v^2 / (2w) up to the knee w, then v - w/2.
  Cutoff limits the negative swing, grid current the positive one, so the saturation
  is asymmetric; the second harmonic grows with the grid swing (about A / (8 (Vq - v_c))).
  The static curve is the same transfer with q = 0; the neural tube models learn
  N(c) * y, where N(c) is the curve normalisation the engine applies in Standard mode
  (inverse mean |gain| at +-0.12589), so both modes have one level.

Transformers A and B (core saturation, no hysteresis):
    phi = LP1(s, f_core)                            flux proxy: the core sees the
                                                    integral of the voltage, so low
                                                    frequencies drive it harder
    y   = s - rho * e(k * G * phi) / (k * G)        e(x) = x - sat(x): the magnetising
                                                    current beyond the knee, dropped
                                                    across the source impedance
  A: soft tanh knee, slightly lower knee on the negative side (even harmonics),
     corner 150 Hz.  B: harder knee sat(x) = x / (1 + |x / kappa|^p)^(1/p), symmetric,
     corner 90 Hz, so its saturation is more confined to the bass.
  The static curve is the transfer for a 1 kHz tone: the same formula with phi = w * s,
  w = |LP1(1 kHz)|.  The engine multiplies every transformer mode by the curves'
  normalisation, so the neural transformer models learn y itself.

Expansion difference curve: d(u) = alpha_pm * u * |u|^beta, a gentle upward expander
added to the tube stage's output on one channel (alpha differs for the two polarities).
"""

import math

import numpy as np
from scipy import signal

REF_RATE = 96000.0
LEVEL_18DBFS = 0.12589                 # the engine's -18 dBFS point of the curve normalisation
NORM_SCALE = 3.9717214                 # 1 / (2 * 0.12589), as in the engine
REF_LEVEL_FACTOR = 1.2589254           # engine's reference-level factor for "refLevel" 1

NORM_FACTOR = {
    "tube_R": 0.7943282127380371,
    "trans_A": 1.0221350193023682,
    "trans_B": 1.3460643291473389,
}
GAIN_RANGE_DB = {"tube_R": (-22, 22), "trans_A": (-24, 24), "trans_B": (-24, 24)}
CURVE_GAINS_DB = {
    "tube_R": [-22, -16, -10, -4, 0, 4, 10, 16, 22],
    "trans_A": [-24, -18, -12, -6, 0, 4, 10, 16, 20, 24],
    "trans_B": [-24, -18, -12, -6, 0, 4, 10, 16, 20, 24],
}
STAGES = ("tube_R", "trans_A", "trans_B")


def gain_db_for(stage, c):
    lo, hi = GAIN_RANGE_DB[stage]
    return lo + (hi - lo) * np.asarray(c, dtype=np.float64)


def softplus(x):
    return np.logaddexp(0.0, x)


class Triode:
    v_q = -1.0
    v_c = -2.5
    beta = 5.0
    k_in = 0.3
    rho_g = 0.8
    knee = 0.3
    release_s = 0.010
    charge = 0.02

    def __init__(self, rate=REF_RATE):
        self.a_r = math.exp(-1.0 / (self.release_s * rate))
        self.i_q = self._plate(self._grid_limit(np.float64(self.v_q)))
        h = 1e-6
        self.di_q = (self._plate(self._grid_limit(np.float64(self.v_q + h)))
                     - self._plate(self._grid_limit(np.float64(self.v_q - h)))) / (2 * h)

    def _conduction(self, v):
        w = self.knee
        vp = np.maximum(v, 0.0)
        return np.where(vp < w, vp * vp / (2 * w), vp - w / 2)

    def _grid_limit(self, v):
        return v - self.rho_g * self._conduction(v)

    def _plate(self, v):
        return (softplus(self.beta * (v - self.v_c)) / self.beta) ** 1.5

    def _out(self, v, G):
        return (self._plate(self._grid_limit(v)) - self.i_q) / (self.di_q * self.k_in * G)

    def static(self, s, c):
        """Memoryless transfer (no bias shift); s and c broadcast."""
        G = 10.0 ** (gain_db_for("tube_R", c) / 20.0)
        return self._out(self.v_q + self.k_in * G * np.asarray(s, np.float64), G)

    def _grid(self, s, c):
        """Grid voltage without the bias shift, and the drive's gain, for s: [B, T], c: [B]."""
        G = 10.0 ** (gain_db_for("tube_R", c) / 20.0)[:, None]
        return self.v_q + self.k_in * G * np.asarray(s, np.float64), G

    def _shift(self, v_raw):
        q = np.zeros(v_raw.shape[0])
        out = np.empty_like(v_raw)
        a_r, b = self.a_r, self.charge
        # The bias shift only moves while grid current flows or q is still decaying;
        # the loop is over time with the batch vectorised.
        for n in range(v_raw.shape[1]):
            q = a_r * q + b * self._conduction(v_raw[:, n] - q)
            out[:, n] = q
        return out

    def bias_shift(self, s, c):
        """s: [B, T] curve-domain input, c: [B] conditioning -> [B, T] bias shift q."""
        return self._shift(self._grid(s, c)[0])

    def process(self, s, c):
        """s: [B, T] curve-domain input, c: [B] conditioning -> [B, T] output."""
        v_raw, G = self._grid(s, c)
        return self._out(v_raw - self._shift(v_raw), G)


class Transformer:
    def __init__(self, name, rate=REF_RATE):
        self.name = name
        if name == "trans_A":
            self.corner_hz, self.rho, self.k_core = 150.0, 0.8, 1.0
        else:
            self.corner_hz, self.rho, self.k_core = 90.0, 0.85, 1.65
        self.rate = rate
        self.alpha = 1.0 - math.exp(-2 * math.pi * self.corner_hz / rate)
        self.w_1k = self.flux_weight(1000.0)

    def flux_weight(self, f):
        z = np.exp(-2j * np.pi * f / self.rate)
        return abs(self.alpha / (1 - (1 - self.alpha) * z))

    def _sat(self, x):
        if self.name == "trans_A":
            kappa = np.where(x >= 0, 1.0, 0.9)
            return kappa * np.tanh(x / kappa)
        kappa, p = 1.2, 3.0
        return x / (1.0 + np.abs(x / kappa) ** p) ** (1.0 / p)

    def _term(self, phi, D):
        x = D * phi
        return self.rho * (x - self._sat(x)) / D

    def static(self, s, c):
        D = self.k_core * 10.0 ** (gain_db_for(self.name, c) / 20.0)
        s = np.asarray(s, np.float64)
        return s - self._term(self.w_1k * s, D)

    def process(self, s, c):
        s = np.asarray(s, np.float64)
        D = (self.k_core * 10.0 ** (gain_db_for(self.name, c) / 20.0))[:, None]
        phi = signal.lfilter([self.alpha], [1.0, -(1.0 - self.alpha)], s, axis=1)
        return s - self._term(phi, D)


def reference(stage):
    return Triode() if stage == "tube_R" else Transformer(stage)


def static_normalisation(model, c):
    """Inverse mean |gain| at +-0.12589 of the static transfer (the engine's rule)."""
    y1 = model.static(-LEVEL_18DBFS, c)
    y2 = model.static(LEVEL_18DBFS, c)
    s = (np.abs(y2) + np.abs(y1)) * NORM_SCALE
    return np.where(s > 1e-6, 1.0 / np.maximum(s, 1e-12), 1.0)


def stage_target(stage, s, c):
    """What the neural model of a stage must produce (curve domain, before the engine's
    transformer normalisation): N(c) * tube, or the transformer output itself."""
    model = reference(stage)
    y = model.process(s, c)
    if stage == "tube_R":
        y = y * static_normalisation(model, np.asarray(c))[:, None]
    return y


EXPANSION_SIZE = 2048
EXPANSION_ALPHA_POS = 0.14
EXPANSION_ALPHA_NEG = 0.125
EXPANSION_BETA = 1.6


def expansion_diff_curve():
    u = np.linspace(-1.0, 1.0, EXPANSION_SIZE)
    alpha = np.where(u >= 0, EXPANSION_ALPHA_POS, EXPANSION_ALPHA_NEG)
    return alpha * u * np.abs(u) ** EXPANSION_BETA
