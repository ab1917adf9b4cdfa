"""Torch models with the runtime's structure, their training and their export.

LSTM: one layer, inputs (scaled sample, conditioning), linear head: the state-dict names
are those of the file format.  FiLMHybrid: causal dilated kernel-3 convolutions; the FiLM
generator (film = c * w + b) scales the biased convolution and adds a shift, tanh, the
skip sum of all activations feeds the head, layer 0 adds a 1x1 projection of the inputs
and every later layer adds its input.

Training target: the residual correction (reference output - input) / norm_factor in the
net's input domain, which is what the engine adds to the stage input after scaling the
net output back.  Every net is first fitted without memory to the static relation on a
dense grid (pretrain_static), then trained on sequences; the loss is the batch ESR of the
residual plus a smaller per-segment ESR (so quiet, nearly linear segments still count),
silent rows teach the nets that silence maps to silence, and steady low-level sines over
the drive range, each scored against its own residual, teach the small-signal gain and
the weak harmonics of low drive.
"""

import copy
import json
import math
import os
import time

import numpy as np
import torch
import torch.nn as nn
import torch.nn.functional as F
from torch.nn.utils import stateless

import formats
import silence

# Fixed gains around the trainable weights, folded into the exported tensors.  The audio
# input is small (about 0.1) and the correction is a small nonlinear part of it; without
# the input gain Adam needs thousands of steps just to grow the first layer's weights.
IN_SCALE = 5.0
OUT_SCALE = 1.0
KAPPA = 1e-3
FLOOR = 1e-8
SILENT_SCALE = 1e-4
# An output of 1e-3 on silence costs 1 %: heavier, the term outweighed the fit itself (the
# steady silent output left is removed at export by fix_silence).
SILENT_WEIGHT = 1e-4
# A FiLMHybrid's steady silent output beyond half the export's limit costs this weight per
# such excess (squared, on the export's conditioning grid).  The export removes it with a
# change of the head, and 8 channels give too few features to do that cheaply: a drift to
# 2e-4 (7 times the limit) during a fine-tune took a change of 0.05 to 0.08 on head
# weights of at most 0.11, so the validated (exported) net was another than the trained
# one and every fine-tune of the tube's 8-channel net left it worse than it started.  Under
# the threshold the term costs nothing and leaves the fit alone.
SILENT_EXCESS_WEIGHT = 1.0
# An LSTM's steady silent output is held the same way (the export's correction changed the
# transformer LSTM 96's head by as much as its weights, and that alone made its THD fall over
# the low drives).  Its steady state comes from Newton's method, started from a stream of
# SILENT_SETTLE samples from rest: in the committed transformer nets the slow units are
# still settling at 6000 samples, but a state 2048 samples on lies in the fixed point's pull.
SILENT_SETTLE = 2048
SILENT_NEWTON = 8
PAST_TAP_INIT = 0.05
GLOBAL_WEIGHT = 1.0   # batch-wide ESR of the residual: the loud, driven rows lead
ROW_WEIGHT = 0.1      # per-row ESR: quiet and nearly linear rows still count
VAL_SKIP = 4096
BIAS_HINT_SCALE = 2.0       # volts: the tube's bias shift reaches about 2.8 on the training rows
PRIME = 512                 # samples of silence the runtime runs an LSTM through before a stream
# Low-level sines: the mixed material alone left errors of about -30 dB against the signal
# at low drive (up to 1.5 % THD where the references have 0.03 %, gain off by 0.8 dB at
# -18 dBFS), because there the residual is tiny and hardly counts in either ESR term.
# Each row is scored against its own residual plus LOW_EPS of its input energy, so an
# error 60 dB under the sine costs as much as getting the residual wholly wrong.
LOW_FREQS = (60.0, 100.0, 300.0, 1000.0, 3000.0)
LOW_LEVELS_DB = (-30.0, -24.0, -18.0, -12.0)   # dBFS at the engine, "refLevel" 1
LOW_DRIVES = np.linspace(0.0, 1.0, 11)
LOW_EPS = 1e-6
LOW_WEIGHT = 0.1
LOW_ROWS = 8
LOW_VAL_FREQS = (100.0, 1000.0)
# Progress at which the low-level term starts and reaches full weight.  At full weight from
# the first step its rows (whose residual is nearly zero) pin a fresh net to adding no
# correction at all: the nets first learn the driven material, then the small-signal detail.
LOW_RAMP = (0.3, 0.6)
# Checkpoints are chosen only from here on: before it the low-level term is not yet in
# the loss, and each validation costs tens of iterations.
VALIDATE_FROM = 0.3
# The silence terms grow by this factor over "silent_ramp" (fine-tuning): at the training
# weight the nets leave a steady silent output of 1e-4 to 1e-3, and the head change that
# removes it at export cost several nets all they had learnt.  Late, on a net that already
# fits, the stronger term moves the biases rather than the fit.
SILENT_BOOST = 1000.0
# Harmonic distortion must not fall as the drive rises.  Where a reference is nearly
# linear (low drive, or the transformers above the bass) a net's own error harmonics,
# 60 to 80 dB down, change with the conditioning and cancel part of the real distortion
# as it starts to grow, so the THD dips before it rises.  This term penalises every fall
# of the THD of a steady sine between neighbouring drives of a random ladder.
MONO_FREQS = (100.0, 300.0, 1000.0, 3000.0)
MONO_LENGTH = 1920          # whole periods of every MONO_FREQS at the reference rate
MONO_SETTLE = 1536          # longer than the triode's bias release and the cores' corners;
                            # a FiLMHybrid settles at least its receptive field (settle_of)
MONO_DRIVES = 6
MONO_SCALE = 1e-4           # a fall of 0.01 % THD costs the term's weight
MONO_WEIGHT = 0.1
MONO_EVERY = 2              # iterations between two evaluations (each costs about an iteration)
# Gain of a -18 dBFS sine over the drive range: the small nets drifted up to 0.4 dB off the
# reference at full drive while the error terms above, dominated by the harmonics there,
# hardly noticed.  This term scores each drive's fundamental against the reference's.
GAIN_FREQS = (100.0, 1000.0)
GAIN_SCALE_DB = 0.1         # a gain error of 0.1 dB at one drive costs the term's weight
# At -18 dBFS the nets met the gain by cutting the bass at every level: a quiet level, where
# the reference is nearly linear, holds them to saturating rather than filtering.
GAIN_LEVELS_DB = (-18.0,)
MONO_VAL_DRIVES = np.linspace(0.0, 1.0, 21)
# The evaluation's falling-THD check allows a fall of 0.001 % between neighbouring drives of
# its own ladder; the term above is squared in the fall and costs next to nothing there, and the
# transformer LSTMs kept failing the check at falls of 0.002 to 0.09 %.  This term measures the
# check's own rows (-18 dBFS, 100 Hz and 1 kHz, its 11 drives, settled as long as the check's
# tail, where the two agree to a fifth of the limit) and is linear in each fall beyond half of it.
CHECK_FALL_FREE = 0.5e-5    # fraction: half the evaluation's limit
CHECK_FALL_SCALE = 1e-5     # a fall beyond the free part as large as the limit costs the weight
# The evaluation measures its steady sines 0.1 s in.  The transformer LSTMs' slow units take
# that long: with the short settle of the other sine terms, the level table's rows of the
# committed B LSTM 32 at 100 Hz and full drive came out 0.6 dB and a factor 1.4 in THD from
# what the evaluation measures, so its table and gain terms (and the count of cells held)
# run this settle for the LSTMs as well.
STEADY_SETTLE = 4800
CHECK_FREQS = (100.0, 1000.0)
# Level and THD of steady sines at -18 and 0 dBFS, 100 Hz and 1 kHz, over the drive range:
# the loud rows of the mixed material hold many levels and frequencies at once, and the
# nets met their error terms while at full drive one level and frequency stayed 6 dB and
# a factor 25 in THD off.  Each row scores its level (0.5 dB costs 1) and its THD against
# the reference's (a factor 1.5 costs 1; THD under TABLE_THD_FLOOR counts as the floor).
TABLE_LEVELS_DB = (-18.0, 0.0)
TABLE_FREQS = (100.0, 1000.0)
TABLE_DRIVES = np.linspace(0.0, 1.0, 11)
TABLE_DB = 0.5
TABLE_THD_FLOOR = 1e-4
# Low-bass rows, added to the table term on request ("table_low"): fitted at -18 and 0 dBFS
# only, the transformer nets compressed a 50 Hz sine up to 4 dB more than the cores at the
# levels between (full drive, -9 dBFS).  50 Hz is one whole period of the measured samples.
TABLE_LOW_LEVELS_DB = (-18.0, -6.0, 0.0)
TABLE_LOW_FREQS = (50.0,)
# Harmonic magnitudes of steady sines over the levels and drives: the transformer LSTMs kept
# a floor of 0.03 to 0.4 % THD where the cores are nearly linear (0.0001 to 0.02 %) and left
# out most of the bass saturation at full drive (0.2 % against 7 %), while the THD ratio of
# the level table, one figure per row, moved neither.  Each row scores every harmonic's
# magnitude against the reference's, relative to the reference's harmonic energy plus
# that of a harmonic HARM_FLOOR times the fundamental, compressed by log1p so that neither end outweighs the other.
HARM_LEVELS_DB = (-24.0, -18.0, -12.0, -6.0, 0.0)
HARM_FREQS = (100.0, 1000.0)
HARM_FLOOR = 1e-4


def ramp(progress, span):
    """0 before span[0], 1 from span[1] on, linear in between."""
    lo, hi = span
    return min(1.0, max(0.0, (progress - lo) / max(hi - lo, 1e-9)))


class LstmNet(nn.Module):
    def __init__(self, hidden, inputs=2, memory=None, cond_scale=1.0):
        super().__init__()
        self.lstm = nn.LSTM(inputs, hidden, batch_first=True)
        self.linear = nn.Linear(hidden, 1)
        self.in_scale, self.out_scale = IN_SCALE, OUT_SCALE
        # The conditioning enters scaled and its weights start divided by the same gain:
        # the start is unchanged, but Adam moves those weights cond_scale times faster.
        # A transformer's correction grows about 96 dB over the drive range, which the
        # gates can only follow with weights on the conditioning around 10; at the plain
        # rate Adam needs tens of thousands of steps to grow them that far.
        self.register_buffer("cond_scale", torch.tensor(float(cond_scale)))
        with torch.no_grad():
            self.linear.weight.zero_()
            self.linear.bias.zero_()
            if inputs == 2:
                self.lstm.weight_ih_l0[:, 1] /= cond_scale
            if memory is not None:
                self._init_memory(*memory)

    def inputs(self, u, c):
        """LSTM input frames for audio u [B, T] and conditioning c [B]."""
        if self.lstm.input_size == 2:
            return torch.stack([u * self.in_scale, (c * self.cond_scale)[:, None].expand_as(u)], dim=-1)
        return u[..., None] * self.in_scale

    def _init_memory(self, fraction, shortest, longest):
        """Turns a fraction of the units into leaky integrators with time constants
        spread geometrically from shortest to longest samples: forget bias log(T - 1)
        and input bias its negative, so for small inputs the cell is a one-pole
        low-pass with coefficient 1/T.  A transformer's core follows the low-passed
        input (its flux); from the default biases (memory of a sample or two) the nets
        did not grow such units in hours of training."""
        n = int(round(self.lstm.hidden_size * fraction))
        self.make_leaky(np.geomspace(shortest, longest, n))

    def make_leaky(self, samples):
        """Turns the first len(samples) units into leaky integrators with these time constants."""
        H = self.lstm.hidden_size
        n = len(samples)
        T = torch.tensor(np.asarray(samples), dtype=torch.float32)
        b = torch.log(T - 1.0)
        for name in ("bias_ih_l0", "bias_hh_l0"):
            getattr(self.lstm, name)[:n].fill_(0.0)
            getattr(self.lstm, name)[H:H + n].fill_(0.0)
        # torch adds both bias vectors; gate order input, forget, cell, output.
        self.lstm.bias_ih_l0[:n] = -b
        self.lstm.bias_ih_l0[H:H + n] = b

    def hidden(self, u, c, hc):
        return self.lstm(self.inputs(u, c), hc)

    def head(self, h):
        return self.linear(h)[..., 0] * self.out_scale

    def run(self, u, c, hc):
        h, hc = self.hidden(u, c, hc)
        return self.head(h), hc

    def forward(self, u, c):
        return self.run(u, c, None)[0]

    def primed(self, u, c):
        """Output for u after PRIME samples of silence, as the runtime starts a stream."""
        _, hc = self.run(torch.zeros(len(u), PRIME), c, None)
        return self.run(u, c, hc)[0]

    def _silent_step(self, h, drive):
        """Next hidden state for silent input from h, with the cell state at the value it
        settles to for these gates (c = i g / (1 - f)): a fixed point of this map is the
        steady silent state.  Returns it and the gate values."""
        a = drive + h @ self.lstm.weight_hh_l0.T
        ai, af, ag, ao = a.chunk(4, dim=1)
        i, f, g, o = torch.sigmoid(ai), torch.sigmoid(af), torch.tanh(ag), torch.sigmoid(ao)
        leak = torch.sigmoid(-af)       # 1 - f without its rounding near f = 1
        cell = i * g / leak
        return o * torch.tanh(cell), (i, f, g, o, cell, leak)

    def _silent_jacobian(self, gates):
        """d(_silent_step)/dh for every row: [B, H, H]."""
        i, f, g, o, cell, leak = gates
        W = self.lstm.weight_hh_l0.view(4, self.lstm.hidden_size, -1)
        tc = torch.tanh(cell)
        d_cell = o * (1 - tc ** 2)
        per_gate = ((i * (1 - i) * g / leak)[:, :, None] * W[0] + (cell * f)[:, :, None] * W[1]
                    + (i * (1 - g ** 2) / leak)[:, :, None] * W[2])
        return (o * (1 - o) * tc)[:, :, None] * W[3] + d_cell[:, :, None] * per_gate

    def silent_output(self, c):
        """Steady output for silent audio with conditioning c, differentiable in every
        parameter.  The transformer nets' slow units take thousands of samples to settle,
        too many to stream every iteration: the steady state is found by Newton's method
        (from the last one found, or from a stream of SILENT_SETTLE samples from rest) and
        its gradient by the implicit function theorem, (I - J)^-1 d(step)/d(parameters)."""
        drive = (self.inputs(torch.zeros(len(c), 1), c)[:, 0] @ self.lstm.weight_ih_l0.T
                 + self.lstm.bias_ih_l0 + self.lstm.bias_hh_l0)
        eye = torch.eye(self.lstm.hidden_size)
        with torch.no_grad():
            d = drive.detach()
            cached = getattr(self, "_steady", None)
            if cached is not None and cached[0].shape == c.shape and torch.equal(cached[0], c):
                h = cached[1]
            else:
                _, (h, _) = self.run(torch.zeros(len(c), SILENT_SETTLE), c, None)
                h = h[0]
            for _ in range(SILENT_NEWTON):
                nxt, gates = self._silent_step(h, d)
                step = torch.linalg.solve(eye - self._silent_jacobian(gates), (h - nxt)[:, :, None])[:, :, 0]
                h = h - step
                if step.abs().max() < 1e-7:
                    break
            _, gates = self._silent_step(h, d)
            jac = self._silent_jacobian(gates)
            self._steady = (c.clone(), h)
        z, _ = self._silent_step(h, drive)
        steady = h + torch.linalg.solve(eye - jac, (z - z.detach())[:, :, None])[:, :, 0]
        return self.head(steady)


class FiLMNet(nn.Module):
    def __init__(self, channels, layers):
        super().__init__()
        self.C, self.L = channels, layers
        self.dil = formats.film_dilations(layers)
        self.convs = nn.ModuleList([nn.Conv1d(2 if l == 0 else channels, channels, 3, dilation=d)
                                    for l, d in enumerate(self.dil)])
        self.res_proj = nn.Conv1d(2, channels, 1)
        self.film = nn.Linear(1, 2 * layers * channels)
        self.linear = nn.Linear(channels, 1)
        self.in_scale, self.out_scale = IN_SCALE, OUT_SCALE
        with torch.no_grad():
            self.film.weight.mul_(0.1)
            b = torch.zeros(layers, 2, channels)
            b[:, 0, :] = 1.0
            self.film.bias.copy_(b.flatten())
            self.linear.weight.zero_()
            self.linear.bias.zero_()
            # Start close to a memoryless network: the taps of earlier frames begin small,
            # so the nets first learn the static shape and then the memory they need.
            for conv in self.convs:
                conv.weight[:, :, :2].mul_(PAST_TAP_INIT)

    @property
    def receptive_field(self):
        return 2 * sum(self.dil)

    def primed(self, u, c):
        """Output for u from silent history (the runtime's convolution state starts at zero)."""
        return self(u, c)

    def forward(self, u, c):
        B, T = u.shape
        x = torch.stack([u * self.in_scale, c[:, None].expand_as(u)], dim=1)      # [B, 2, T]
        film = self.film(c[:, None]).view(B, self.L, 2, self.C)
        skip = 0
        h = x
        for l, conv in enumerate(self.convs):
            d = self.dil[l]
            z = conv(F.pad(h, (2 * d, 0)))
            a = torch.tanh(z * film[:, l, 0, :, None] + film[:, l, 1, :, None])
            skip = skip + a
            h = a + (self.res_proj(x) if l == 0 else h)
        return self.linear(skip.transpose(1, 2))[..., 0] * self.out_scale

    def static_output(self, u, c):
        """Output of the memoryless net (only the current-frame taps) for every pair of
        an input value u[j] and a conditioning value c[i]: [len(c), len(u)]."""
        Cn, Un = c.shape[0], u.shape[0]
        cc = c[:, None].expand(Cn, Un).reshape(-1)
        x = torch.stack([u[None, :].expand(Cn, Un).reshape(-1) * self.in_scale, cc], dim=1)
        film = self.film(cc[:, None]).view(-1, self.L, 2, self.C)
        skip = 0
        h = x
        for l, conv in enumerate(self.convs):
            z = h @ conv.weight[:, :, 2].T + conv.bias
            a = torch.tanh(z * film[:, l, 0] + film[:, l, 1])
            skip = skip + a
            h = a + (x @ self.res_proj.weight[:, :, 0].T + self.res_proj.bias if l == 0 else h)
        return (self.linear(skip)[..., 0] * self.out_scale).view(Cn, Un)

    def silent_output(self, c):
        """Steady output for silent audio with conditioning c (every frame equal)."""
        B = c.shape[0]
        x = torch.stack([torch.zeros_like(c), c], dim=1)           # [B, 2]
        film = self.film(c[:, None]).view(B, self.L, 2, self.C)
        skip = 0
        h = x
        for l, conv in enumerate(self.convs):
            z = h @ conv.weight.sum(dim=2).T + conv.bias
            a = torch.tanh(z * film[:, l, 0] + film[:, l, 1])
            skip = skip + a
            h = a + (x @ self.res_proj.weight[:, :, 0].T + self.res_proj.bias if l == 0 else h)
        return self.linear(skip)[..., 0] * self.out_scale


def static_grid(spec, nu=161, nc=41):
    """Quasi-static training points (u, c) -> residual for the pre-training: the tube's
    static curve, the transformers' 1 kHz equivalent (their memory is learnt afterwards)."""
    import reference as ref
    t = np.linspace(-1, 1, nu)
    s = 1.6 * np.sinh(3 * t) / np.sinh(3)
    c = np.linspace(0, 1, nc) if "fixed_cond" not in spec else np.full(1, spec["fixed_cond"])
    S, Cc = np.meshgrid(s, c)
    model = ref.reference(spec["stage"])
    y = model.static(S, Cc)
    if spec["stage"] == "tube_R":
        y = y * ref.static_normalisation(model, c)[:, None]
    n = spec["norm"]
    target = (y - S) / n if spec["residual"] else y / n
    return (torch.tensor(s / n, dtype=torch.float32), torch.tensor(c, dtype=torch.float32),
            torch.tensor(target, dtype=torch.float32))


def sine_bank(spec, length):
    """Steady sines (every frequency, level and drive of the LOW_ settings, random phase)
    and their residual targets in the net's domain: (u, c, t, freq) arrays."""
    import reference as ref
    rng = np.random.default_rng(spec["seed"] + 2)
    tt = np.arange(length) / ref.REF_RATE
    drives = LOW_DRIVES if "fixed_cond" not in spec else np.full(1, spec["fixed_cond"])
    rows, conds, freqs = [], [], []
    for f in LOW_FREQS:
        for lv in LOW_LEVELS_DB:
            for c in drives:
                amp = ref.LEVEL_18DBFS * 10 ** ((lv + 18.0) / 20.0)
                rows.append(amp * np.sin(2 * np.pi * f * tt + rng.uniform(0, 2 * np.pi)))
                conds.append(c)
                freqs.append(f)
    x = np.array(rows)
    c = np.array(conds)
    u, t = domain(spec, x, ref.stage_target(spec["stage"], x, c))
    return u.astype(np.float32), c.astype(np.float32), t.astype(np.float32), np.array(freqs)


def low_row_weight(u, t, eps=LOW_EPS):
    return 1.0 / ((t ** 2).mean(dim=1) + eps * (u ** 2).mean(dim=1) + FLOOR)


def settle_of(spec):
    """Samples a sine row runs before it is measured: a FiLMHybrid's output is steady only
    once its receptive field lies inside the sine, and a shorter settle measured its
    start-up from the zero history."""
    if spec["kind"] == "lstm":
        return MONO_SETTLE
    return max(MONO_SETTLE, 2 * sum(formats.film_dilations(formats.FILM_CONFIGS[spec["size"]][1])))


def sine_rows(spec, freq, level_db, drives, settle=None):
    """The same steady sine from rest at every drive, in the net's domain: (u, c)."""
    import reference as ref
    t = np.arange((settle_of(spec) if settle is None else settle) + MONO_LENGTH) / ref.REF_RATE
    amp = ref.LEVEL_18DBFS * 10 ** ((level_db + 18.0) / 20.0)
    row = amp * np.sin(2 * np.pi * freq * t) / spec["norm"]
    return (torch.tensor(np.tile(row, (len(drives), 1)), dtype=torch.float32),
            torch.tensor(np.asarray(drives), dtype=torch.float32))


def thd_fall(net, u, c, freq):
    """Sum of the squared falls of the THD (fraction) from each drive to the next, in
    units of MONO_SCALE; u holds one sine per drive, the drives rising."""
    return fall_cost(harmonic_ratio(u + net(u, c), freq))


def fall_cost(thd):
    return (torch.relu(thd[:-1] - thd[1:]) ** 2).sum() / MONO_SCALE ** 2


def check_rows(spec):
    """The falling-THD check's rows, steady, in the net's domain: (frequency, (u, c)) for each
    of CHECK_FREQS."""
    import evaluate
    return [(f, sine_rows(spec, f, -18.0, evaluate.DRIVES, settle=STEADY_SETTLE)) for f in CHECK_FREQS]


def check_fall_cost(thd):
    return torch.relu(thd[:-1] - thd[1:] - CHECK_FALL_FREE).sum() / CHECK_FALL_SCALE


def largest_fall(thd, drives):
    """The largest fall of the THD (%) between neighbouring drives and the drive it falls to."""
    falls = (thd[:-1] - thd[1:]).numpy() * 100
    k = int(np.argmax(falls))
    return max(0.0, float(falls[k])), float(drives[k + 1])


def gain_rows(spec, freq, level_db):
    """Sine rows at level_db over the drives and the reference's fundamental at each drive:
    (u, c, fundamental magnitude)."""
    return table_rows(spec, freq, level_db)[:3]


def table_points(spec):
    """(level dBFS, frequency) of the table term's rows: the level table's, and its low-bass
    rows when the run's settings ask for them."""
    points = [(lv, f) for lv in TABLE_LEVELS_DB for f in TABLE_FREQS]
    if spec.get("table_low"):
        points += [(lv, f) for lv in TABLE_LOW_LEVELS_DB for f in TABLE_LOW_FREQS]
    return points


def steady_rows(spec, freq, level_db, drives):
    """sine_rows measured as the evaluation measures its steady sines: the LSTMs settle
    STEADY_SETTLE, the FiLMHybrids their receptive field."""
    return sine_rows(spec, freq, level_db, drives, settle=STEADY_SETTLE if spec["kind"] == "lstm" else None)


def table_rows(spec, freq, level_db):
    """Steady sine rows over TABLE_DRIVES and the reference's fundamental and THD at each
    drive: (u, c, fundamental magnitude, THD)."""
    import reference as ref
    u, c = steady_rows(spec, freq, level_db, TABLE_DRIVES)
    x = u.double().numpy() * spec["norm"]
    y = torch.tensor(ref.stage_target(spec["stage"], x, TABLE_DRIVES) / spec["norm"])
    return u, c, fundamental(y, freq), harmonic_ratio(y, freq)


def harmonic_ratio(y, freq):
    """THD (harmonics 2 to 10, as a fraction of the fundamental) of each row's last MONO_LENGTH samples."""
    bins_of, k = spectrum(y, freq)
    bins = [h * k for h in range(2, 11) if h * k < MONO_LENGTH // 2]
    return torch.sqrt((bins_of[:, bins].abs() ** 2).sum(dim=1) + 1e-30) / bins_of[:, k].abs()


def cell_drives():
    """Indices into TABLE_DRIVES of the drives of the evaluation's level-table cells."""
    import evaluate
    return [int(np.argmin(np.abs(TABLE_DRIVES - d))) for d in evaluate.TABLE_DRIVES]


def table_error(net, rows, freq, cells=None):
    """Mean over the drives of the squared level error in units of TABLE_DB plus the
    squared log THD ratio in units of log 1.5.  With cells (indices into TABLE_DRIVES) also
    how many of those drives hold as the evaluation's level-table cells do."""
    u, c, ref_fund, ref_thd = rows
    y = u + net(u, c)
    db = 20.0 * torch.log10((fundamental(y, freq) + 1e-30) / ref_fund)
    thd = harmonic_ratio(y, freq)
    ratio = torch.log((thd + TABLE_THD_FLOOR) / (ref_thd + TABLE_THD_FLOOR))
    err = ((db / TABLE_DB) ** 2 + (ratio / math.log(1.5)) ** 2).mean()
    if cells is None:
        return err
    return err, int(cells_held(db, thd, ref_thd)[list(cells)].sum())


def cells_held(db, thd, ref_thd):
    """Which rows hold as the evaluation's level-table cells do (evaluate.table_cell): level
    within its limit, THD (fractions here) within its factor with both held up to its floor."""
    import evaluate
    floor = evaluate.TABLE_THD_FLOOR_PCT / 100.0
    a, b = torch.clamp(thd, min=floor), torch.clamp(ref_thd, min=floor)
    return (db.abs() <= evaluate.TABLE_DB) & (torch.maximum(a / b, b / a) <= evaluate.TABLE_THD_FACTOR)


def plugin_rows(spec, freq, level_db):
    """The rows of one level (dBFS at the engine's input) and frequency of the level table as
    the plug-in plays it (evaluate.level_table with plugin): steady sines at the evaluation's
    drives, each drive's share in the engine's crossfade from the dry signal and the stage's
    normalisation, and the reference's fundamental and THD in that crossfade:
    (u, c, share, normalisation, fundamental, THD)."""
    import evaluate
    import reference as ref
    drives = np.asarray(evaluate.TABLE_DRIVES, np.float64)
    u, c = steady_rows(spec, freq, evaluate.plugin_level_db(level_db), drives)
    share = torch.tensor([evaluate.stage_mix(d) for d in drives], dtype=torch.float64)[:, None]
    norm = torch.tensor([evaluate.stage_norm(spec["stage"], spec["kind"], d) for d in drives],
                        dtype=torch.float64)[:, None]
    x = u.double()
    y = (1.0 - share) * x + share * norm * torch.tensor(ref.stage_target(spec["stage"], x.numpy() * spec["norm"],
                                                                         drives) / spec["norm"])
    return u, c, share, norm, fundamental(y, freq), harmonic_ratio(y, freq)


def plugin_cells(net, rows, freq):
    """How many of the rows' cells the net holds as the plug-in plays it."""
    u, c, share, norm, ref_fund, ref_thd = rows
    y = (1.0 - share) * u.double() + share * norm * (u + net(u, c)).double()
    db = 20.0 * torch.log10((fundamental(y, freq) + 1e-30) / ref_fund)
    return int(cells_held(db, harmonic_ratio(y, freq), ref_thd).sum())


def harmonic_rows(spec, freq, level_db):
    """Steady sine rows over TABLE_DRIVES and the reference's harmonic magnitudes (2 to 10)
    and the row's scale (harmonic energy plus the floor's share of the fundamental)."""
    import reference as ref
    u, c = sine_rows(spec, freq, level_db, TABLE_DRIVES)
    x = u.double().numpy() * spec["norm"]
    y = torch.tensor(ref.stage_target(spec["stage"], x, TABLE_DRIVES) / spec["norm"])
    mags, fund = harmonic_magnitudes(y, freq)
    return u, c, mags, (mags ** 2).sum(dim=1) + (HARM_FLOOR * fund) ** 2


def harmonic_magnitudes(y, freq):
    bins_of, k = spectrum(y, freq)
    bins = [h * k for h in range(2, 11) if h * k < MONO_LENGTH // 2]
    return bins_of[:, bins].abs(), bins_of[:, k].abs()


def harmonic_error(net, rows, freq):
    """Mean over the drives of log1p(squared harmonic magnitude error / the row's scale)."""
    u, c, ref_mags, scale = rows
    mags, _ = harmonic_magnitudes(u + net(u, c), freq)
    return torch.log1p(((mags - ref_mags) ** 2).sum(dim=1) / scale).mean()


def spectrum(y, freq):
    """Spectrum of the last MONO_LENGTH samples of each row and the bin of freq."""
    import reference as ref
    return torch.fft.rfft(y[:, -MONO_LENGTH:].double(), dim=1), int(round(freq * MONO_LENGTH / ref.REF_RATE))


def fundamental(y, freq):
    bins_of, k = spectrum(y, freq)
    return bins_of[:, k].abs()


def gain_error(net, rows, freq):
    """Mean squared gain error (dB) of the fundamental over the drives, in units of GAIN_SCALE_DB."""
    u, c, ref_fund = rows
    fund = fundamental(u + net(u, c), freq)
    db = 20.0 * torch.log10((fund + 1e-30) / ref_fund)
    return (db ** 2).mean() / GAIN_SCALE_DB ** 2


def widen_lstm(model, sd):
    """Loads the state of a narrower LSTM into the first units of model, keeping the
    function: the new units get the model's own start but neither reach the old units
    nor the head, so the output is that of the narrow net and training grows them from
    there.  A wide net trained from scratch gets a third of the iterations of a narrow
    one in the same time.  The new units' cell input sees the audio alone, so on silence
    they stay at rest: otherwise the export's silence correction used their (random)
    silent output and moved the head, which broke the narrow net's THD order."""
    H = model.lstm.hidden_size
    h = sd["lstm.weight_hh_l0"].shape[1]
    assert h <= H and float(sd.get("cond_scale", torch.tensor(1.0))) == float(model.cond_scale)
    with torch.no_grad():
        for gate in range(4):
            new, old = slice(gate * H, gate * H + h), slice(gate * h, (gate + 1) * h)
            model.lstm.weight_ih_l0[new] = sd["lstm.weight_ih_l0"][old]
            model.lstm.weight_hh_l0[new] = 0.0
            model.lstm.weight_hh_l0[new, :h] = sd["lstm.weight_hh_l0"][old]
            model.lstm.bias_ih_l0[new] = sd["lstm.bias_ih_l0"][old]
            model.lstm.bias_hh_l0[new] = sd["lstm.bias_hh_l0"][old]
        cell = slice(2 * H + h, 3 * H)
        model.lstm.weight_ih_l0[cell, 1:] = 0.0
        model.lstm.weight_hh_l0[cell] = 0.0
        model.lstm.bias_ih_l0[cell] = 0.0
        model.lstm.bias_hh_l0[cell] = 0.0
        model.linear.weight.zero_()
        model.linear.weight[:, :h] = sd["linear.weight"]
        model.linear.bias.copy_(sd["linear.bias"])


def narrow_lstm(model, sd):
    """Loads the first units of a wider LSTM's state into model, dropping the rest and their
    reach into the kept units and the head.  A net widened from a narrow one and trained
    on can keep most of what it learnt in its first units: the transformer A LSTM 96 cut
    to 32 units read a held-out residual of 0.022, where the 32-unit net's own training
    had not come below 0.27."""
    H = model.lstm.hidden_size
    h = sd["lstm.weight_hh_l0"].shape[1]
    assert H < h and float(sd.get("cond_scale", torch.tensor(1.0))) == float(model.cond_scale)
    with torch.no_grad():
        for gate in range(4):
            new, old = slice(gate * H, (gate + 1) * H), slice(gate * h, gate * h + H)
            model.lstm.weight_ih_l0[new] = sd["lstm.weight_ih_l0"][old]
            model.lstm.weight_hh_l0[new] = sd["lstm.weight_hh_l0"][old, :H]
            model.lstm.bias_ih_l0[new] = sd["lstm.bias_ih_l0"][old]
            model.lstm.bias_hh_l0[new] = sd["lstm.bias_hh_l0"][old]
        model.linear.weight.copy_(sd["linear.weight"][:, :H])
        model.linear.bias.copy_(sd["linear.bias"])


def resize(model, sd):
    """Starts model from a net of its kind with another size: an LSTM from a wider or a
    narrower one, a FiLMHybrid only from a narrower one (the committed ones cut down to fewer
    channels and layers read held-out residuals of 0.32 to 1.7, against 0.29 to 0.53 for the
    nets of those sizes)."""
    if isinstance(model, LstmNet):
        (narrow_lstm if sd["lstm.weight_hh_l0"].shape[1] > model.lstm.hidden_size else widen_lstm)(model, sd)
    else:
        widen_film(model, sd)


def widen_film(model, sd):
    """Loads the state of a FiLMHybrid net with fewer channels and layers (the same
    dilations for its layers) into the first channels and layers of model, keeping the
    function: the new channels of the narrow net's layers see the audio and each other
    but not the old channels or the conditioning's shift, and reach neither the old
    channels nor the head; the added layers start with zero taps and shift, so their
    output is zero.  On silence every new channel rests at zero, so the export's
    silence correction finds what the narrow net's found."""
    C, L = model.C, model.L
    c, l_n = sd["res_proj.weight"].shape[0], sum(1 for k in sd if k.startswith("convs.") and k.endswith(".weight"))
    assert c <= C and l_n <= L and formats.film_dilations(l_n) == model.dil[:l_n]
    film_w = model.film.weight.detach().view(L, 2, C).clone()
    film_b = model.film.bias.detach().view(L, 2, C).clone()
    old_w, old_b = sd["film.weight"].view(l_n, 2, c), sd["film.bias"].view(l_n, 2, c)
    with torch.no_grad():
        for l, conv in enumerate(model.convs):
            if l >= l_n:
                conv.weight.zero_()
                conv.bias.zero_()
                film_w[l, 1].zero_()
                film_b[l, 1].zero_()
                continue
            ci = sd["convs.%d.weight" % l].shape[1]
            conv.weight[:c] = 0.0
            conv.weight[:c, :ci] = sd["convs.%d.weight" % l]
            (conv.weight[c:, 1] if l == 0 else conv.weight[c:, :ci]).zero_()
            conv.bias[:c] = sd["convs.%d.bias" % l]
            conv.bias[c:] = 0.0
            film_w[l, :, :c], film_b[l, :, :c] = old_w[l], old_b[l]
            film_w[l, 1, c:] = 0.0
            film_b[l, 1, c:] = 0.0
        model.film.weight.copy_(film_w.reshape(-1, 1))
        model.film.bias.copy_(film_b.flatten())
        model.res_proj.weight[:c] = sd["res_proj.weight"]
        model.res_proj.weight[c:, 1] = 0.0
        model.res_proj.bias[:c] = sd["res_proj.bias"]
        model.res_proj.bias[c:] = 0.0
        model.linear.weight.zero_()
        model.linear.weight[:, :c] = sd["linear.weight"]
        model.linear.bias.copy_(sd["linear.bias"])


def pretrain_static(model, spec, log, steps, grid):
    """Fits the net, run without memory, to the static relation on a dense grid; the
    zero input is one of the grid points, so silence maps to silence from the start."""
    u, c, target = static_grid(spec, *grid)
    zero = int(np.argmin(np.abs(u.numpy())))
    lr0 = spec.get("pretrain_lr", 3e-3)
    opt = torch.optim.Adam(model.parameters(), lr=lr0)
    lstm = isinstance(model, LstmNet)
    if not lstm:
        with torch.no_grad():
            for conv in model.convs:
                conv.weight[:, :, :2].zero_()
    den = (target ** 2).sum(dim=1) + KAPPA * (u ** 2).sum() + FLOOR * target.shape[1]
    for k in range(steps):
        for g in opt.param_groups:
            g["lr"] = lr0 * 0.5 * (1 + math.cos(math.pi * k / steps)) + 1e-5
        if lstm:
            # The grid swept up and down twice as one sequence, scored on the second
            # sweep: the net learns to follow the static relation from whatever state a
            # signal leaves (the steady state of a constant input alone does not carry
            # over to sequences).
            n = len(u)
            order = torch.cat([torch.arange(n), torch.arange(n - 1, -1, -1)]).repeat(2)
            out = model(u[order][None, :].expand(len(c), -1), c)[:, 2 * n:]
            pred = torch.stack([out[:, :n], out[:, n:].flip(1)])
        else:
            pred = model.static_output(u, c)[None]
        num = ((pred - target) ** 2).sum(dim=2).mean(dim=0)
        loss = (num / den).mean() + GLOBAL_WEIGHT * num.sum() / (target ** 2).sum() \
            + (pred[..., zero] ** 2).mean() / SILENT_SCALE ** 2 * SILENT_WEIGHT
        opt.zero_grad()
        loss.backward()
        if not lstm:
            for conv in model.convs:
                conv.weight.grad[:, :, :2] = 0
        opt.step()
        if k % 200 == 0 or k == steps - 1:
            log("%s static pre-training %d/%d loss %.3e" % (spec["name"], k, steps, loss.item()))


def load_weights(model, sd):
    """load_state_dict that also takes checkpoints from before the conditioning gain
    (an LSTM state without "cond_scale" was trained with gain 1)."""
    sd = dict(sd)
    if isinstance(model, LstmNet):
        sd.setdefault("cond_scale", torch.tensor(1.0))
        model.__dict__.pop("_steady", None)   # another net's steady state may lie in another's pull
    model.load_state_dict(sd)


def doc_state(doc, model):
    """State dict for model from an exported file: export_doc's folded gains undone."""
    sd = {k: torch.tensor(np.asarray(v, np.float32)) for k, v in doc.items() if k != "__metadata__"}
    if isinstance(model, LstmNet):
        sd["lstm.weight_ih_l0"][:, 0] /= model.in_scale
        if model.lstm.input_size == 2:
            sd["lstm.weight_ih_l0"][:, 1] /= model.cond_scale
        sd["cond_scale"] = model.cond_scale.clone()
    else:
        for l in range(model.L):
            for part in ("weight", "bias"):
                sd["convs.%d.%s" % (l, part)] = sd.pop("conv%d.%s" % (l, part))
        sd["convs.0.weight"][:, 0, :] /= model.in_scale
        sd["res_proj.weight"][:, 0, :] /= model.in_scale
    sd["linear.weight"] /= model.out_scale
    sd["linear.bias"] = sd["linear.bias"].reshape(1) / model.out_scale
    return sd


def start_state(path, model, last):
    """(state dict, its validation figure) to start from: a checkpoint's best (or last)
    state, or an exported file (a committed net; its figure is not recorded there)."""
    if path.endswith(".json"):
        return doc_state(formats.load(path), model), float("nan")
    ck = torch.load(path)
    return (ck["model"] if last else ck["state"]["best_state"]), ck["state"]["best"]


def build(spec):
    if spec["kind"] == "lstm":
        net = LstmNet(spec["size"], spec.get("inputs", 2), spec.get("memory"), spec.get("cond_scale", 1.0))
        if spec.get("hint_weight"):
            # The unit the bias hint teaches starts with the release of the shift it follows:
            # from the default biases Adam needs tens of thousands of steps to reach it.
            import reference as ref
            with torch.no_grad():
                net.make_leaky([ref.Triode.release_s * ref.REF_RATE])
        return net
    ch, layers, _ = formats.FILM_CONFIGS[spec["size"]]
    return FiLMNet(ch, layers)


def warmup_of(model):
    return 512 if isinstance(model, LstmNet) else model.receptive_field


def segment_loss(pred, target, u):
    num = ((pred - target) ** 2).sum(dim=1)
    den = (target ** 2).sum(dim=1) + KAPPA * (u ** 2).sum(dim=1) + FLOOR * target.shape[1]
    return (num / den).mean()


def load_stage_arrays(work, spec):
    d = np.load(os.path.join(work, "data_%s.npz" % spec["data"]))
    return {k: d[k] for k in d.files}


def bias_hint(spec, x, c):
    """What the first LSTM unit is taught to follow: tanh of the tube's bias shift over
    BIAS_HINT_SCALE.  The shift is a leaky charge with a 10 ms release, the whole of the colour
    the static curves leave; through back-propagation over a few milliseconds alone the nets
    learnt too little of it."""
    if spec["stage"] != "tube_R":
        raise ValueError("the bias hint follows the tube's bias shift; %s has none" % spec["name"])
    import reference as ref
    return np.tanh(ref.Triode().bias_shift(x, c) / BIAS_HINT_SCALE).astype(np.float32)


def domain(spec, x, y):
    """Net input and target in the net's domain."""
    n = spec["norm"]
    u = x / n
    if spec["residual"]:
        return u, (y - x) / n
    return u, y / n


def silence_grid(spec):
    """The conditioning values over which the export holds the steady silent output."""
    return torch.linspace(0, 1, 41) if "fixed_cond" not in spec else torch.full((1,), float(spec["fixed_cond"]))


def silent_excess(model, spec):
    """The steady silent output beyond half the export's limit over the conditioning
    grid of fix_silence, squared and in units of that half."""
    half = 0.5 * silence_limit(spec)
    return (torch.relu(model.silent_output(silence_grid(spec)).abs() - half) ** 2).mean() / half ** 2


# Steady silent output the export allows at the engine's output, well under the checks'
# -80 dBFS.  From its static pre-training the tube's 8-channel FiLMHybrid needed a head
# change that took its held-out residual from 0.59 to 0.82, and a small one for the checks'
# own limit, so a run may set its own (spec "silence_out", --silence-limit).
SILENCE_OUT = 3e-5


def silence_limit(spec):
    """Steady silent output allowed at export, net domain."""
    import reference as ref
    return spec.get("silence_out", SILENCE_OUT) / (spec["norm"] * ref.REF_LEVEL_FACTOR)


def train(spec, work, log, export=None):
    torch.set_num_threads(1)
    # The tiny residuals of quiet rows otherwise reach subnormal floats, which are many
    # times slower on the CPU.
    torch.set_flush_denormal(True)
    torch.manual_seed(spec["seed"])
    rng = np.random.default_rng(spec["seed"])
    arr = load_stage_arrays(work, spec)
    xs, cs, ys = arr["train_x"], arr["train_c"], arr["train_y"]
    vx, vc, vy = arr["val_x"], arr["val_c"], arr["val_y"]
    if "fixed_cond" in spec:
        cs = np.full_like(cs, spec["fixed_cond"])
        vc = np.full_like(vc, spec["fixed_cond"])
    u_all, t_all = domain(spec, xs, ys)
    hint_weight = spec.get("hint_weight", 0.0)
    hint_all = bias_hint(spec, xs, cs) if hint_weight else None
    # The batch-wide term is normalised by the residual power of the whole training set,
    # not of the batch: a batch of quiet rows would otherwise weigh as much as a loud one
    # and its tiny denominator makes the gradient spiky.
    res_power = float((t_all.astype(np.float64) ** 2).mean())
    vu, vt = domain(spec, vx, vy)
    model = build(spec)
    warm = warmup_of(model)
    crop = spec["crop"]
    batch = spec["batch"]
    total = spec["iterations"]
    opt = torch.optim.Adam(model.parameters(), lr=spec["lr"])
    ckpt_path = os.path.join(work, spec["name"] + ".pt")
    state = {"it": 0, "best": float("inf"), "best_state": None, "history": []}
    low_weight = spec.get("low_weight", 0.0)
    low_eps = spec.get("low_eps", LOW_EPS)
    if low_weight:
        bu, bc, bt, bf = sine_bank(spec, u_all.shape[1])
        bank = tuple(torch.tensor(a) for a in (bu, bc, bt))
        sel_val = np.isin(bf, LOW_VAL_FREQS)
        val_bank = tuple(torch.tensor(a[sel_val, :8192]) for a in (bu, bt)) + (torch.tensor(bc[sel_val]),)
    if not os.path.exists(ckpt_path) and spec.get("widen_from"):
        # The source net with the silence correction of its own export (its own fitting
        # rows): the correction moves the small-signal THD by more than the checks allow,
        # and the wide net's would also fit the new units' weights to a few segments.
        source = spec["widen_source"]
        other = build(source)
        sd, best = start_state(spec["widen_from"], other, False)
        load_weights(other, sd)
        fix_silence(other, source, silence_limit(source))
        resize(model, other.state_dict())
        log("%s resized from %s (its best val %.3e)" % (spec["name"], spec["widen_from"], best))
    elif not os.path.exists(ckpt_path) and spec.get("finetune_from"):
        # Fine-tuning starts from the best (or the last) state of an earlier run, or from
        # an exported file, with a fresh optimiser.
        sd, best = start_state(spec["finetune_from"], model, spec.get("finetune_last"))
        load_weights(model, sd)
        log("%s fine-tuning from %s (its best val %.3e)" % (spec["name"], spec["finetune_from"], best))
    elif not os.path.exists(ckpt_path) and spec.get("flux_steps"):
        import flux_start
        flux_start.start(model, spec, u_all, cs, t_all, log)
    elif not os.path.exists(ckpt_path):
        if spec["pretrain_steps"]:
            pretrain_static(model, spec, log, spec["pretrain_steps"], spec["pretrain_grid"])
    else:
        ck = torch.load(ckpt_path)
        load_weights(model, ck["model"])
        opt.load_state_dict(ck["opt"])
        state = ck["state"]
        rng = np.random.default_rng([spec["seed"], state["it"]])
        torch.manual_seed(spec["seed"] + state["it"])
    # The whole held-out set, measured as evaluate.py does (LSTM primed with silence,
    # the first VAL_SKIP samples left out): a short window picks checkpoints by noise.
    vu_t = torch.tensor(vu, dtype=torch.float32)
    vt_t = torch.tensor(vt, dtype=torch.float32)
    vc_t = torch.tensor(vc, dtype=torch.float32)

    def low_level_error(net):
        """Mean weighted error of the held-out sine rows (-18 dBFS etc. at 100 Hz
        and 1 kHz), measured after the first 2048 samples (or the receptive field)."""
        su, st, sc = val_bank
        p = net.primed(su, sc)
        k = max(2048, warm)
        return (((p - st)[:, k:] ** 2).mean(dim=1) * low_row_weight(su[:, k:], st[:, k:], low_eps)).mean().item()

    fit_rows = silence_fit_rows(spec)
    mono_weight = spec.get("mono_weight", 0.0)
    mono_val = {f: sine_rows(spec, f, -18.0, MONO_VAL_DRIVES) for f in LOW_VAL_FREQS} if mono_weight else {}
    gain_weight = spec.get("gain_weight", 0.0)
    gain_sets = [(f, gain_rows(spec, f, lv)) for lv in spec.get("gain_levels", GAIN_LEVELS_DB) for f in GAIN_FREQS] \
        if gain_weight else []
    table_weight = spec.get("table_weight", 0.0)
    table_sets = [(f, table_rows(spec, f, lv)) for lv, f in table_points(spec)] if table_weight else []
    cells = None
    plugin_sets = []
    if table_weight:
        import acceptance
        import evaluate
        cells = cell_drives()
        # The plug-in's table and its low-bass rows, each counted apart.
        plugin_sets = [[(f, plugin_rows(spec, f, lv)) for lv in levels for f in freqs]
                       for levels, freqs in ((evaluate.TABLE_LEVELS_DB, evaluate.TABLE_FREQS),
                                             (evaluate.LOW_TABLE_LEVELS_DB, evaluate.LOW_TABLE_FREQS))]
    harm_weight = spec.get("harm_weight", 0.0)
    check_fall_weight = spec.get("check_fall_weight", 0.0)
    check_sets = check_rows(spec) if check_fall_weight else []
    harm_sets = [(f, harmonic_rows(spec, f, lv)) for lv in HARM_LEVELS_DB for f in HARM_FREQS] \
        if harm_weight else []
    checks = None
    if not spec.get("default_model"):
        import acceptance
        checks = acceptance.Checks(spec)

    def silenced():
        """A copy of the net with the export's silence correction; its head change is kept
        for the sine terms."""
        net = copy.deepcopy(model)
        net.eval()
        fix_silence(net, spec, silence_limit(spec), fit_rows)
        state["head_fix"] = {k: (getattr(net.linear, k) - getattr(model.linear, k)).detach().clone()
                             for k in ("weight", "bias")}
        return net

    def validate():
        """Held-out measure of the net as it will be exported: with the head change that
        silences it (that change alone once took a candidate from 0.52 to 1.10)."""
        t_start = time.time()
        net = silenced()
        with torch.no_grad():
            p = net.primed(vu_t, vc_t)
            loss = (((p - vt_t)[:, VAL_SKIP:] ** 2).sum() / (vt_t[:, VAL_SKIP:] ** 2).sum()).item()
            state["last_esr"] = loss
            quiet = net(torch.zeros(5, warm + 256), torch.linspace(0, 1, 5))[:, warm:]
            loss += (quiet ** 2).mean().item() / SILENT_SCALE ** 2 * SILENT_WEIGHT
            if low_weight:
                low = low_level_error(net) * low_weight
                state["last_low"] = low
                loss += low
            if mono_weight:
                thds = {f: harmonic_ratio(u + net(u, c), f) for f, (u, c) in mono_val.items()}
                fall = sum(fall_cost(t).item() for t in thds.values()) * mono_weight
                state["last_fall"] = fall
                # The checks' ladder has half the drives and misses a fall between two of
                # its own: the term's largest, where the checks may report none.
                state["last_largest_fall"] = max(largest_fall(t, MONO_VAL_DRIVES) + (f,) for f, t in thds.items())
                loss += fall
            if gain_weight:
                # The mean over the sets, scaled so that one level costs what it always did.
                g = sum(gain_error(net, rows, f).item() for f, rows in gain_sets) * len(GAIN_FREQS) / len(gain_sets) \
                    * gain_weight
                state["last_gain_term"] = g
                loss += g
            if table_weight:
                figures = [table_error(net, rows, f, cells) for f, rows in table_sets]
                tb = sum(e.item() for e, _ in figures) / len(table_sets) * table_weight
                state["last_table"] = tb
                loss += tb
                # The comparison takes no candidate that holds fewer level-table cells than
                # the file it would replace (the low-bass rows are not counted there), and a
                # state that keeps those but gives up a low-bass row's cell was then rejected
                # by hand, so the low-bass rows (when the term has them) are charged as well.
                main_rows = len(TABLE_LEVELS_DB) * len(TABLE_FREQS)
                held = sum(n for _, n in figures[:main_rows])
                low_held = sum(n for _, n in figures[main_rows:])
                state.setdefault("start_cells", held)
                state.setdefault("start_low_cells", low_held)
                state["last_cells"] = held
                state["last_low_cells"] = low_held
                loss += acceptance.PENALTY * (max(0, state["start_cells"] - held)
                                              + max(0, state["start_low_cells"] - low_held))
                # Nor one that loses a cell of the level table as the plug-in plays it, or of its
                # low-bass rows (a net that held every file cell it held before lost one there).
                played = [sum(plugin_cells(net, rows, f) for f, rows in part) for part in plugin_sets]
                state.setdefault("start_plugin_cells", played)
                state["last_plugin_cells"] = played
                loss += acceptance.PENALTY * sum(max(0, a - b) for a, b in zip(state["start_plugin_cells"], played))
            if check_fall_weight:
                cf = sum(check_fall_cost(harmonic_ratio(u + net(u, c), f)).item() for f, (u, c) in check_sets) \
                    * check_fall_weight
                state["last_check_fall"] = cf
                loss += cf
            if harm_weight:
                hm = sum(harmonic_error(net, rows, f).item() for f, rows in harm_sets) / len(harm_sets) * harm_weight
                state["last_harm"] = hm
                loss += hm
            if checks is not None:
                rows = acceptance.rows_over_db(vu_t, vt_t, p, VAL_SKIP, spec["residual"])
                pen, state["last_checks"] = checks.penalty(net, rows)
                loss += pen
        state["val_seconds"] = time.time() - t_start
        return loss

    def save():
        tmp = ckpt_path + ".tmp"
        torch.save({"model": model.state_dict(), "opt": opt.state_dict(), "state": state}, tmp)
        os.replace(tmp, ckpt_path)

    if state["it"] == 0 and state["best_state"] is None:
        state["best"] = validate()
        state["best_state"] = {k: t.clone() for k, t in model.state_dict().items()}
        log("%s at the start of sequence training: val %.3e" % (spec["name"], state["best"]))
        save()
    if "head_fix" not in state:
        silenced()
    silent_rows = max(1, batch // 8)
    last_save = time.time()
    t0 = time.time()
    lstm = isinstance(model, LstmNet)
    episode = None
    budget = spec.get("time_budget")
    while state["it"] < total:
        if spec.get("deadline") and time.time() > spec["deadline"]:
            log("%s stopped at the deadline, iteration %d/%d" % (spec["name"], state["it"], total))
            break
        if budget and time.time() - t0 > budget:
            log("%s used its time budget, iteration %d/%d" % (spec["name"], state["it"], total))
            break
        it = state["it"]
        # With a time budget or a deadline the cosine decay follows whichever of iterations
        # and time runs out first, so a run cut short still ends on small steps.
        progress = it / total
        if budget:
            progress = max(progress, (time.time() - t0) / budget)
        if spec.get("deadline"):
            progress = max(progress, (time.time() - t0) / max(1.0, spec["deadline"] - t0))
        lr = spec["lr_min"] + 0.5 * (spec["lr"] - spec["lr_min"]) * (1 + math.cos(math.pi * min(1.0, progress)))
        for g in opt.param_groups:
            g["lr"] = lr
        silent_weight = SILENT_WEIGHT
        if "silent_ramp" in spec:
            silent_weight *= 1.0 + (spec.get("silent_boost", SILENT_BOOST) - 1.0) * ramp(progress, spec["silent_ramp"])
        sine_ramp = ramp(progress, spec.get("low_ramp", LOW_RAMP))
        low_scale = low_weight * sine_ramp
        mono_scale = mono_weight * sine_ramp
        if lstm:
            # Truncated back-propagation through time: every row streams through one
            # training segment in chunks, carrying its state from chunk to chunk.
            if episode is None or episode["pos"] + crop > u_all.shape[1]:
                idx = rng.integers(0, len(u_all), batch)
                eu = torch.tensor(u_all[idx], dtype=torch.float32)
                et = torch.tensor(t_all[idx], dtype=torch.float32)
                ec = torch.tensor(cs[idx], dtype=torch.float32)
                eu[:silent_rows] = 0
                et[:silent_rows] = 0
                ec[:silent_rows] = torch.tensor(rng.uniform(0, 1, silent_rows), dtype=torch.float32)
                weight = 1.0 / ((et ** 2).mean(dim=1) + KAPPA * (eu ** 2).mean(dim=1) + FLOOR)
                weight[:silent_rows] = silent_weight / SILENT_SCALE ** 2
                if low_weight:
                    # The sine rows stream from their start, like the reference from rest.
                    j = torch.tensor(rng.integers(0, len(bank[0]), LOW_ROWS))
                    su, sc, st = bank[0][j], bank[1][j], bank[2][j]
                    eu, et, ec = torch.cat([eu, su]), torch.cat([et, st]), torch.cat([ec, sc])
                    weight = torch.cat([weight, low_row_weight(su, st, low_eps)])
                with torch.no_grad():
                    _, hc = model.run(eu[:, :warm], ec, None)
                episode = {"u": eu, "t": et, "c": ec, "w": weight, "pos": warm, "hc": hc}
                if hint_weight:
                    episode["hint"] = torch.tensor(hint_all[idx])
                    episode["hint"][:silent_rows] = 0
            p0 = episode["pos"]
            u = episode["u"][:, p0:p0 + crop]
            tg = episode["t"][:, p0:p0 + crop]
            h, hc = model.hidden(u, episode["c"], episode["hc"])
            pred = model.head(h)
            episode["hc"] = tuple(x.detach() for x in hc)
            episode["pos"] = p0 + crop
            sq = (pred - tg) ** 2
            per_row = sq.mean(dim=1) * episode["w"]
            main = per_row[silent_rows:batch].mean()
            silent = per_row[:silent_rows].mean()
            loss = spec.get("row_weight", ROW_WEIGHT) * per_row[silent_rows:batch].mean() \
                + per_row[:silent_rows].mean() + GLOBAL_WEIGHT * sq[silent_rows:batch].mean() / res_power \
                + silent_excess(model, spec) * spec.get("silent_excess_weight", SILENT_EXCESS_WEIGHT)
            if low_weight:
                loss = loss + per_row[batch:].mean() * low_scale
            if hint_weight:
                hint = ((h[:batch, :, 0] - episode["hint"][:, p0:p0 + crop]) ** 2).mean()
                state["last_hint"] = hint.item()
                loss = loss + hint * hint_weight
        else:
            idx = rng.integers(0, len(u_all), batch)
            start = rng.integers(0, u_all.shape[1] - (warm + crop) + 1, batch)
            sel = np.stack([np.arange(s, s + warm + crop) for s in start])
            u = torch.tensor(u_all[idx[:, None], sel], dtype=torch.float32)
            tg = torch.tensor(t_all[idx[:, None], sel], dtype=torch.float32)
            c = torch.tensor(cs[idx], dtype=torch.float32)
            u[:silent_rows] = 0
            tg[:silent_rows] = 0
            c[:silent_rows] = torch.tensor(rng.uniform(0, 1, silent_rows), dtype=torch.float32)
            if low_weight:
                j = rng.integers(0, len(bank[0]), LOW_ROWS)
                s0 = rng.integers(0, bank[0].shape[1] - (warm + crop) + 1, LOW_ROWS)
                ssel = torch.tensor(np.stack([np.arange(p, p + warm + crop) for p in s0]))
                jj = torch.tensor(j)[:, None]
                u = torch.cat([u, bank[0][jj, ssel]])
                tg = torch.cat([tg, bank[2][jj, ssel]])
                c = torch.cat([c, bank[1][torch.tensor(j)]])
            pred = model(u, c)
            low_term = 0.0
            if low_weight:
                lu, lt = u[batch:, warm:], tg[batch:, warm:]
                low_err = ((pred[batch:, warm:] - lt) ** 2).mean(dim=1)
                low_term = (low_err * low_row_weight(lu, lt, low_eps)).mean() * low_scale
                u, tg, pred = u[:batch], tg[:batch], pred[:batch]
            main = segment_loss(pred[silent_rows:, warm:], tg[silent_rows:, warm:], u[silent_rows:, warm:])
            silent = (pred[:silent_rows, warm:] ** 2).mean() / SILENT_SCALE ** 2 * silent_weight
            cg = torch.linspace(0, 1, 17)
            loss = spec.get("row_weight", ROW_WEIGHT) * main + silent \
                + (model.silent_output(cg) ** 2).mean() / SILENT_SCALE ** 2 * silent_weight \
                + silent_excess(model, spec) * spec.get("silent_excess_weight", SILENT_EXCESS_WEIGHT)
            err = (pred[silent_rows:, warm:] - tg[silent_rows:, warm:]) ** 2
            loss = loss + GLOBAL_WEIGHT * err.mean() / res_power + low_term
        # The sine terms score the net as it will be exported: the silence correction's
        # head change alone once raised the THD at 100 Hz and low drive from 0.004 to
        # 0.014 %, a fall over the drives the terms never saw.  Each validation renews the
        # change; before validations begin (while a fine-tune's silence terms grow) it is
        # renewed as often.
        early = progress < spec.get("validate_from", VALIDATE_FROM)
        if it and early and it % spec["val_every"] == 0 and (mono_scale or gain_weight or table_weight
                                                           or harm_weight):
            silenced()
        sine_net = exported_head(model, state["head_fix"])
        if mono_scale and it % MONO_EVERY == 0:
            drives = np.sort(rng.uniform(0, 1, MONO_DRIVES))
            if rng.uniform() < 0.5:
                drives[0] = 0.0
            f = MONO_FREQS[rng.integers(len(MONO_FREQS))]
            u_m, c_m = sine_rows(spec, f, LOW_LEVELS_DB[rng.integers(len(LOW_LEVELS_DB))], drives)
            loss = loss + thd_fall(sine_net, u_m, c_m, f) * mono_scale * MONO_EVERY
        if gain_weight and it % MONO_EVERY == 1:
            f, rows = gain_sets[(it // MONO_EVERY) % len(gain_sets)]
            loss = loss + gain_error(sine_net, rows, f) * gain_weight * MONO_EVERY
        if table_weight and it % MONO_EVERY == 1:
            f, rows = table_sets[(it // MONO_EVERY) % len(table_sets)]
            loss = loss + table_error(sine_net, rows, f) * table_weight * MONO_EVERY * ramp(
                progress, spec.get("table_ramp", (0.0, 0.0)))
        if check_fall_weight and it % (2 * MONO_EVERY) == 1:
            f, (u_k, c_k) = check_sets[(it // (2 * MONO_EVERY)) % len(check_sets)]
            loss = loss + check_fall_cost(harmonic_ratio(u_k + sine_net(u_k, c_k), f)) * check_fall_weight \
                * len(check_sets) * 2 * MONO_EVERY * sine_ramp
        if harm_weight and it % MONO_EVERY == 0:
            f, rows = harm_sets[(it // MONO_EVERY) % len(harm_sets)]
            loss = loss + harmonic_error(sine_net, rows, f) * harm_weight * MONO_EVERY
        if not guarded_step(model, opt, loss):
            state["skipped"] = state.get("skipped", 0) + 1
        state["it"] = it + 1
        due = state["it"] % spec["val_every"] == 0 and progress >= spec.get("validate_from", VALIDATE_FROM)
        if due or state["it"] == total:
            v = validate()
            state["history"].append((state["it"], float(main.item()), v))
            if v < state["best"] and math.isfinite(v):
                state["best"] = v
                state["best_state"] = {k: t.clone() for k, t in model.state_dict().items()}
            ck = state.get("last_checks", {})
            log("%s it %d/%d loss %.3e silent %.2e val %.3e (held-out ESR %.4f, silence head change %.1e, low-level %.3e, THD fall %.3e, gain term %.3e, "
                "table term %.3e (cells %d of %d at the start; in the plug-in %s of %s; low bass %d, %d at the start), harmonic term %.3e, check-fall term %.3e, bias hint %.2e, gain %.2f dB, THD falls %.4f / %.4f %%, rows %+.1f dB, the term's largest %.4f %% to drive %.2f "
                "at %g Hz) best %.3e lr %.1e %.0fs (val %.0fs, %d steps skipped)" % (
                spec["name"], state["it"], total, main.item(), silent.item(), v, state.get("last_esr", 0.0),
                max(d.abs().max().item() for d in state["head_fix"].values()),
                state.get("last_low", 0.0),
                state.get("last_fall", 0.0), state.get("last_gain_term", 0.0), state.get("last_table", 0.0),
                state.get("last_cells", 0), state.get("start_cells", 0),
                "/".join(map(str, state.get("last_plugin_cells", []))) or "-",
                "/".join(map(str, state.get("start_plugin_cells", []))) or "-", state.get("last_low_cells", 0),
                state.get("start_low_cells", 0), state.get("last_harm", 0.0),
                state.get("last_check_fall", 0.0), state.get("last_hint", 0.0), ck.get("gain", 0.0),
                ck.get("fall_100", 0.0), ck.get("fall_1000", 0.0), ck.get("rows", 0.0), *state.get("last_largest_fall", (0.0, 0.0, 0.0)),
                state["best"], lr, time.time() - t0, state.get("val_seconds", 0.0), state.get("skipped", 0)))
            if export is not None and state["it"] in spec["export_at"] and state["best_state"] is not None:
                interim = build(spec)
                load_weights(interim, state["best_state"])
                export(interim, state)
        if time.time() - last_save > 60:
            save()
            last_save = time.time()
    save()
    load_weights(model, state["best_state"])
    return model, state


def guarded_step(model, opt, loss):
    """One optimiser step, skipped when the loss or a gradient is not finite: a single NaN
    step turned every weight into NaN for the rest of the run (a transformer LSTM 96 fine-tune
    was NaN at its first validation). Returns whether it stepped."""
    opt.zero_grad()
    if not torch.isfinite(loss):
        return False
    loss.backward()
    norm = torch.nn.utils.clip_grad_norm_(model.parameters(), 1.0)
    if not torch.isfinite(norm):
        opt.zero_grad()
        return False
    opt.step()
    return True


def exported_head(model, fix):
    """model(u, c) with the head change fix ({"weight", "bias"} deltas) added, differentiable
    in every parameter."""
    params = {"linear." + k: getattr(model.linear, k) + d for k, d in fix.items()}
    return lambda u, c: stateless.functional_call(model, params, (u, c))


def _head_features(model, u, c):
    """Features the head sees (LSTM hidden state after a silent warm-up, FiLMHybrid skip
    sum): [B, T, H]."""
    with torch.no_grad():
        if isinstance(model, LstmNet):
            _, hc = model.lstm(model.inputs(torch.zeros(len(c), 512), c))
            return model.lstm(model.inputs(u, c), hc)[0].double()
        B, T = u.shape
        x = torch.stack([u * model.in_scale, c[:, None].expand_as(u)], dim=1)
        film = model.film(c[:, None]).view(B, model.L, 2, model.C)
        skip = 0
        h = x
        for l, conv in enumerate(model.convs):
            d = model.dil[l]
            a = torch.tanh(conv(F.pad(h, (2 * d, 0))) * film[:, l, 0, :, None] + film[:, l, 1, :, None])
            skip = skip + a
            h = a + (model.res_proj(x) if l == 0 else h)
        return skip.transpose(1, 2).double()


def _silent_features(model, c):
    """Head features for silence from rest with conditioning c: FiLMHybrid in steady
    state, LSTM at each of silence.LSTM_SILENT_TIMES (stacked)."""
    if not isinstance(model, LstmNet):
        return _head_features(model, torch.zeros(len(c), 4096), c)[:, -1].numpy()
    feats, hc, done = [], None, 0
    with torch.no_grad():
        for t in silence.LSTM_SILENT_TIMES:
            while done < t:
                # In chunks: the hidden states of all 65536 steps at once take gigabytes.
                n = min(4096, t - done)
                h, hc = model.lstm(model.inputs(torch.zeros(len(c), n), c), hc)
                done += n
            feats.append(h[:, -1].double().numpy())
    return np.vstack(feats)


def silence_fit_rows(spec):
    """The training segments on which fix_silence measures how much a head change alters
    the output: (u, c)."""
    d = np.load(os.path.join(os.path.dirname(os.path.abspath(__file__)), "work", "data_%s.npz" % spec["data"]))
    rng = np.random.default_rng(spec["seed"] + 1)
    idx = np.sort(rng.choice(len(d["train_x"]), 16, replace=False))
    u = torch.tensor(d["train_x"][idx, :8192] / spec["norm"], dtype=torch.float32)
    c = torch.tensor(d["train_c"][idx] if "fixed_cond" not in spec else np.full(16, spec["fixed_cond"]),
                     dtype=torch.float32)
    return u, c


def fix_silence(model, spec, limit, rows=None):
    """Changes the head (weights and bias) so that the steady silent output stays below
    limit over the conditioning range, by the change that least alters the output on
    training material: a change judged by the size of the head's parameters alone
    undid most of what the small nets had learnt.  Returns the largest steady silent
    output left (net domain)."""
    u, c = rows if rows is not None else silence_fit_rows(spec)
    Fs = _head_features(model, u, c)[:, 2048:].reshape(-1, model.linear.in_features).numpy()
    S = _silent_features(model, silence_grid(spec))
    Fa = np.hstack([Fs, np.ones((len(Fs), 1))])
    Sa = np.hstack([S, np.ones((len(S), 1))])
    theta = np.concatenate([model.linear.weight.detach().double().numpy()[0],
                            model.linear.bias.detach().double().numpy()]) * model.out_scale
    f = Sa @ theta
    G = Fa.T @ Fa / len(Fa)
    G += 1e-9 * np.trace(G) / len(G) * np.eye(len(G))
    Q = Sa.T @ Sa / len(Sa)
    delta = np.zeros_like(theta)
    for mu in 10.0 ** np.arange(0, 16, 0.125):
        delta = np.linalg.solve(G + mu * Q, -mu * Sa.T @ f / len(Sa))
        if np.abs(f + Sa @ delta).max() <= limit * 0.5:
            break
    theta = theta + delta
    with torch.no_grad():
        model.linear.weight.copy_(torch.tensor(theta[None, :-1] / model.out_scale, dtype=torch.float32))
        model.linear.bias.copy_(torch.tensor(theta[-1:] / model.out_scale, dtype=torch.float32))
    return float(np.abs(f + Sa @ delta).max())


def _state(model):
    """State dict with the input and output gains folded into the weights."""
    sd = {k: v.detach().clone() for k, v in model.state_dict().items() if k != "cond_scale"}
    if isinstance(model, LstmNet):
        sd["lstm.weight_ih_l0"][:, 0] *= model.in_scale
        if model.lstm.input_size == 2:
            sd["lstm.weight_ih_l0"][:, 1] *= model.cond_scale
    else:
        sd["convs.0.weight"][:, 0, :] *= model.in_scale
        sd["res_proj.weight"][:, 0, :] *= model.in_scale
    sd["linear.weight"] *= model.out_scale
    sd["linear.bias"] *= model.out_scale
    return sd


def _tensor_doc(model):
    return {k: formats.f32_array(v.numpy()) for k, v in _state(model).items()}


def export_doc(model, spec, state):
    doc = _tensor_doc(model)
    if spec.get("default_model"):
        doc["__metadata__"] = {"input_size": 1, "hidden_size": spec["size"], "num_layers": 1, "architecture": "LSTM"}
        return doc
    lo, hi = formats.GAIN_DB[spec["stage"]]
    info = {"generator": "tools/modelgen", "seed": spec["seed"], "iterations": state["it"],
            "reference": spec["stage"], "sample_rate": 96000, "target": "residual correction / norm_factor"}
    common = {"norm_factor": spec["norm"], "gain_min_db": lo, "gain_max_db": hi, "residual": True,
              "best_loss": float(np.float32(state["best"])), "best_loss_mode": "val_esr_residual",
              "training_info": info}
    if isinstance(model, LstmNet):
        meta = {"input_size": 2, "hidden_size": spec["size"], "num_layers": 1, "architecture": "LSTM"}
        # LSTM files keep the torch state-dict order and names.
        doc = {k: doc[k] for k in ["lstm.weight_ih_l0", "lstm.weight_hh_l0", "lstm.bias_ih_l0", "lstm.bias_hh_l0",
                                   "linear.weight", "linear.bias"]}
    else:
        C, L = model.C, model.L
        meta = {"architecture": "FiLMHybrid", "input_size": 2, "conv_channels": C, "kernel_size": 3,
                "num_layers": L, "dilations": model.dil}
        sd = _state(model)
        doc = {}
        for l in range(L):
            doc["conv%d.weight" % l] = formats.f32_array(sd["convs.%d.weight" % l].numpy())
            doc["conv%d.bias" % l] = formats.f32_array(sd["convs.%d.bias" % l].numpy())
        for k in ("res_proj.weight", "res_proj.bias", "film.weight", "film.bias", "linear.weight", "linear.bias"):
            doc[k] = formats.f32_array(sd[k].numpy())
    meta.update(common)
    doc["__metadata__"] = meta
    return doc
