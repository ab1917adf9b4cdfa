#!/usr/bin/python3
"""Tests of the training's terms (torch):

    /usr/bin/python3 -m unittest discover -s tools/modelgen -p 'test_*.py'

The FiLMHybrid fixture is the committed 8-channel tube net: the net with the fewest head
features, where the export's silence correction costs the most.  The LSTM drift fixture is
the committed transformer B LSTM 32, whose slow units settle over thousands of samples.
"""

import copy
import json
import math
import os
import unittest
from unittest import mock

import numpy as np
import torch

import acceptance
import compare
import evaluate
import flux_start
import formats
import generate
import train

torch.set_num_threads(1)
torch.set_flush_denormal(True)

HERE = os.path.dirname(os.path.abspath(__file__))
FILE = os.path.join(HERE, "..", "..", "resources", "film_tube_R_10L8ch.json")
# The fixture's own export limit (its recipe's --silence-limit): the drifts below are sized in units of it.
SPEC = {"norm": formats.NORMS["tube_R"], "silence_out": float(generate.LOOSE_SILENCE[1])}
DRIFT_SCALE = SPEC["silence_out"] / train.SILENCE_OUT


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
    model.linear.bias += 2e-4 * DRIFT_SCALE


def drift_at_full_drive(model):
    """An offset that grows with the drive, through the shift of the last layer's strongest channel."""
    C, L = model.C, model.L
    k = int(model.linear.weight[0].abs().argmax())
    model.film.weight[2 * C * (L - 1) + C + k] += 3e-4 * DRIFT_SCALE / model.linear.weight[0, k]


def assert_costs_nothing(test, model, spec):
    """The silence term is zero and pulls on no parameter."""
    excess = train.silent_excess(model, spec)
    excess.backward()
    test.assertEqual(excess.item(), 0.0)
    for name, p in model.named_parameters():
        test.assertEqual(p.grad.abs().max().item(), 0.0, name)


def fine_tune_on_silence(model, spec, steps=100):
    """Steps of the silence term alone at the fine-tunes' rate, as a fine-tune's first ones."""
    opt = torch.optim.Adam(model.parameters(), lr=1e-5)
    for _ in range(steps):
        opt.zero_grad()
        (train.silent_excess(model, spec) * train.SILENT_EXCESS_WEIGHT).backward()
        opt.step()


class SilentExcessTest(unittest.TestCase):
    def test_silent_net_costs_nothing(self):
        model = committed()
        self.assertLess(silent_peak(model), 0.5 * train.silence_limit(SPEC))
        assert_costs_nothing(self, model, SPEC)

    def test_drift_is_costed_and_undone_at_the_fine_tune_rate(self):
        limit = train.silence_limit(SPEC)
        for drift in (drift_bias, drift_at_full_drive):
            with self.subTest(drift=drift.__name__):
                model = committed()
                with torch.no_grad():
                    drift(model)
                self.assertGreater(silent_peak(model), 5 * limit)
                self.assertGreater(train.silent_excess(model, SPEC).item(), 1.0)
                fine_tune_on_silence(model, SPEC)
                self.assertLess(silent_peak(model), limit)
                self.assertLess(head_change(model), 1e-3)


class LowBassRowsTest(unittest.TestCase):
    """The table term's low-bass rows score a net as the evaluation's low-bass rows do:
    the fixture, the committed 8-channel transformer A net, still compresses a 50 Hz sine at
    -6 dBFS and full drive over 2 dB more than its reference, so the two agree on a real
    deviation, not only on nets that match."""

    def test_the_term_sees_what_the_evaluation_sees(self):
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
        self.assertGreater(worst, 1.0)


NET_SPECS = {s["name"]: s for s in generate.model_specs(False) if not s.get("default_model")}
LSTM_SPECS = {name: s for name, s in NET_SPECS.items() if s["kind"] == "lstm"}
GRID = torch.linspace(0, 1, 41)


def committed_figures():
    """The committed figures by file name."""
    with open(os.path.join(HERE, "report", "figures.json")) as f:
        return {r["file"]: r for r in json.load(f)}


def committed_net(name):
    spec = NET_SPECS[name]
    model = train.build(spec)
    train.load_weights(model, train.doc_state(formats.load(os.path.join(HERE, "..", "..", "resources", spec["file"])),
                                              model))
    return model, spec


def streamed_silence(model, length=16384):
    """Output after length samples of silence from rest, streamed as the runtime does: the
    committed transformer nets settle to within a hundredth of the hinge's threshold by then."""
    with torch.no_grad():
        return model.run(torch.zeros(len(GRID), length), GRID, None)[0][:, -1]


def lstm_drift_bias(model):
    """The same steady offset at every drive."""
    model.linear.bias += 2e-4


def lstm_drift_slow_unit(model):
    """An offset growing with the drive through the conditioning weight of a slow unit's cell
    gate (the unit with the largest head weight among the leaky integrators), scaled to 2e-4
    at full drive."""
    H = model.lstm.hidden_size
    k = int(model.linear.weight[0, :H // 2].abs().argmax())
    before = model.silent_output(GRID)
    model.lstm.weight_ih_l0[2 * H + k, 1] += 1e-4
    moved = (model.silent_output(GRID) - before)[-1].item()
    model.lstm.weight_ih_l0[2 * H + k, 1] += 1e-4 * (2e-4 / moved - 1.0)


class LstmSilentExcessTest(unittest.TestCase):
    def test_every_committed_lstm_costs_nothing(self):
        for name in sorted(LSTM_SPECS):
            with self.subTest(net=name):
                model, spec = committed_net(name)
                assert_costs_nothing(self, model, spec)

    def test_steady_output_gradient_matches_its_change(self):
        model, _ = committed_net("model_trans_B_lstm_sd")
        H = model.lstm.hidden_size
        k = int(model.linear.weight[0, :H // 2].abs().argmax())
        j = H // 2 + int(model.linear.weight[0, H // 2:].abs().argmax())
        cases = [("lstm.bias_ih_l0", (H + k,)),             # the slow unit's forget gate
                 ("lstm.weight_ih_l0", (2 * H + k, 1)),     # its cell gate's drive weight
                 ("lstm.bias_hh_l0", (3 * H + j,))]         # the output gate of a fast unit
        params = dict(model.named_parameters())
        for name, i in cases:
            with self.subTest(param=name, index=i):
                param = params[name]
                model.zero_grad()
                model.silent_output(GRID)[-1].backward()
                grad = param.grad[i].item()
                eps = 1e-3
                with torch.no_grad():
                    param[i] += eps
                    up = model.silent_output(GRID)[-1].item()
                    param[i] -= 2 * eps
                    down = model.silent_output(GRID)[-1].item()
                    param[i] += eps
                self.assertAlmostEqual(grad, (up - down) / (2 * eps), delta=0.02 * abs(grad))

    def test_drift_is_costed_and_undone_at_the_fine_tune_rate(self):
        for drift in (lstm_drift_bias, lstm_drift_slow_unit):
            with self.subTest(drift=drift.__name__):
                model, spec = committed_net("model_trans_B_lstm_sd")
                limit = train.silence_limit(spec)
                with torch.no_grad():
                    drift(model)
                self.assertGreater(streamed_silence(model).abs().max().item(), 5 * limit)
                self.assertGreater(train.silent_excess(model, spec).item(), 1.0)
                fine_tune_on_silence(model, spec)
                streamed = streamed_silence(model)
                self.assertLess(streamed.abs().max().item(), limit)
                with torch.no_grad():
                    tracked = model.silent_output(GRID)
                self.assertLess((tracked - streamed).abs().max().item(), 0.1 * limit)


class GuardedStepTest(unittest.TestCase):
    """A step whose loss or gradient is not finite must leave the weights and the optimiser's
    moments as they were, so that the run goes on from finite weights."""

    def test_steps_only_on_finite_loss_and_gradient(self):
        def finite(m):
            return ((m(torch.ones(1, 3)) - 1.0) ** 2).sum()

        def nan_loss(m):
            return m(torch.ones(1, 3)).sum() * float("nan")

        def nan_gradient(m):
            # sqrt at 0 has an infinite slope, abs at 0 a zero one: the loss is 0, its gradient NaN
            w = m.weight
            return torch.sqrt((w - w.detach()).abs().sum())

        cases = [("finite", finite, True), ("NaN loss", nan_loss, False), ("NaN gradient", nan_gradient, False)]
        for name, loss_of, steps in cases:
            with self.subTest(name):
                torch.manual_seed(0)
                model = torch.nn.Linear(3, 1)
                opt = torch.optim.Adam(model.parameters(), lr=1e-2)
                self.assertTrue(train.guarded_step(model, opt, finite(model)))
                before = [t.clone() for t in model.parameters()]
                moments = copy.deepcopy(opt.state_dict()["state"])
                self.assertEqual(train.guarded_step(model, opt, loss_of(model)), steps)
                changed = any(not torch.equal(a, b) for a, b in zip(before, model.parameters()))
                self.assertEqual(changed, steps)
                self.assertTrue(all(torch.isfinite(t).all() for t in model.parameters()))
                if not steps:
                    for k, v in opt.state_dict()["state"].items():
                        for key in ("exp_avg", "exp_avg_sq", "step"):
                            self.assertTrue(torch.equal(torch.as_tensor(v[key]), torch.as_tensor(moments[k][key])))


class BiasHintTest(unittest.TestCase):
    """The hint is the state that makes the reference's output: with the bias shift read back
    from it, the static transfer gives the stage's target sample for sample, and after a hot
    burst it decays with the triode's release."""

    def test_the_hint_rebuilds_the_target_and_decays_with_the_release(self):
        import reference as ref
        fs, n = int(ref.REF_RATE), 4800
        t = np.arange(3 * n) / fs
        burst = np.where(t < n / fs, 0.8 * np.sin(2 * np.pi * 200 * t), 0.0)
        x = np.stack([burst, 0.05 * np.sin(2 * np.pi * 1000 * t), np.zeros_like(t)])
        c = np.array([1.0, 1.0, 0.3])
        hint = train.bias_hint({"stage": "tube_R", "name": "tube"}, x, c)
        q = np.arctanh(hint.astype(np.float64)) * train.BIAS_HINT_SCALE
        tri = ref.Triode()
        gain = 10.0 ** (ref.gain_db_for("tube_R", c) / 20.0)[:, None]
        rebuilt = tri._out(tri.v_q + tri.k_in * gain * x - q, gain) * ref.static_normalisation(tri, c)[:, None]
        target = ref.stage_target("tube_R", x, c)
        self.assertLess(np.abs(rebuilt - target).max(), 1e-5 * np.abs(target).max())
        self.assertGreater(q[0, n - 1], 0.1)
        self.assertEqual(np.abs(hint[1:]).max(), 0.0)   # no grid current, no shift
        release = q[0, n + int(tri.release_s * fs)] / q[0, n]
        self.assertAlmostEqual(release, math.exp(-1.0), delta=0.01)
        with self.assertRaises(ValueError):
            train.bias_hint({"stage": "trans_A", "name": "transformer"}, x, c)


class SteadySinesTest(unittest.TestCase):
    """A share of steady sines replaces rows and leaves the rest of the material as it was;
    a work folder keeps the share its data was built with."""

    def test_share_replaces_rows_with_single_sines(self):
        import data
        plain, plain_c = data.training_inputs(1101, 96, 16384)
        mixed, mixed_c = data.training_inputs(1101, 96, 16384, steady_share=0.25)
        np.testing.assert_array_equal(plain_c, mixed_c)
        replaced = [i for i in range(len(plain)) if not np.array_equal(plain[i], mixed[i])]
        self.assertTrue(10 <= len(replaced) <= 40, len(replaced))
        for i in replaced:
            spec = np.abs(np.fft.rfft(mixed[i] * np.hanning(mixed.shape[1]))) ** 2
            k = int(np.argmax(spec))
            self.assertGreater(spec[max(0, k - 6):k + 7].sum() / spec.sum(), 0.9, i)
            self.assertAlmostEqual(np.abs(mixed[i]).max(), np.abs(plain[i]).max(), delta=1e-9)

    def test_a_folder_keeps_its_share(self):
        import tempfile
        with tempfile.TemporaryDirectory() as work:
            generate.build_data(work, 0.25, {"tube_R"})
            self.assertEqual(generate._data_share(os.path.join(work, "data_tube_R.npz")), 0.25)
            self.check_heldout_sets(np.load(os.path.join(work, "data_tube_R.npz")))
            generate.build_data(work, 0.25, {"tube_R"})
            with self.assertRaises(SystemExit):
                generate.build_data(work, 0.0, {"tube_R"})

    def check_heldout_sets(self, stored):
        # Training chooses on the validation set its data holds; the report's test set shares
        # no row with it and holds every drive of it.
        import data
        vx, vc = data.heldout_set("tube_R", "validation")
        tx, tc = data.heldout_set("tube_R", "test")
        np.testing.assert_array_equal(stored["val_x"], vx.astype(np.float32))
        self.assertEqual(sorted(set(tc)), sorted(set(vc)))
        self.assertGreater(len(tx), len(vx))
        for row in vx:
            self.assertGreater(np.abs(tx - row).max(axis=1).min(), 1e-3)


class CheckFallTermTest(unittest.TestCase):
    """The check-fall term measures the THD over the drive as the evaluation's falling-THD check
    does: on committed nets whose narrowest rise sits near the check's limit of 0.001 %
    (transformer B LSTM 32 at 100 Hz, 0.002 %; A LSTM 64 at 1 kHz, 0.0017 %), the term's
    narrowest step agrees with the check's to a fifth of that limit."""

    def test_the_term_sees_what_the_check_sees(self):
        for name, freq in [("model_trans_B_lstm_sd", 100.0), ("model_trans_A_lstm_sd_64", 1000.0)]:
            with self.subTest(net=name, freq=freq):
                model, spec = committed_net(name)
                model.eval()
                checks = acceptance.Checks(spec)
                with torch.no_grad():
                    y = (checks.rows[freq] + model.primed(checks.rows[freq], torch.tensor(
                        checks.drives, dtype=torch.float32))).double().numpy() * checks.out_scale
                    u, c = dict(train.check_rows(spec))[freq]
                    term = train.harmonic_ratio(u + model(u, c), freq).numpy()
                check = evaluate.harmonics(y, freq, evaluate.ref.LEVEL_18DBFS, checks.tail)[1] / 100
                self.assertEqual(len(term), len(check))
                narrowest = int(np.argmin(np.diff(check)))
                self.assertAlmostEqual(np.diff(term)[narrowest], np.diff(check)[narrowest],
                                       delta=2 * train.CHECK_FALL_FREE / 5)


class TableCellsTest(unittest.TestCase):
    """The validation counts the cells a net holds, of the level table and of its low-bass
    rows, as the comparison counts them in the committed figures, on nets that hold some
    cells of each and miss others."""

    def test_the_count_matches_the_figures(self):
        figures = committed_figures()
        cells = train.cell_drives()
        main_rows = len(train.table_points({}))
        row_sets = (("table", slice(0, main_rows)), ("table_low", slice(main_rows, None)))
        for name in ("model_trans_B_lstm_sd", "model_trans_A_lstm_sd_64"):
            model, spec = committed_net(name)
            model.eval()
            for key, rows in row_sets:
                with self.subTest(net=name, rows=key), torch.no_grad():
                    points = train.table_points({"table_low": True})[rows]
                    held = sum(train.table_error(model, train.table_rows(spec, f, lv), f, cells)[1]
                               for lv, f in points)
                    want = compare.table_cells(figures[spec["file"]], key)
                    self.assertGreater(want, 0)
                    self.assertLess(want, len(points) * len(cells))
                    self.assertEqual(held, want)


class PluginCellsTest(unittest.TestCase):
    """The validation counts the cells of the level table as the plug-in plays it (the
    engine's levels and crossfade) as the evaluation counts them in the committed figures,
    which agree cell for cell with the table rendered through the built bundle: on the tube
    LSTM 32 (no stage normalisation), a transformer FiLMHybrid and two transformer LSTMs, each
    holding some cells of both tables and missing others (the tube FiLMHybrids miss none)."""

    def test_the_count_matches_the_figures(self):
        figures = committed_figures()
        tables = (("plugin_table", evaluate.TABLE_LEVELS_DB, evaluate.TABLE_FREQS),
                  ("plugin_table_low", evaluate.LOW_TABLE_LEVELS_DB, evaluate.LOW_TABLE_FREQS))
        for name in ("model_tube_R_lstm_sd", "film_trans_A_10L8ch", "model_trans_B_lstm_sd_96",
                     "model_trans_A_lstm_sd"):
            with self.subTest(net=name):
                model, spec = committed_net(name)
                model.eval()
                for key, levels, freqs in tables:
                    with torch.no_grad():
                        held = sum(train.plugin_cells(model, train.plugin_rows(spec, f, lv), f)
                                   for lv in levels for f in freqs)
                    want = compare.table_cells(figures[spec["file"]], key)
                    self.assertGreater(want, 0)
                    self.assertLess(want, len(levels) * len(freqs) * len(evaluate.TABLE_DRIVES))
                    self.assertEqual(held, want, key)


class RowsChargeTest(unittest.TestCase):
    """Checkpoint choice charges a state whose held-out row is over its limit, measured as the
    evaluation measures it, so that a run keeps states the evaluation's rows check accepts."""

    def test_rows_measure_matches_the_evaluation(self):
        rng = np.random.default_rng(1)
        skip, norm = 64, 4.0
        x = rng.standard_normal((4, 512)) * np.array([[1.0], [0.5], [0.02], [1.0]])
        y = np.tanh(1.5 * x)
        for name, off_row, off in [("close", None, 0.0), ("quiet row off", 2, 0.3), ("loud row off", 0, 0.3)]:
            out = y + 0.001 * rng.standard_normal(y.shape)
            if off_row is not None:
                out[off_row] += off * np.abs(y[off_row]).max() * np.sin(np.arange(512) / 7.0)
            want = compare.worst_row(evaluate.heldout_rows(out, y, x, np.zeros(4), skip))[0]
            for residual in (True, False):
                with self.subTest(name, residual=residual):
                    u = torch.tensor(x / norm)
                    t = torch.tensor((y - x) / norm if residual else y / norm)
                    p = torch.tensor((out - x) / norm if residual else out / norm)
                    self.assertAlmostEqual(acceptance.rows_over_db(u, t, p, skip, residual), want, places=6)

    def test_charge_per_failed_check(self):
        ok = {"gain": 0.1, "fall_100": 0.0, "fall_1000": 0.0}
        cases = [("passes", {}, 0), ("rows left out", {"rows": None}, 0), ("rows under the margin", {"rows": -1.5}, 0),
                 ("rows within the margin", {"rows": -0.5}, 1), ("rows over", {"rows": 6.3}, 1),
                 ("gain", {"gain": 0.2}, 1), ("gain and rows", {"gain": 0.2, "rows": 9.8}, 2)]
        for name, change, failed in cases:
            with self.subTest(name):
                m = {**ok, **{k: v for k, v in change.items() if v is not None}}
                pen = acceptance.charge(m)
                self.assertGreaterEqual(pen, failed * acceptance.PENALTY)
                self.assertLess(pen, (failed + 1) * acceptance.PENALTY)


class ReportTestSetTest(unittest.TestCase):
    """The report checks a file on the test set, whatever the validation set made of it, and
    shows the validation figure beside it."""

    def test_checks_read_the_test_set(self):
        import report_writer
        with open(os.path.join(HERE, "report", "figures.json")) as f:
            results = json.load(f)
        net = next(r for r in results if r["family"] == "lstm32" and r["stage"] == "trans_B")
        for name, valid, test, mark in [("test misses", 0.2, 0.5, "**no**"), ("test holds", 0.5, 0.2, "yes")]:
            with self.subTest(name):
                r = dict(net, esr_residual=valid, test=dict(net["test"], esr_residual=test))
                lines = []
                report_writer.write_goal_table([compare.on_test_set(x) for x in results if x is not net]
                                               + [compare.on_test_set(r)], lines.append)
                cells = [c.strip() for c in lines[-1].split("|")]
                names = [c.strip() for c in next(l for l in lines if l.startswith("| file")).split("|")]
                self.assertEqual(cells[names.index("residual ESR")], "%.3f" % test)
                self.assertEqual(cells[names.index("validation")], "%.3f" % valid)
                self.assertEqual(cells[names.index("residual target")], mark)


class CompareTestSetTest(unittest.TestCase):
    """compare.py counts a check lost or gained on the test set as well, as the report counts it."""

    def test_checks_lost_and_gained_on_either_set(self):
        with open(os.path.join(HERE, "report", "figures.json")) as f:
            committed = json.load(f)
        curves = compare.curve_residuals(committed)
        test_curves = compare.curve_residuals([compare.on_test_set(r) for r in committed])
        base = next(r for r in committed if r["family"] == "lstm32" and r["stage"] == "trans_B")

        def figures(valid, test, floor=None):
            r = dict(base, esr_residual=valid, test=dict(base["test"], esr_residual=test))
            if test is None:
                del r["test"]
            if floor is not None:
                r["thd_pct_100Hz"] = [max(v, floor) for v in base["thd_pct_100Hz"]]
            return r
        high_floor = 0.05
        # (case, committed, candidate, lost, gained, taken)
        cases = [
            ("gains the target on the test set", figures(0.25, 0.5), figures(0.2, 0.2, high_floor), [], True, True),
            ("loses it on the test set", figures(0.25, 0.2), figures(0.2, 0.5), ["residual target (test set)"],
             False, False),
            ("no test figures: the validation set alone", figures(0.25, 0.5), figures(0.2, None, high_floor), [],
             False, False),
        ]
        for name, old, new, lost, gained, taken in cases:
            with self.subTest(name):
                self.assertEqual(compare.changed_checks(old, new, curves, test_curves), (lost, gained))
                self.assertEqual(compare.verdict(old, new, curves, test_curves)[0], taken)


class ResizeTest(unittest.TestCase):
    def test_narrowing_a_widened_lstm_gives_back_the_narrow_net(self):
        torch.manual_seed(3)
        narrow = train.LstmNet(32, memory=(0.5, 20.0, 2000.0), cond_scale=10.0)
        with torch.no_grad():
            narrow.linear.weight.normal_()  # a fresh head is zero, which would hide any mix-up
        wide, back = train.LstmNet(96, cond_scale=10.0), train.LstmNet(32, cond_scale=10.0)
        train.resize(wide, narrow.state_dict())
        train.resize(back, wide.state_dict())
        u, c = 0.3 * torch.randn(3, 700), torch.tensor([0.0, 0.5, 1.0])
        with torch.no_grad():
            want = narrow(u, c)
            torch.testing.assert_close(wide(u, c), want, rtol=0, atol=1e-6)
            torch.testing.assert_close(back(u, c), want, rtol=0, atol=1e-6)


class FluxStartTest(unittest.TestCase):
    def test_the_lstm_gives_the_fitted_function_of_the_flux(self):
        # The pairs' function of the exact flux, written into the LSTM's weights, must come out
        # of the recurrent net unchanged: odd in the input and exactly silent at rest.
        for stage, hidden in (("trans_A", 32), ("trans_B", 64)):
            with self.subTest(stage=stage, hidden=hidden):
                torch.manual_seed(5)
                pairs = flux_start.Pairs(flux_start.pairs_for(hidden))
                with torch.no_grad():
                    pairs.w.normal_(0.0, 0.3)   # a fresh head is zero, which would hide any mix-up
                net = train.LstmNet(hidden, cond_scale=10.0)
                flux_start.write_lstm(net, pairs, stage)
                t = np.arange(6000) / 96000.0
                u = torch.tensor(np.stack([0.8 * np.sin(2 * np.pi * 70 * t), 0.3 * np.sin(2 * np.pi * 900 * t)]),
                                 dtype=torch.float32)
                c = torch.tensor([1.0, 0.4])
                phi = torch.tensor(flux_start.flux(stage, u.double().numpy()), dtype=torch.float32)
                with torch.no_grad():
                    want = pairs(phi.reshape(-1), c[:, None].expand_as(u).reshape(-1)).reshape(u.shape)
                    got = net(u, c)
                    self.assertGreater(want.abs().max().item(), 1e-2)
                    torch.testing.assert_close(got, want, rtol=0, atol=2e-4 * want.abs().max().item())
                    torch.testing.assert_close(net(-u, c), -got, rtol=0, atol=1e-6)
                    self.assertEqual(net(torch.zeros(2, 500), c).abs().max().item(), 0.0)


class RecipeRunsTest(unittest.TestCase):
    def test_each_resizing_starts_from_the_net_before_it(self):
        # A net narrowed from one that was itself widened: each segment of the chain trains the
        # net the next resizing names, and its first step starts from that net's checkpoint.
        recipe = {"c.json": ["s1", "widen:a", "s2", "narrow:b", "s3"], "b.json": ["s1", "widen:a", "s2"]}
        steps = {"s1": ["--x"], "s2": ["--y"], "s3": ["--z"]}
        with mock.patch.dict(generate.RECIPE, recipe, clear=True), \
                mock.patch.dict(generate.STEPS, steps, clear=True):
            runs = generate.recipe_runs(["b.json", "c.json"])
        root = os.path.join(generate.HERE, "work", "recipe")
        got = [(os.path.relpath(folder, root), names, args) for folder, names, args in runs]
        self.assertEqual(got, [
            ("s1", {"a"}, ["--x"]),
            (os.path.join("s1", "s2"), {"b"}, ["--y", "--widen-from", os.path.join(root, "s1", "a.pt")]),
            (os.path.join("s1", "s2", "s3"), {"c"}, ["--z", "--widen-from", os.path.join(root, "s1", "s2", "b.pt")]),
        ])


if __name__ == "__main__":
    unittest.main()
