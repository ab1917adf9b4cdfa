#!/usr/bin/python3
"""Compares candidate nets with the committed ones, file by file, on the checks of the
report, and says which to take.

    /usr/bin/python3 tools/modelgen/evaluate.py --res DIR          # DIR/figures.json
    /usr/bin/python3 tools/modelgen/compare.py DIR [DIR2 ...] [--copy]

A candidate qualifies when it passes every check the committed file passes (the ESR
target of its size, a residual ESR below the static curves' and within the target of its
size, gain at -18 dBFS within 0.2 dB, THD rising with drive at 1 kHz and
100 Hz, silence, 10 s of loud noise, every held-out row's error within its limit), its THD at zero drive is not noticeably higher (the
nets' low-level error shows there first; a candidate that passes a check the committed file
fails, the ESR target or the gain, may raise it up to FLOOR_CAP_PCT, since a file that adds
next to no correction keeps a low floor while it misses what it is for, and a floor at -60 dB
is a smaller fault than a level that is off; for the same reason so may a candidate for a
file that adds next to no correction, residual ESR NO_CORRECTION or more), it holds no fewer cells of the level table
(unless it passes a check the committed file fails), nor of the level table or of its
low-bass rows as the plug-in plays them (where both were measured), and either its held-out residual ESR is
lower or it passes more checks or more cells; of the qualifying candidates of one file the one
that passes the most checks, then the most cells, then the one with the lowest residual ESR,
is taken.  It ranks by the validation set's figures, as training does.  Whether a check is
lost or gained counts on the test set as well (where both files were measured there), since
the report checks the files on it: a candidate loses a check it fails on either set, and
gains one the committed file fails on either.  --copy puts the
taken files into resources/ and their figures into the committed figures; then
`evaluate.py --report-only` writes the golden vectors and the report.
"""

import argparse
import json
import math
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
RES = os.path.join(HERE, "..", "..", "resources")
GAIN_LIMIT_DB = 0.2
SILENCE_LIMIT = 1e-4
FLOOR_CAP_PCT = 0.1            # -60 dB
NO_CORRECTION = 0.9            # residual ESR of a file that leaves the stage input nearly as it is
# Held-out ESR of the whole stage output that each size must reach.
ESR_TARGET = {"lstm96": 0.01, "film24": 0.01, "lstm32": 0.05, "film8": 0.05}
# Held-out residual ESR (error / (reference - input)) that each size must reach; every net
# must also stay below the static curves of its stage.
RESIDUAL_TARGET = {"lstm96": 0.1, "film24": 0.1, "lstm32": 0.3, "film8": 0.3}
# Every held-out row's error relative to the reference's energy on that row stays within
# ROW_LIMIT_DB, the error a 0.5 dB level change leaves (the level table's tolerance), or,
# on a row the reference colours more than that, within twice the colour (the error of
# passing the input through), which the residual ESR already weighs.
ROW_LIMIT_DB = 20 * math.log10(1 - 10 ** (-0.5 / 20))
ROW_COLOUR_MARGIN_DB = 3.0


def curve_residuals(results):
    """Residual ESR of the static curves per stage, from a figures list that holds them."""
    return {r["stage"]: r["esr_residual"] for r in results if r["family"] == "curves"}


def table_cells(r, key="table"):
    """Cells of the level table that hold (level within 0.5 dB, THD within a factor 1.5); key
    "table_low": of its low-bass rows."""
    return sum(cell["holds"] for cell in r.get(key, []))


def worst_row(r):
    """(dB over the row's limit, row index) of the held-out row furthest over, or nearest
    under, its limit; (inf, None) for figures measured without the rows."""
    if "row_err_db" not in r:
        return float("inf"), None
    over = [e - max(ROW_LIMIT_DB, c + ROW_COLOUR_MARGIN_DB) for e, c in zip(r["row_err_db"], r["row_colour_db"])]
    k = max(range(len(over)), key=over.__getitem__)
    return over[k], k


def checks(r, curves):
    return {
        "esr target": r["esr_full"] <= ESR_TARGET.get(r["family"], float("inf")),
        "below curves": r["esr_residual"] < curves[r["stage"]],
        "residual target": r["esr_residual"] <= RESIDUAL_TARGET.get(r["family"], float("inf")),
        "gain": max(abs(g) for g in r["gain_db_1000Hz"]) <= GAIN_LIMIT_DB,
        "thd 1k": r["thd_monotonic_1000Hz"],
        "thd 100": r["thd_monotonic_100Hz"],
        "silence": r["silence_max"] < SILENCE_LIMIT,
        "noise": r.get("noise_finite", True) and r.get("noise_max_abs", 0.0) < 3.0,
        "rows": worst_row(r)[0] <= 0.0,
    }


def on_test_set(r):
    """A file's figures with the test set's ESR and held-out rows in place of the validation
    set's, which stay as "validation_esr_residual" (figures measured before the test set
    existed stay as they are)."""
    if "test" not in r:
        return r
    out = dict(r, validation_esr_residual=r["esr_residual"])
    out.update(r["test"])
    del out["test"]
    return out


def changed_checks(old, new, curves, test_curves):
    """(checks the committed file passes and the candidate fails, whether the candidate passes
    one the committed file fails), on the validation set and, where both were measured
    there, on the test set (test_curves: the static curves' figures on it)."""
    sets = [(old, new, curves, "")]
    if "test" in old and "test" in new and test_curves:
        sets.append((on_test_set(old), on_test_set(new), test_curves, " (test set)"))
    lost, gained = [], False
    for o, n, cv, label in sets:
        co, cn = checks(o, cv), checks(n, cv)
        lost += [k + label for k in co if co[k] and not cn[k]]
        gained = gained or any(cn[k] and not co[k] for k in cn)
    return lost, gained


def floor_pct(r):
    """THD at zero drive, the larger of 1 kHz and 100 Hz."""
    return max(r["thd_pct_1000Hz"][0], r["thd_pct_100Hz"][0])


def verdict(old, new, curves, test_curves=None):
    co, cn = checks(old, curves), checks(new, curves)
    lost, gained = changed_checks(old, new, curves, test_curves)
    if lost:
        return False, "fails " + ", ".join(lost)
    if table_cells(new) < table_cells(old) and not gained:
        return False, "level table %d cells (was %d)" % (table_cells(new), table_cells(old))
    for key, label in (("plugin_table", "plug-in level table"), ("plugin_table_low", "plug-in low bass")):
        if key in new and key in old and table_cells(new, key) < table_cells(old, key):
            return False, "%s %d cells (was %d)" % (label, table_cells(new, key), table_cells(old, key))
    idle = old["esr_residual"] >= NO_CORRECTION
    if floor_pct(new) > max(2.0 * floor_pct(old), floor_pct(old) + 0.02) \
            and not ((gained or idle) and floor_pct(new) <= FLOOR_CAP_PCT):
        return False, "THD at drive 0 %.3f %% (was %.3f %%)" % (floor_pct(new), floor_pct(old))
    if new["esr_residual"] >= old["esr_residual"] and sum(cn.values()) <= sum(co.values()) \
            and table_cells(new) <= table_cells(old):
        return False, "residual ESR %.3f (was %.3f)" % (new["esr_residual"], old["esr_residual"])
    return True, "residual ESR %.3f (was %.3f), checks %d/%d (were %d), level table %d (was %d), low bass %s, " \
        "in the plug-in %s and %s" % (
            new["esr_residual"], old["esr_residual"], sum(cn.values()), len(cn), sum(co.values()),
            table_cells(new), table_cells(old), cells_of(new, old, "table_low"), cells_of(new, old, "plugin_table"),
            cells_of(new, old, "plugin_table_low"))


def cells_of(new, old, key):
    """The cells of one table of a candidate and of the committed file, where both were measured."""
    if key not in new or key not in old:
        return "-"
    return "%d (was %d)" % (table_cells(new, key), table_cells(old, key))


def test_residuals(old, new):
    """The test set's residual ESR of a candidate and of the committed file, where measured."""
    if "test" not in new:
        return ""
    return "; test set %.3f (was %s)" % (new["test"]["esr_residual"],
                                        "%.3f" % old["test"]["esr_residual"] if "test" in old else "-")


def main(argv=None):
    ap = argparse.ArgumentParser()
    ap.add_argument("candidates", nargs="+", help="folders with nets and the figures.json evaluate.py --res wrote")
    ap.add_argument("--committed", default=os.path.join(HERE, "report", "figures.json"))
    ap.add_argument("--copy", action="store_true", help="copy the taken candidate files into resources/")
    args = ap.parse_args(argv)
    with open(args.committed) as f:
        committed = json.load(f)
    old = {r["file"]: r for r in committed}
    curves = curve_residuals(committed)
    test_curves = curve_residuals([on_test_set(r) for r in committed])
    offers = {}
    for folder in args.candidates:
        with open(os.path.join(folder, "figures.json")) as f:
            for r in json.load(f):
                offers.setdefault(r["file"], []).append((folder, r))
    taken = []
    for name in sorted(offers):
        best = None
        for folder, r in offers[name]:
            ok, why = verdict(old[name], r, curves, test_curves)
            label = os.path.basename(os.path.normpath(folder))
            print("%-32s %-28s %-5s %s%s" % (name, label, "ok" if ok else "no", why, test_residuals(old[name], r)))
            rank = (-sum(checks(r, curves).values()), -table_cells(r), r["esr_residual"])
            if ok and (best is None or rank < best[2]):
                best = (folder, r, rank)
        if best:
            print("%-32s take %s" % (name, best[0]))
            taken.append((name, best[0]))
    if args.copy:
        # The candidates' figures were measured on these very files: they replace the
        # committed ones, so the report and golden vectors need no new measurement
        # (evaluate.py --report-only).
        rows = {name: r for name, folder in taken for f, r in offers[name] if f == folder}
        for name, folder in taken:
            shutil.copyfile(os.path.join(folder, name), os.path.join(RES, name))
        with open(args.committed, "w") as f:
            json.dump([rows.get(r["file"], r) for r in committed], f, indent=1)
        print("copied %d files into resources/, their figures into %s" % (len(taken), args.committed))
    return 0


if __name__ == "__main__":
    sys.exit(main())
