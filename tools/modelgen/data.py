"""Excitation signals for training and held-out evaluation (curve domain, REF_RATE).

Training segments mix coloured noise, harmonic tones with envelopes, sine sweeps and
bursts separated by silence, at peak levels from -45 to +6 dBFS, each with one
conditioning value.  A share of them may be steady sines instead (steady_share): the
material otherwise seldom holds a tone long enough for the tube's bias to settle, which
is where the level table measures.  The held-out set is made from a different seed and a different
recipe (a synthetic mix of kick, bass, chords and hats), so it tests generalisation
rather than memory of the training noise.  It comes in two draws: the validation set, on
which training chooses its checkpoints, and the test set, which nothing chooses by, so that
the reported error is not one a choice made on the same material flattered.
"""

import numpy as np
from scipy import signal

from reference import REF_RATE, stage_target

FS = REF_RATE
STAGE_SEEDS = {"tube_R": 1101, "trans_A": 1202, "trans_B": 1303}
HELDOUT_CONDS = [0.0, 0.25, 0.5, 0.75, 1.0]
HELDOUT_LENGTH = 24576
# The test set is four draws: on one draw of 15 rows, a net's residual ESR moved by up to a
# factor 1.6 from the validation set's, as one loud row with much colour dominated it.
HELDOUT_SEED_OFFSETS = {"validation": (50,), "test": (90, 91, 92, 93)}


def _coloured_noise(rng, n):
    x = rng.standard_normal(n)
    tilt = rng.uniform(-1.0, 0.5)            # spectral slope in units of 3 dB/octave
    X = np.fft.rfft(x)
    f = np.fft.rfftfreq(n, 1 / FS)
    f[0] = f[1]
    X *= (f / 1000.0) ** (tilt / 2)
    x = np.fft.irfft(X, n)
    lo = rng.uniform(15, 400)
    hi = rng.uniform(2000, 40000)
    sos = signal.butter(2, [lo, min(hi, FS / 2 * 0.95)], btype="band", fs=FS, output="sos")
    return signal.sosfilt(sos, x)


def _tones(rng, n):
    t = np.arange(n) / FS
    x = np.zeros(n)
    for _ in range(rng.integers(1, 5)):
        f0 = np.exp(rng.uniform(np.log(25), np.log(4000)))
        onset = rng.integers(0, n // 2)
        env = np.zeros(n)
        k = np.arange(n - onset)
        env[onset:] = (1 - np.exp(-k / (FS * rng.uniform(0.0003, 0.01)))) * np.exp(-k / (FS * rng.uniform(0.02, 0.5)))
        for h in range(1, rng.integers(2, 7)):
            if f0 * h < FS / 2 * 0.9:
                x += env * rng.uniform(0, 1) / h * np.sin(2 * np.pi * f0 * h * t + rng.uniform(0, 2 * np.pi))
    return x


def _sweep(rng, n):
    t = np.arange(n) / FS
    f1, f2 = np.exp(rng.uniform(np.log(20), np.log(200))), np.exp(rng.uniform(np.log(1000), np.log(30000)))
    if rng.random() < 0.5:
        f1, f2 = f2, f1
    return signal.chirp(t, f1, t[-1], f2, method="logarithmic", phi=rng.uniform(0, 360))


def _bursts(rng, n):
    x = np.zeros(n)
    pos = 0
    while pos < n:
        gap = rng.integers(200, n // 4)
        length = rng.integers(200, n // 3)
        start = pos + gap
        if start >= n:
            break
        end = min(n, start + length)
        seg = _coloured_noise(rng, end - start) if rng.random() < 0.5 else _tones(rng, end - start)
        x[start:end] = seg * np.hanning(end - start) ** 0.3
        pos = end
    return x


def _steady_sine(rng, n):
    """A sine from a random onset to the end, one level step on half of them: the bias
    charges, settles and (after a step down) releases as under a held note."""
    t = np.arange(n) / FS
    f0 = np.exp(rng.uniform(np.log(30), np.log(5000)))
    x = np.sin(2 * np.pi * f0 * t + rng.uniform(0, 2 * np.pi))
    onset = rng.integers(0, n // 4)
    rise = max(1, int(FS * rng.uniform(0.0005, 0.005)))
    env = np.clip((np.arange(n) - onset) / rise, 0.0, 1.0)
    if rng.random() < 0.5:
        step = rng.integers(n // 2, 3 * n // 4)
        env[step:] *= 10 ** (rng.uniform(-24, 6) / 20)
    return x * env


def _scale_to_peak(x, peak):
    m = np.max(np.abs(x))
    return x * (peak / m) if m > 0 else x


def training_inputs(seed, count, length, steady_share=0.0):
    rng = np.random.default_rng(seed)
    # Its own stream (and every row drawn as before), so that the other rows stay the same.
    steady_rng = np.random.default_rng(seed + 7)
    xs = np.zeros((count, length))
    for i in range(count):
        kind = rng.integers(0, 5)
        if kind == 0:
            x = _coloured_noise(rng, length)
        elif kind == 1:
            x = _tones(rng, length)
        elif kind == 2:
            x = _sweep(rng, length)
        elif kind == 3:
            x = _bursts(rng, length)
        else:
            x = _tones(rng, length) + 0.5 * _coloured_noise(rng, length) * rng.uniform(0, 1)
        if steady_share and steady_rng.random() < steady_share:
            x = _steady_sine(steady_rng, length)
        peak_db = rng.uniform(-30, 6) if rng.random() < 0.75 else rng.uniform(-45, -30)
        xs[i] = _scale_to_peak(x, 10 ** (peak_db / 20))
    conds = rng.uniform(0, 1, count)
    conds[rng.random(count) < 0.1] = 0.0
    conds[rng.random(count) < 0.1] = 1.0
    return xs, conds


def heldout_inputs(seed, conds, length):
    """A synthetic mix (kick, bass, chords, hats) at several levels for every conditioning value."""
    rng = np.random.default_rng(seed)
    t = np.arange(length) / FS
    rows = []
    cond_rows = []
    for c in conds:
        for peak_db in (-24.0, -12.0, -3.0):
            x = np.zeros(length)
            beat = int(FS * rng.uniform(0.09, 0.14))
            for start in range(0, length, beat):
                k = np.arange(length - start)
                f = 45 + 80 * np.exp(-k / (FS * 0.02))
                ph = 2 * np.pi * np.cumsum(f) / FS
                x[start:] += 0.8 * np.sin(ph) * np.exp(-k / (FS * 0.08))
                hat = rng.standard_normal(min(length - start, int(FS * 0.02)))
                hat = np.diff(np.concatenate([[0], hat])) * np.exp(-np.arange(len(hat)) / (FS * 0.004))
                x[start + beat // 2:start + beat // 2 + len(hat)] += 0.15 * hat[:max(0, length - start - beat // 2)]
            root = rng.uniform(55, 110)
            x += 0.4 * np.sin(2 * np.pi * root * t) * (0.6 + 0.4 * np.sin(2 * np.pi * 3 * t))
            for ratio in (2, 2.52, 3, 4):
                x += 0.12 * np.sin(2 * np.pi * root * ratio * 2 * t + rng.uniform(0, 6.28))
            rows.append(_scale_to_peak(x, 10 ** (peak_db / 20)))
            cond_rows.append(c)
    return np.array(rows), np.array(cond_rows)


def heldout_set(stage, purpose):
    """The held-out inputs of a stage: purpose "validation" or "test"."""
    draws = [heldout_inputs(STAGE_SEEDS[stage] + k, HELDOUT_CONDS, HELDOUT_LENGTH)
             for k in HELDOUT_SEED_OFFSETS[purpose]]
    return np.concatenate([x for x, _ in draws]), np.concatenate([c for _, c in draws])


def make_stage_data(stage, xs, conds):
    return stage_target(stage, xs, conds)
