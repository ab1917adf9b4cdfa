"""The evaluation's per-net checks of a -18 dBFS sine over the drive range (gain at 1 kHz
within 0.2 dB of unity, THD not falling as the drive rises at 100 Hz and 1 kHz) and of the
held-out rows (each row's error within its limit), measured on a torch net while it trains,
so that checkpoint choice can rank a net that fails them behind every net that passes.  A
net's lowest held-out error and its passing these checks often fall on different checkpoints
of one run; picking by error alone left candidates that had to be thrown away after the run."""

import numpy as np
import torch

import evaluate
import reference as ref
from compare import ROW_COLOUR_MARGIN_DB, ROW_LIMIT_DB

GAIN_MARGIN_DB = 0.15          # the evaluation allows 0.2 dB; torch and the runtime differ slightly
THD_FALL_MARGIN_PCT = 0.0008   # the evaluation allows 0.001 %
ROW_MARGIN_DB = 1.0            # under the rows' limits by this much, for the same reason
PENALTY = 100.0                # per failed check: more than any score a usable checkpoint reaches (up to 25)


class Checks:
    def __init__(self, spec):
        self.norm = spec["norm"]
        self.drives = evaluate.DRIVES
        stage_norm = np.array([evaluate.stage_norm(spec["stage"], spec["kind"], c) for c in self.drives])
        self.out_scale = (self.norm * stage_norm)[:, None]
        self.tail = int(evaluate.FS * 0.1)
        self.rows = {}
        for freq in (100.0, 1000.0):
            s = evaluate.sine(freq, ref.LEVEL_18DBFS, 0.2, len(self.drives))
            self.rows[freq] = torch.tensor(s / self.norm, dtype=torch.float32)

    def measure(self, net):
        """Worst gain deviation at 1 kHz (dB) and the largest THD fall (%) per frequency."""
        c = torch.tensor(self.drives, dtype=torch.float32)
        out = {}
        with torch.no_grad():
            for freq, u in self.rows.items():
                y = (u + net.primed(u, c)).double().numpy() * self.out_scale
                gain, thd = evaluate.harmonics(y, freq, ref.LEVEL_18DBFS, self.tail)
                out["fall_%d" % freq] = float(max(0.0, -np.diff(thd).min()))
                if freq == 1000.0:
                    out["gain"] = float(np.abs(gain).max())
        return out

    def penalty(self, net, rows_over=None):
        """The charge for the failed checks and the measures; rows_over is rows_over_db of
        the validation's own output (the held-out rows), None to leave the rows out."""
        m = self.measure(net)
        if rows_over is not None:
            m["rows"] = rows_over
        return charge(m), m


def charge(m):
    excess = [m["gain"] / GAIN_MARGIN_DB] + [m[k] / THD_FALL_MARGIN_PCT for k in ("fall_100", "fall_1000")]
    pen = sum(PENALTY + 0.1 * e for e in excess if e > 1.0)
    if m.get("rows", -np.inf) > -ROW_MARGIN_DB:
        pen += PENALTY + 0.1 * (m["rows"] + ROW_MARGIN_DB)
    return pen


def rows_over_db(u, target, primed, skip, residual):
    """dB by which the held-out row furthest over its limit is over it (negative: under it), as
    the evaluation's rows check measures it, from the net's input, target and output in its
    own domain (one scale per row, which the ratios do not see)."""
    ref_out = target + u if residual else target
    sig = (ref_out[:, skip:] ** 2).sum(dim=1)
    err = ((primed - target)[:, skip:] ** 2).sum(dim=1)
    colour = ((ref_out - u)[:, skip:] ** 2).sum(dim=1)
    limit = torch.clamp(10 * torch.log10(colour / sig) + ROW_COLOUR_MARGIN_DB, min=ROW_LIMIT_DB)
    return float((10 * torch.log10(err / sig) - limit).max())
