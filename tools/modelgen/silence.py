"""Makes silence map to silence exactly enough for the engine's residual gate.

A net's steady output for silent audio is a function of the conditioning alone:
out(c) = w . s(c) + b, with s(c) the steady skip sum (FiLMHybrid) or hidden state
(LSTM).  The engine's gate only closes when the residual stays below 1e-5, so the
exported head (w, b) is corrected by the smallest change (ridge least squares) that
nulls out(c) on a fine grid of conditioning values.  The change to the head is tiny
compared with its weights, so the response to real signals is unchanged in practice.
"""

import numpy as np

import formats

F32 = np.float32
GRID = np.linspace(0.0, 1.0, 41)
# An LSTM's silent output is nulled at several times after rest: just after the runtime's
# priming, over the window in which the report measures silence, and in the true steady
# state.  Units with long memory settle for thousands of samples; nulled at 4096 samples
# alone, one net drifted to 3e-4 later on, another left 3.5e-4 right after priming.
LSTM_SILENT_TIMES = (768, 1024, 4096, 6144, 8192, 65536)


def film_steady_features(doc, channels, layers):
    """Skip sums for constant frames (0, c): every tap sees the same frame."""
    C, L = channels, layers
    fw = np.asarray(doc["film.weight"], np.float64)[:, 0]
    fb = np.asarray(doc["film.bias"], np.float64)
    rp = np.asarray(doc["res_proj.weight"], np.float64)[:, :, 0]
    rb = np.asarray(doc["res_proj.bias"], np.float64)
    feats = []
    for c in GRID:
        x = np.array([0.0, c])
        film = c * fw + fb
        h = x
        skip = np.zeros(C)
        for l in range(L):
            W = np.asarray(doc["conv%d.weight" % l], np.float64).sum(axis=2)
            z = W @ h + np.asarray(doc["conv%d.bias" % l], np.float64)
            a = np.tanh(z * film[2 * C * l:2 * C * l + C] + film[2 * C * l + C:2 * C * l + 2 * C])
            skip += a
            h = a + (rp @ x + rb if l == 0 else h)
        feats.append(skip)
    return np.array(feats)


def lstm_steady_features(doc):
    """Hidden states after LSTM_SILENT_TIMES samples of silence from rest, for every
    conditioning value of GRID: [len(LSTM_SILENT_TIMES) * len(GRID), H]."""
    m = formats.Lstm(doc, batch=len(GRID))
    m.reset()
    feats, done = [], 0
    for t in LSTM_SILENT_TIMES:
        m.run(np.zeros((len(GRID), t - done), F32), GRID.astype(F32))
        done = t
        feats.append(m.h.astype(np.float64))
    return np.vstack(feats)


def null_silent_output(doc, family, limit):
    """Corrects the head of an exported document in place with the least change that
    brings the steady silent output below limit (net domain); returns the largest
    steady silent output before and after."""
    if family.startswith("film"):
        C, L, _ = formats.FILM_CONFIGS[family]
        S = film_steady_features(doc, C, L)
    else:
        S = lstm_steady_features(doc)
    w = np.asarray(doc["linear.weight"], np.float64)[0]
    b = float(np.asarray(doc["linear.bias"], np.float64)[0])
    f = S @ w + b
    A = np.hstack([S, np.ones((len(S), 1))])
    for lam in (1e-5, 1e-6, 1e-7, 1e-8):
        reg = np.diag([lam * len(S)] * S.shape[1] + [0.0])
        delta = np.linalg.solve(A.T @ A + reg, -A.T @ f)
        w2, b2 = (w + delta[:-1]).astype(F32), F32(b + delta[-1])
        after = S @ w2.astype(np.float64) + float(b2)
        if np.abs(after).max() <= limit:
            break
    doc["linear.weight"] = formats.f32_array(np.asarray([w2], F32))
    doc["linear.bias"] = formats.f32_array(np.asarray([b2], F32))
    return float(np.abs(f).max()), float(np.abs(after).max())
