"""A transformer LSTM built from the core's flux instead of trained from random weights.

Either transformer's correction is a memoryless function of the drive and of the flux, the
input through a one-pole low-pass (reference.Transformer): odd, with a cubic onset, so a
quiet or high-pitched tone passes nearly untouched.  Trained from random weights, the LSTMs
learnt the bass saturation that the residual counts but kept 0.05 to 0.6 % THD where the
reference has next to none (a few cells of the level table in twelve).

Here the first unit integrates the input into the flux (a leaky integrator in its linear
range, exact up to a few parts in a million), and the other units come in pairs of memoryless
units that read it: each pair shares its input and output gates, functions of the drive
alone, and its two head weights cancel the pair's linear term, so the whole correction is odd
with no linear part at every drive, and silence maps to exactly zero.  That function is
fitted pointwise on the training rows' exact flux (no recurrence: thousands of steps in
minutes), together with the level table's steady sines and the falling-THD check's, and then
written into the LSTM's weights, where it gives the same output.
"""

import math

import numpy as np
import torch
import torch.nn as nn
from scipy import signal

import reference as ref
import train

FIT_LR = 1e-2
FIT_BATCH = 32768
TABLE_WEIGHT = 0.01         # the level table's terms (as train.table_error) beside the fit
CHECK_WEIGHT = 1e-3         # times train.check_fall_cost of the check's rows (a spec's "flux_check_weight")
OPEN, SHUT = 16.0, -16.0    # gate biases for a gate held open or shut
FLUX_SCALE = 1e-3           # the integrator's cell per unit of flux: deep in tanh's linear range


def pairs_for(hidden):
    """Pairs of memoryless units an LSTM of this width holds beside its integrator."""
    return (hidden - 1) // 2


def core_pole(stage):
    return ref.Transformer(stage).alpha


def flux(stage, u):
    """The core's flux of u (rows along the last axis), from rest."""
    a = core_pole(stage)
    return signal.lfilter([a], [1.0, -(1.0 - a)], u, axis=-1)


class Pairs(nn.Module):
    """The memoryless part: per pair, gates sigmoid(B c + b) (input, output) shared by two
    units sigma_o tanh(sigma_i tanh(A phi)) with flux gains A1, A2; head weights w and
    -w A1 / A2."""

    def __init__(self, count):
        super().__init__()
        self.gate = nn.Parameter(torch.randn(count, 4) * torch.tensor([3.0, 1.0, 3.0, 1.0])
                                 + torch.tensor([0.0, 0.0, 0.0, 2.0]))
        self.amp = nn.Parameter(torch.rand(count, 2) * 20 + 0.5)
        self.w = nn.Parameter(torch.zeros(count))

    def head_weights(self):
        return self.w, -self.w * self.amp[:, 0] / self.amp[:, 1]

    def forward(self, phi, c):
        """Correction for flux phi [N] at conditioning c [N]."""
        phi, c = phi[:, None], c[:, None]
        si = torch.sigmoid(self.gate[:, 0] * c + self.gate[:, 1])
        so = torch.sigmoid(self.gate[:, 2] * c + self.gate[:, 3])
        w1, w2 = self.head_weights()
        h1 = so * torch.tanh(si * torch.tanh(self.amp[:, 0] * phi))
        h2 = so * torch.tanh(si * torch.tanh(self.amp[:, 1] * phi))
        return h1 @ w1 + h2 @ w2


def _steady(spec, rows):
    """Steady sine rows (u, c, ...) reduced to their measured window and its exact flux."""
    u, c = rows[0], rows[1]
    phi = torch.tensor(flux(spec["stage"], u.double().numpy())[:, -train.MONO_LENGTH:], dtype=torch.float32)
    return (u[:, -train.MONO_LENGTH:], c, phi) + tuple(rows[2:])


def _correction(pairs, c, phi):
    return pairs(phi.reshape(-1), c[:, None].expand_as(phi).reshape(-1)).reshape(phi.shape)


def _table_loss(pairs, table):
    total = 0.0
    for freq, (u, c, phi, fund, thd) in table:
        correction = _correction(pairs, c, phi)
        total = total + train.table_error(lambda *_: correction, (u, c, fund, thd), freq)
    return total / len(table)


def _check_loss(pairs, checks):
    total = 0.0
    for freq, (u, c, phi) in checks:
        total = total + train.check_fall_cost(train.harmonic_ratio(u + _correction(pairs, c, phi), freq))
    return total


def fit(spec, u, c, t, steps, log, seed=0):
    """Pairs fitted to the net-domain rows u [B, T] (conditioning c [B]) and targets t."""
    torch.manual_seed(seed)
    pairs = Pairs(pairs_for(spec["size"]))
    phi = flux(spec["stage"], u)
    x = torch.tensor(np.stack([phi, np.broadcast_to(c[:, None], u.shape)], -1).reshape(-1, 2), dtype=torch.float32)
    y = torch.tensor(t.reshape(-1), dtype=torch.float32)
    # Each row by its own residual (as train.segment_loss) plus the whole set's, so that
    # neither the quiet rows nor the loud ones are left out.
    per_row = 1.0 / ((t ** 2).sum(1) + train.KAPPA * (u ** 2).sum(1) + train.FLOOR * u.shape[1])
    w = np.repeat(per_row / per_row.sum(), u.shape[1]) + 1.0 / (t.astype(np.float64) ** 2).sum()
    w = torch.tensor(w / w.mean(), dtype=torch.float32)
    table = [(f, _steady(spec, train.table_rows(spec, f, lv)))
             for lv in train.TABLE_LEVELS_DB for f in train.TABLE_FREQS]
    checks = [(f, _steady(spec, rows)) for f, rows in train.check_rows(spec)]
    check_weight = spec.get("flux_check_weight", CHECK_WEIGHT)
    opt = torch.optim.Adam(pairs.parameters(), lr=FIT_LR)
    for k in range(steps):
        for g in opt.param_groups:
            g["lr"] = FIT_LR * 0.5 * (1 + math.cos(math.pi * k / steps)) + 1e-5
        idx = torch.randint(0, len(y), (FIT_BATCH,))
        out = pairs(x[idx, 0], x[idx, 1])
        loss = (w[idx] * (out - y[idx]) ** 2).sum() / (w[idx] * y[idx] ** 2).sum()
        loss = loss + TABLE_WEIGHT * _table_loss(pairs, table) + check_weight * _check_loss(pairs, checks)
        opt.zero_grad()
        loss.backward()
        opt.step()
        if k % 1000 == 0 or k == steps - 1:
            log("%s flux fit %d/%d loss %.3e" % (spec["name"], k, steps, loss.item()))
    return pairs


@torch.no_grad()
def write_lstm(model, pairs, stage):
    """Writes the integrator and the pairs into an LstmNet's weights (the rest shut)."""
    H = model.lstm.hidden_size
    P = len(pairs.w)
    assert 1 + 2 * P <= H and model.lstm.input_size == 2
    a = core_pole(stage)
    cs, ins = float(model.cond_scale), model.in_scale
    open_gate = 1.0 / (1.0 + math.exp(-OPEN))
    wih = torch.zeros(4 * H, 2, dtype=torch.float64)
    whh = torch.zeros(4 * H, H, dtype=torch.float64)
    bias = torch.zeros(4 * H, dtype=torch.float64)
    head = torch.zeros(H, dtype=torch.float64)
    I, Fg, G, O = 0, H, 2 * H, 3 * H   # torch's gate order
    bias[Fg:G] = SHUT
    # Unit 0: c0 = (1 - a) c0 + a FLUX_SCALE u, read as h0 = k0 flux.
    bias[I] = OPEN
    bias[O] = OPEN
    bias[Fg] = math.log((1 - a) / a)
    wih[G, 0] = a * FLUX_SCALE / open_gate / ins
    k0 = FLUX_SCALE * open_gate
    gate, amp = pairs.gate.double(), pairs.amp.double()
    w1, w2 = (w.double() for w in pairs.head_weights())
    for p in range(P):
        for j, hw in enumerate((w1[p], w2[p])):
            k = 1 + 2 * p + j
            A = float(amp[p, j])
            # The flux now is (1 - a) times the flux before (unit 0's last output) plus a u.
            whh[G + k, 0] = A * (1 - a) / k0
            wih[G + k, 0] = A * a / ins
            wih[I + k, 1] = float(gate[p, 0]) / cs
            bias[I + k] = float(gate[p, 1])
            wih[O + k, 1] = float(gate[p, 2]) / cs
            bias[O + k] = float(gate[p, 3])
            head[k] = float(hw)
    model.lstm.weight_ih_l0.copy_(wih)
    model.lstm.weight_hh_l0.copy_(whh)
    model.lstm.bias_ih_l0.copy_(bias)
    model.lstm.bias_hh_l0.zero_()
    model.linear.weight.copy_(head[None, :] / model.out_scale)
    model.linear.bias.zero_()


def start(model, spec, u, c, t, log):
    """Fits the pairs (spec "flux_steps" steps) and writes them into model."""
    if spec["stage"] not in ("trans_A", "trans_B") or spec["kind"] != "lstm" or not spec["residual"]:
        raise ValueError("the flux start builds a transformer's residual LSTM; %s is none" % spec["name"])
    write_lstm(model, fit(spec, u, c, t, spec["flux_steps"], log, spec["seed"]), spec["stage"])
