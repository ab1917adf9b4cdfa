"""File formats of the tone-model resources and numpy re-implementations of the
runtime's packing and forward passes (float32 throughout, like the plug-in).

Used by the generator to check what it exports and by check_resources.py, so this
module needs numpy only.
"""

import json
import math
import os

import numpy as np

F32 = np.float32

TUBE_NORM = 0.7943282127380371
TRANS_A_NORM = 1.0221350193023682
TRANS_B_NORM = 1.3460643291473389
NORMS = {"tube_R": TUBE_NORM, "trans_A": TRANS_A_NORM, "trans_B": TRANS_B_NORM}
GAIN_DB = {"tube_R": (-22, 22), "trans_A": (-24, 24), "trans_B": (-24, 24)}

LSTM_FILES = {
    (stage, h): "model_%s_lstm_sd%s.json" % (stage, "" if h == 32 else "_%d" % h)
    for stage in ("tube_R", "trans_A", "trans_B") for h in (32, 64, 96)
}
FILM_CONFIGS = {  # name -> (channels, layers, file suffix)
    "film16": (16, 10, ""),
    "film24": (24, 20, "_plus"),
    "film8": (8, 10, "_10L8ch"),
}
FILM_FILES = {
    (stage, cfg): "film_%s%s.json" % (stage, FILM_CONFIGS[cfg][2])
    for stage in ("tube_R", "trans_A", "trans_B") for cfg in FILM_CONFIGS
}
CURVE_FILES = {stage: "static_curves_%s.json" % stage for stage in ("tube_R", "trans_A", "trans_B")}
OTHER_FILES = ["default_model.json", "filter_coefficients.json", "clipper_params.json",
               "expansion_diff_hardware.json"]


def all_resource_names():
    return (sorted(LSTM_FILES.values()) + sorted(FILM_FILES.values())
            + sorted(CURVE_FILES.values()) + OTHER_FILES)


def film_dilations(layers):
    return [2 ** (l % 10) for l in range(layers)]


# ---------------------------------------------------------------- JSON text

def _num32(x):
    """Shortest text that reads back as the same float32."""
    v = F32(x)
    if not np.isfinite(v):
        raise ValueError("non-finite value in model data")
    t = np.format_float_positional(v, unique=True, trim="-") if 1e-4 <= abs(v) < 1e6 or v == 0 \
        else np.format_float_scientific(v, unique=True, trim="-")
    return t


def _num64(x):
    v = float(x)
    if not math.isfinite(v):
        raise ValueError("non-finite value in model data")
    return repr(v)


class Raw:
    """A pre-formatted JSON fragment."""

    def __init__(self, text):
        self.text = text


def f32_array(a):
    a = np.asarray(a)
    if a.ndim == 0:
        return Raw(_num32(a))
    if a.ndim == 1:
        return Raw("[" + ",".join(_num32(v) for v in a) + "]")
    return Raw("[" + ",".join(f32_array(r).text for r in a) + "]")


def f64_array(a):
    return Raw("[" + ",".join(_num64(v) for v in np.asarray(a, np.float64)) + "]")


def dumps(obj):
    if isinstance(obj, Raw):
        return obj.text
    if isinstance(obj, dict):
        return "{" + ",".join(json.dumps(k) + ":" + dumps(v) for k, v in obj.items()) + "}"
    if isinstance(obj, (list, tuple)):
        return "[" + ",".join(dumps(v) for v in obj) + "]"
    if isinstance(obj, float) and not math.isfinite(obj):
        raise ValueError("non-finite value in metadata")
    return json.dumps(obj)


def write_atomic(path, text):
    tmp = path + ".tmp%d" % os.getpid()
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, path)


def load(path):
    with open(path, "r", encoding="utf-8") as f:
        return json.load(f)


# ---------------------------------------------------------------- LSTM

class Lstm:
    """The runtime's LstmModel: packed 4H x (H + 3) matrix, gate order f, i, o, g."""

    def __init__(self, doc, batch=1):
        wih = np.asarray(doc["lstm.weight_ih_l0"], F32)        # [4H][inputs]
        whh = np.asarray(doc["lstm.weight_hh_l0"], F32)        # [4H][H]
        bias = (np.asarray(doc["lstm.bias_ih_l0"], F32) + np.asarray(doc["lstm.bias_hh_l0"], F32)).astype(F32)
        H = whh.shape[1]
        self.H = H
        cols = np.zeros((H + 3, 4 * H), F32)                    # one packed column per row here
        for k in range(min(2, wih.shape[1])):
            cols[k] = wih[:, k]
        cols[2:H + 2] = whh.T
        cols[H + 2] = bias
        order = np.concatenate([np.arange(H, 2 * H), np.arange(0, H), np.arange(3 * H, 4 * H), np.arange(2 * H, 3 * H)])
        self.W = np.ascontiguousarray(cols[:, order].T)       # [4H][H+3]
        self.head = np.asarray(doc["linear.weight"], F32)[0][:H]
        self.head_bias = F32(np.asarray(doc["linear.bias"], F32)[0])
        self.batch = batch
        self.reset()

    def reset(self):
        self.h = np.zeros((self.batch, self.H), F32)
        self.c = np.zeros((self.batch, self.H), F32)

    def run(self, x, cond):
        """x: [batch, T] (or [T]); cond: scalar or [batch]. Returns the same shape."""
        single = np.ndim(x) == 1
        x = np.atleast_2d(np.asarray(x, F32))
        cond = np.broadcast_to(np.asarray(cond, F32), (x.shape[0],))
        H = self.H
        Wx, Wc, Wh, Wb = self.W[:, 0], self.W[:, 1], self.W[:, 2:H + 2], self.W[:, H + 2]
        base = (np.outer(cond, Wc) + Wb).astype(F32)            # [batch][4H]
        out = np.empty(x.shape, F32)
        h, c = self.h, self.c
        WhT = np.ascontiguousarray(Wh.T)
        for t in range(x.shape[1]):
            z = base + np.outer(x[:, t], Wx) + h @ WhT
            s = (1.0 / (1.0 + np.exp(-z[:, :3 * H]))).astype(F32)
            g = np.tanh(z[:, 3 * H:])
            c = (s[:, :H] * c + s[:, H:2 * H] * g).astype(F32)
            h = (s[:, 2 * H:3 * H] * np.tanh(c)).astype(F32)
            out[:, t] = h @ self.head + self.head_bias
        self.h, self.c = h, c
        return out[0] if single else out

    def prime(self, cond, count=512):
        self.reset()
        self.run(np.zeros((self.batch, count), F32), cond)


# ---------------------------------------------------------------- FiLMHybrid

class FiLM:
    """The runtime's FiLMHybridNet with its stage head, block by block with layer histories."""

    def __init__(self, doc, channels, layers):
        C, L = channels, layers
        self.C, self.L = C, L
        self.dil = film_dilations(L)
        self.conv_w, self.conv_b = [], []
        for l in range(L):
            W = np.asarray(doc["conv%d.weight" % l], F32)       # [C][in][3]
            cin = W.shape[1]
            packed = np.zeros((3 * cin, C), F32)
            for b in range(3):
                packed[b * cin:(b + 1) * cin, :] = W[:, :, 2 - b].T
            self.conv_w.append(packed)
            self.conv_b.append(np.asarray(doc["conv%d.bias" % l], F32)[:C])
        rp = np.asarray(doc["res_proj.weight"], F32)
        self.rp_w = np.stack([rp[:, 0, 0], rp[:, 1, 0]]).astype(F32)   # [2][C]
        self.rp_b = np.asarray(doc["res_proj.bias"], F32)[:C]
        self.film_w = np.asarray(doc["film.weight"], F32)[:, 0][:2 * L * C]
        self.film_b = np.asarray(doc["film.bias"], F32)[:2 * L * C]
        self.head = np.asarray(doc["linear.weight"], F32)[0]
        self.head_bias = F32(np.asarray(doc["linear.bias"], F32)[0])
        self.set_conditioning(0.0)
        self.clear()

    def clear(self):
        self.hist = [np.zeros((2 * d, 2 if l == 0 else self.C), F32) for l, d in enumerate(self.dil)]

    def set_conditioning(self, x):
        film = (F32(x) * self.film_w + self.film_b).astype(F32)
        C = self.C
        self.scale = [film[2 * C * l:2 * C * l + C] for l in range(self.L)]
        self.shift = [film[2 * C * l + C:2 * C * l + 2 * C] for l in range(self.L)]

    def forward(self, pairs):
        """pairs: [N][2] (scaled sample, conditioning) -> head output [N]."""
        N = pairs.shape[0]
        skip = np.zeros((N, self.C), F32)
        prev = None
        for l in range(self.L):
            d = self.dil[l]
            block = pairs if l == 0 else prev
            inp = np.concatenate([self.hist[l], block]).astype(F32)
            h = 2 * d
            im2col = np.concatenate([inp[h:h + N], inp[h - d:h - d + N], inp[0:N]], axis=1)
            pre = (im2col @ self.conv_w[l] + self.conv_b[l]).astype(F32)
            act = np.tanh((pre * self.scale[l]).astype(F32) + self.shift[l]).astype(F32)
            skip += act
            if l == 0:
                out = act + (pairs @ self.rp_w + self.rp_b).astype(F32)
            else:
                out = act + prev
            self.hist[l] = inp[N:N + h].copy()
            prev = out.astype(F32)
        return (skip @ self.head + self.head_bias).astype(F32)

    def process(self, samples, input_scale, cond):
        r = F32(1.0) / F32(input_scale)
        pairs = np.empty((len(samples), 2), F32)
        pairs[:, 0] = (np.asarray(samples, F32) * r).astype(F32)
        pairs[:, 1] = F32(cond)
        return self.forward(pairs)


# ---------------------------------------------------------------- static curves

def _tangents(pm, p0, p1, p2):
    d = p1 - p0
    m0 = ((p0 - pm) + d) / 2
    m1 = ((p2 - p1) + d) / 2
    with np.errstate(divide="ignore", invalid="ignore"):
        a = np.where(d != 0, m0 / d, 0)
        b = np.where(d != 0, m1 / d, 0)
    m0 = np.where(a < 0, 0, m0)
    m1 = np.where(b < 0, 0, m1)
    big = a * a + b * b > 9
    tau = np.where(big, 3 / np.sqrt(np.where(big, a * a + b * b, 1)), 1)
    m0 = np.where(big, tau * a * d, m0)
    m1 = np.where(big, tau * b * d, m1)
    zero = d == 0
    return np.where(zero, 0, m0).astype(F32), np.where(zero, 0, m1).astype(F32)


def _hermite(p0, m0, p1, m1, t):
    t2, t3 = t * t, t * t * t
    return ((2 * t3 - 3 * t2 + 1) * p0 + (t3 - 2 * t2 + t) * m0 + (-2 * t3 + 3 * t2) * p1 + (t3 - t2) * m1)


class CurveFamily:
    def __init__(self, doc):
        self.N = int(doc.get("table_size", 2048))
        self.curves = [np.asarray(c["curve"], F32) for c in doc["curves"]]
        self.gn = np.array([c.get("gain_norm", 0.5) for c in doc["curves"]], F32)
        self.has_f1 = all("curve_f1" in c for c in doc["curves"])
        for c in doc["curves"]:
            self.N = min(self.N, len(c["curve"]), len(c.get("curve_f1", c["curve"])))
        self.norms = np.array([self._norm_of(g) for g in self.gn], F32)

    def locate(self, g):
        n = len(self.curves)
        if n == 1:
            return 0, 0, F32(0)
        for i in range(n - 1):
            if g <= self.gn[i + 1]:
                diff = self.gn[i + 1] - self.gn[i]
                t = (F32(g) - self.gn[i]) / diff if diff > 1e-6 else F32(0)
                return i, i + 1, F32(t)
        return n - 1, n - 1, F32(0)

    def _blend(self, values, g):
        lo, up, t = self.locate(g)
        n = len(self.curves)
        if n > 3 and lo > 0 and up < n - 1:
            m0, m1 = _tangents(values[lo - 1], values[lo], values[up], values[up + 1])
            return _hermite(values[lo], m0, values[up], m1, t).astype(F32)
        return ((1 - t) * values[lo] + t * values[up]).astype(F32)

    def evaluate(self, x, g):
        N = self.N
        pos = min(max((x + 1) * 0.5 * (N - 1), 0), N - 1)
        i = int(math.floor(pos))
        f = F32(pos - i)
        samples = []
        for c in self.curves:
            m0, m1 = _tangents(c[max(i - 1, 0)], c[i], c[min(i + 1, N - 1)], c[min(i + 2, N - 1)])
            samples.append(_hermite(c[i], m0, c[min(i + 1, N - 1)], m1, f))
        return float(self._blend(np.array(samples, F32), g))

    def _norm_of(self, g):
        s = (abs(self.evaluate(0.12589, g)) + abs(self.evaluate(-0.12589, g))) * 3.9717214
        return 1.0 / s if s > 1e-6 else 1.0

    def normalisation(self, g):
        lo, up, t = self.locate(g)
        return float((1 - t) * self.norms[lo] + t * self.norms[up])

    def table(self, g):
        vals = self._blend(np.array([c[:self.N] for c in self.curves], F32), g)
        N = self.N
        idx = np.arange(N - 1)
        m0, m1 = _tangents(vals[np.maximum(idx - 1, 0)], vals[idx], vals[idx + 1], vals[np.minimum(idx + 2, N - 1)])
        return CurveTable(vals, m0, m1)


class CurveTable:
    def __init__(self, values, m0, m1):
        self.v, self.m0, self.m1 = values, m0, m1
        N = len(values)
        seg = (values[:-1].astype(np.float64) + values[1:]) / 2 + (m0.astype(np.float64) - m1) / 12
        self.F = np.concatenate([[0.0], np.cumsum(seg / (N - 1))])

    def _pos(self, x):
        N = len(self.v)
        pos = np.clip((np.asarray(x, np.float64) + 1) * 0.5 * (N - 1), 0, N - 1)
        i = np.minimum(np.floor(pos).astype(int), N - 2)
        return i, pos - i

    def lookup(self, x):
        i, t = self._pos(x)
        return _hermite(self.v[i], self.m0[i], self.v[i + 1], self.m1[i], t.astype(F32)).astype(F32)

    def antiderivative(self, x):
        """F(x) over the normalised position, extended linearly beyond +-1 with the
        end values as slopes (so a steady input beyond the ends gives the end value)."""
        x = np.asarray(x, np.float64)
        N = len(self.v)
        i, c = self._pos(x)
        v0, v1 = self.v[i].astype(np.float64), self.v[i + 1].astype(np.float64)
        F = self.F[i] + ((c - c ** 3 + c ** 4 / 2) * v0 + (c ** 4 / 4 - 2 * c ** 3 / 3 + c ** 2 / 2) * self.m0[i]
                         + (c ** 3 - c ** 4 / 2) * v1 + (c ** 4 / 4 - c ** 3 / 3) * self.m1[i]) / (N - 1)
        F = np.where(x > 1, self.F[-1] + (x - 1) * 0.5 * float(self.v[-1]), F)
        F = np.where(x < -1, (x + 1) * 0.5 * float(self.v[0]), F)
        return F

    def adaa(self, a, b):
        a = np.float64(a)
        b = np.float64(b)
        if abs(a - b) >= 1e-10:
            return F32((self.antiderivative(a) - self.antiderivative(b)) * 2 / (a - b))
        return F32(self.lookup((a + b) / 2))
