#!/usr/bin/python3
"""Tests of the training's silence terms (torch):

    /usr/bin/python3 -m unittest discover -s tools/modelgen -p 'test_*.py'

The fixture is the committed 8-channel tube FiLMHybrid: the net with the fewest head
features, where the export's silence correction costs the most.
"""

import copy
import os
import unittest

import numpy as np
import torch

import formats
import train

HERE = os.path.dirname(os.path.abspath(__file__))
FILE = os.path.join(HERE, "..", "..", "resources", "film_tube_R_10L8ch.json")
SPEC = {"norm": formats.NORMS["tube_R"]}


def committed():
    torch.manual_seed(0)
    model = train.build({"kind": "film", "size": "film8"})
    train.load_weights(model, train.doc_state(formats.load(FILE), model))
    return model


def silent_peak(model):
    with torch.no_grad():
        return model.silent_output(torch.linspace(0, 1, 41)).abs().max().item()


def head_change(model):
    """Largest change of a head weight the export's silence correction makes."""
    rng = np.random.default_rng(1)
    u = torch.tensor(rng.uniform(-0.2, 0.2, (4, 4096)), dtype=torch.float32)
    c = torch.tensor([0.0, 0.4, 0.7, 1.0])
    fixed = copy.deepcopy(model)
    train.fix_silence(fixed, SPEC, train.silence_limit(SPEC), (u, c))
    return (fixed.linear.weight - model.linear.weight).abs().max().item()


def drift_bias(model):
    """The same steady offset at every drive."""
    model.linear.bias += 2e-4


def drift_at_full_drive(model):
    """An offset that grows with the drive, through the shift of the last layer's strongest channel."""
    C, L = model.C, model.L
    k = int(model.linear.weight[0].abs().argmax())
    model.film.weight[2 * C * (L - 1) + C + k] += 3e-4 / model.linear.weight[0, k]


class SilentExcessTest(unittest.TestCase):
    def test_silent_net_costs_nothing(self):
        model = committed()
        self.assertLess(silent_peak(model), 0.5 * train.silence_limit(SPEC))
        excess = train.silent_excess(model, SPEC)
        excess.backward()
        self.assertEqual(excess.item(), 0.0)
        for name, p in model.named_parameters():
            self.assertEqual(p.grad.abs().max().item(), 0.0, name)

    def test_drift_is_costed_and_undone_at_the_fine_tune_rate(self):
        limit = train.silence_limit(SPEC)
        for drift in (drift_bias, drift_at_full_drive):
            with self.subTest(drift=drift.__name__):
                model = committed()
                with torch.no_grad():
                    drift(model)
                self.assertGreater(silent_peak(model), 5 * limit)
                self.assertGreater(train.silent_excess(model, SPEC).item(), 1.0)
                opt = torch.optim.Adam(model.parameters(), lr=1e-5)
                for _ in range(100):
                    opt.zero_grad()
                    (train.silent_excess(model, SPEC) * train.SILENT_EXCESS_WEIGHT).backward()
                    opt.step()
                self.assertLess(silent_peak(model), limit)
                self.assertLess(head_change(model), 1e-3)


class LowBassRowsTest(unittest.TestCase):
    """The table term's low-bass rows score a net as the evaluation's low-bass rows do:
    the fixture, the committed 8-channel transformer A net, compresses a 50 Hz sine at
    -6 dBFS and full drive about 3.6 dB more than its reference."""

    def test_the_term_sees_what_the_evaluation_sees(self):
        import evaluate
        spec = {"stage": "trans_A", "kind": "film", "size": "film8", "norm": formats.NORMS["trans_A"],
                "table_low": True}
        model = train.build(spec)
        train.load_weights(model, train.doc_state(formats.load(os.path.join(
            HERE, "..", "..", "resources", "film_trans_A_10L8ch.json")), model))
        runner = evaluate.StageRunner("trans_A", "film8")
        points = train.table_points(spec)
        self.assertEqual(points[:-len(train.TABLE_LOW_LEVELS_DB)], train.table_points({}))
        worst = 0.0
        for level_db, freq in points[-len(train.TABLE_LOW_LEVELS_DB):]:
            u, c, ref_fund, ref_thd = train.table_rows(spec, freq, level_db)
            with torch.no_grad():
                y = u + model(u, c)
            db = (20 * torch.log10(train.fundamental(y, freq) / ref_fund)).numpy()
            thd = train.harmonic_ratio(y, freq).numpy() * 100
            cells = evaluate.level_table(runner, [level_db], [freq])
            for cell in cells:
                k = int(np.argmin(np.abs(train.TABLE_DRIVES - cell["drive"])))
                with self.subTest(level=level_db, drive=cell["drive"]):
                    self.assertAlmostEqual(db[k], cell["gain_db"] - cell["ref_gain_db"], delta=0.05)
                    self.assertAlmostEqual(ref_thd[k].item() * 100, cell["ref_thd_pct"],
                                           delta=0.02 + 0.02 * cell["ref_thd_pct"])
                    self.assertAlmostEqual(thd[k], cell["thd_pct"], delta=0.02 + 0.02 * cell["thd_pct"])
                worst = max(worst, abs(db[k]))
        self.assertGreater(worst, 3.0)


if __name__ == "__main__":
    unittest.main()
