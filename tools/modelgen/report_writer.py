"""REPORT.md and the plots of the generator report, from the figures evaluate.py measured."""

import os
import time

import numpy as np

import formats
import reference as ref
from compare import (ESR_TARGET, RESIDUAL_TARGET, ROW_COLOUR_MARGIN_DB, ROW_LIMIT_DB, checks, curve_residuals,
                     on_test_set, table_cells, worst_row)
from evaluate import (DRIVES, FS, LOW_TABLE_FREQS, LOW_TABLE_LEVELS_DB, RES, TABLE_DB, TABLE_THD_FACTOR,
                      TABLE_THD_FLOOR_PCT, THD_FLOOR_PCT, curve_family)

# Where each committed net comes from.  A file is replaced only by a candidate that passes
# every check it passes and has a lower residual ESR or passes more checks (compare.py), so
# the set mixes runs; the nets not listed here are from the first, short run of the earlier
# recipe (in git history).
PROVENANCE = (
    ("the two-hour run of the current set-up (best checkpoint after the silence correction)",
     ("default_model.json",)),
    ("that run's tube LSTM 32, fine-tuned for 85 minutes with the level table term at weight 0.3 (`--finetune 85 "
     "--table-weight 0.3 --low-eps 1e-4 --mono-weight 3`; that state is `starts/model_tube_R_lstm_sd.json`), then "
     "42 minutes with the gain term as well (`--finetune 42 --finetune-from tools/modelgen/starts --gain-weight 1`), "
     "then 60 more minutes (`--finetune 60 --finetune-lr 1e-4`), then from that file up to 80 minutes at 1e-5 "
     "with the level table and harmonic terms at 0.1 and the falling-THD term at 3 (`--finetune 80 --finetune-lr "
     "1e-5 --low-weight 0.5 --low-eps 1e-4 --mono-weight 3 --table-weight 0.1 --gain-weight 1 --harm-weight 0.1 "
     "--finetune-from resources`; its best state came after 41 minutes): residual 0.5655 to 0.5653, through the "
     "plug-in 8 to 9 cells",
     ("model_tube_R_lstm_sd.json",)),
    ("that LSTM 32, widened to 64 and 96 units with leaky-integrator units among the new ones (`--widen-from "
     "resources/model_tube_R_lstm_sd.json --memory-start`) and exported before any training: a 96-unit net made "
     "about 200 steps in 45 minutes under load with the level table term, so its own training did not get under "
     "way", ("model_tube_R_lstm_sd_64.json", "model_tube_R_lstm_sd_96.json")),
    ("an 85-minute run from the static pre-training with the level table term at weight 0.3, the falling-THD "
     "term at 3 and the low-level term's 1e-4 floor (`--table-weight 0.3 --mono-weight 3 --low-eps 1e-4`), then "
     "from that file up to 60 minutes at 5e-6 with the level table term at weight 3, its low-bass rows and the "
     "falling-THD check's term (`--finetune 60 --finetune-lr 5e-6 --low-weight 0.5 --low-eps 1e-4 --mono-weight 10 "
     "--table-weight 3.0 --gain-weight 1 --table-low --check-fall-weight 1 --finetune-from resources`; its best "
     "state came after 36 minutes, taken while the run went on): residual 0.478 to 0.463",
     ("film_tube_R.json",)),
    ("the FiLMHybrid 16 of that 85-minute run, widened to 24 channels and 20 layers (`--widen-from "
     "resources/film_tube_R.json`), then fine-tuned for up to 65 minutes with the level table and gain terms and "
     "the falling-THD term at 10, the sine terms scoring the net with its export's silence correction (`--finetune "
     "65 --finetune-lr 2e-5 --low-weight 0.5 --low-eps 1e-4 --mono-weight 10 --table-weight 0.3 --gain-weight 1`; "
     "its best state came after 51 minutes, "
     "taken when the run was stopped), then up to 75 more minutes at 1.5e-5 (`--finetune 75 --finetune-lr 1.5e-5`; "
     "its best state came after 67 minutes), then from that file up to 65 minutes at 1e-5 with the level table term at "
     "weight 1, its low-bass rows and the falling-THD check's term (`--finetune 65 --finetune-lr 1e-5 --low-weight "
     "0.5 --low-eps 1e-4 --mono-weight 10 --table-weight 1.0 --gain-weight 1 --table-low --check-fall-weight 1 "
     "--finetune-from resources`; its best state came after 49 minutes): residual 0.469 to 0.462, then from that "
     "file up to 95 minutes at 5e-6 with the term at weight 3 (`--finetune 95 --finetune-lr 5e-6 --table-weight "
     "3.0`; its best state came after 50 minutes, taken while the run went on): residual 0.462 to 0.461, then "
     "from that file the same way for 31 minutes (`--finetune 45`, stopped at the best state so far): residual "
     "0.461 to 0.459, low bass 6 to 8",
     ("film_tube_R_plus.json",)),
    ("the transformer B FiLMHybrid 8 of the two-hour run's best states fine-tuned for 85 minutes with the "
     "falling-THD term (`--finetune 85`), fine-tuned for 40 more minutes with the level "
     "table term at weight 0.3 and the gain term (`--finetune 40 --table-weight 0.3 --gain-weight 1 --low-eps 1e-4 "
     "--mono-weight 3`), then 50 and 85 minutes with the falling-THD term at 10 and the sine terms scoring the "
     "net with its export's silence correction (`--finetune 50 --finetune-lr 5e-5 --low-weight 0.5 --mono-weight "
     "10`, then `--finetune 85 --finetune-lr 3e-5`), then 75 more minutes at that rate (`--finetune 75 "
     "--finetune-lr 3e-5`), then up to 90 minutes at half that rate (`--finetune 90 --finetune-lr 1.5e-5`; its best "
     "state came after 53 minutes, taken when the run was stopped), then from that file up to 95 minutes at 1e-5 "
     "(`--finetune 95 --finetune-lr 1e-5 --finetune-from resources`; its best state came after 74 minutes), then "
     "from that file up to 85 minutes at 1e-5 with the level table term at 0.1 and the harmonic term at 0.1 "
     "(`--finetune 85 --finetune-lr 1e-5 --low-weight 0.5 --low-eps 1e-4 --mono-weight 10 --table-weight 0.1 "
     "--gain-weight 1 --harm-weight 0.1 --finetune-from resources`; its best state came after 83 minutes): "
     "residual 0.388 to 0.346, then from that file for 41 minutes at 2e-5 with the level table term's low-bass rows "
     "and the falling-THD check's term (`--finetune 41 --finetune-lr 2e-5 --low-weight 0.5 --low-eps 1e-4 "
     "--mono-weight 10 --table-weight 0.3 --gain-weight 1 --table-low --check-fall-weight 1 --finetune-from "
     "resources`; its best state came after 26 minutes): residual 0.346 to 0.326, then from that file up to 85 minutes "
     "at 2e-5 with the level table term at weight 1 (`--finetune 85 --finetune-lr 2e-5 --low-weight 0.5 --low-eps "
     "1e-4 --mono-weight 10 --table-weight 1.0 --gain-weight 1 --table-low --check-fall-weight 1 --finetune-from "
     "resources`; its best state came after 38 minutes): residual 0.326 to 0.305, then from that file up to 80 minutes "
     "the same way (`--finetune 80`; its best state came after 59 minutes, taken while the run went on): residual "
     "0.305 to 0.291, then from that file 82 minutes at 3e-5 the same way (`--finetune-lr 3e-5`, stopped by its "
     "deadline) and its last state exported (`--finetune 0.01 --finetune-last`): the run's choice kept its start, "
     "since every later state held one cell of the level table fewer; the last one: residual 0.291 to 0.246 (test "
     "set 0.313 to 0.268, within the target), level table 12 to 11 cells (-18 dBFS, 100 Hz, drive 0.5: THD 0.020 % "
     "against the reference's 0.0086, was 0.014), through the plug-in 12 and 4 as before",
     ("film_trans_B_10L8ch.json",)),
    ("a 27-minute run of the transformer LSTMs with the integrator start and without the low-level and "
     "falling-THD terms (`--low-weight 0 --mono-weight 0 --deadline`), its best state fine-tuned for 100 minutes without the low-level term and with the "
     "falling-THD term at weight 3 (`--finetune 100 --low-weight 0 --mono-weight 3`), checkpoints chosen with "
     "the gain and THD checks, then from that file up to 83 minutes at 2e-5 with the level table, gain and "
     "falling-THD terms, the level table's low-bass rows and the term linear in the falling-THD check's own falls "
     "(`--finetune 83 --finetune-lr 2e-5 --low-weight 0.5 --low-eps 1e-4 --mono-weight 10 --table-weight 0.3 "
     "--gain-weight 1 --table-low --check-fall-weight 1 --finetune-from resources`, stopped by its deadline after 71 "
     "minutes; its best state came after 63): residual 0.144 to 0.122, level table 1 to 4 cells, low bass 2 to 5, "
     "THD at 100 Hz and zero drive 0.056 to 0.003 %",
     ("model_trans_B_lstm_sd.json",)),
    ("the transformer B FiLMHybrid 24 of the 24-minute states above, after a later 100-minute fine-tune, "
     "fine-tuned for 100 more minutes with the falling-THD term at weight 3 (`--finetune 100 --mono-weight 3`), "
     "checkpoints chosen with the gain and THD checks, then 75 more minutes with the level table and gain terms and "
     "the falling-THD term at 10, the sine terms scoring the net with its export's silence correction (`--finetune 75 "
     "--finetune-lr 5e-5 --low-weight 0.5 --low-eps 1e-4 --mono-weight 10 --table-weight 0.3 --gain-weight 1`), then up "
     "to 65 more minutes at 3e-5 (`--finetune 65 --finetune-lr 3e-5`; its best state came after 53 minutes, taken "
     "when the run was stopped), then 75 more at 2e-5 (`--finetune 75 --finetune-lr 2e-5`; its best state after "
     "65 minutes), then 75 more at 1.5e-5 (`--finetune 75 --finetune-lr 1.5e-5`; its best state after 47 minutes), "
     "then up to 75 more at 1e-5 (`--finetune 75 --finetune-lr 1e-5`; its best state after 51 minutes, taken while "
     "the run went on), then from that file up to 53 minutes at 2e-5 with the level table term at weight 1, its "
     "low-bass rows and the falling-THD check's term (`--finetune 53 --finetune-lr 2e-5 --low-weight 0.5 --low-eps "
     "1e-4 --mono-weight 10 --table-weight 1.0 --gain-weight 1 --table-low --check-fall-weight 1 --finetune-from "
     "resources`; its best state came after 43 minutes): residual 0.092 to 0.070, low bass 4 to 5, through the "
     "plug-in 10 to 11 cells",
     ("film_trans_B_plus.json",)),
    ("the 85-minute state fine-tuned for 43 minutes without the low-level term (`--finetune 100 --low-weight 0 "
     "--mono-weight 3 --finetune-lr 3e-4`), then from its last state for 31 minutes with the low-level term "
     "at weight 0.1 and an input-energy floor of 1e-4 (`--finetune-last --low-eps 1e-4`), then 40 minutes with the "
     "level table and gain terms (`--finetune 40 --table-weight 0.3 --gain-weight 1 --mono-weight 3`), 28 and 17 "
     "minutes with the falling-THD term at 10 (`--mono-weight 10 --finetune-lr 5e-5`, then `--finetune-lr 3e-5 "
     "--low-weight 0.5`) and 100 minutes with the sine terms scoring the net with its export's silence correction "
     "(`--finetune 100 --finetune-lr 5e-5 --low-weight 0.5 --mono-weight 10`), then from that file up to 75 "
     "minutes at 2e-5 with the level table term's low-bass rows as well (`--finetune 75 --finetune-lr 2e-5 "
     "--low-weight 0.5 --low-eps 1e-4 --mono-weight 10 --table-weight 0.3 --gain-weight 1 --table-low "
     "--finetune-from resources`; its best state after 43 minutes, taken while the run went on): residual 0.069 "
     "to 0.044, level table 11 to 12 cells, low bass 3 to 7",
     ("film_trans_A_10L8ch.json",)),
    ("transformer A LSTM 32 from that 27-minute run, fine-tuned for 57 minutes with both terms, then 100 minutes "
     "without the low-level term and 23 minutes with it at weight 0.1 and the 1e-4 floor, widened to 64 and 96 units "
     "(`--widen-from`) and fine-tuned for 100 minutes (`--finetune 100 --low-weight 0.1 --low-eps 1e-4 "
     "--mono-weight 3`)", ("model_trans_A_lstm_sd_64.json", "model_trans_A_lstm_sd_96.json")),
    ("a fit on the core's flux instead of training (`--budget 0.01 --flux-start 8000`, `flux_start.py`): the "
     "first unit integrates the input into the flux, 15 pairs of memoryless units read it, the head weights of each "
     "pair cancelling its linear term, fitted for 8000 steps on the training rows' exact flux with the level "
     "table's and the falling-THD check's sines and written into the weights, no sequence training: residual 0.023 "
     "to 0.017 (test set 0.035 to 0.020), level table 3 to 8 cells, low bass 4 to 2, through the plug-in 9 to 11 "
     "and 6 as before, THD at 100 Hz and zero drive 0.047 to 0.003 %; it replaces the LSTM 96 cut back to 32 "
     "units", ("model_trans_A_lstm_sd.json",)),
    ("the transformer B LSTM 32 state after its 100-minute fine-tune, widened and fine-tuned the same way",
     ("model_trans_B_lstm_sd_96.json",)),
    ("the fit on the core's flux of the transformer A LSTM 32 (`--budget 0.01 --flux-start 8000`), here with 31 "
     "pairs: residual 0.116 to 0.041 (test set 0.067 to 0.025), level table 2 to 9 cells, low bass 2 to 5, through "
     "the plug-in 7 to 9 and 5 as before; it replaces the LSTM 32 widened and fine-tuned",
     ("model_trans_B_lstm_sd_64.json",)),
    ("a fresh run kept at its static pre-training, 6000 steps instead of 600 (`--pretrain-steps 6000 --budget "
     "0.01`; held-out residual 0.59 before any sequence training), then 60 minutes from it at 3e-5 with the level "
     "table term at weight 1, its low-bass rows, the gain, falling-THD and falling-THD check's terms (`--finetune 60 "
     "--finetune-lr 3e-5 --low-weight 0.5 --low-eps 1e-4 --mono-weight 10 --table-weight 1.0 --gain-weight 1 "
     "--table-low --check-fall-weight 1`; its best state came at the end), both with the export's silence "
     "correction at half the checks' limit (`--silence-limit 1e-4`): at the stricter limit that correction alone "
     "took the static start from 0.59 to 0.82, and every earlier run of this net had fitted against it: residual "
     "0.67 to 0.54, level table 8 to 12 cells, low bass 4 to 9; then from that best state up to 85 minutes at 1e-5 "
     "with the same terms and limit (`--finetune 85 --finetune-lr 1e-5`; its best state came after 83 minutes): "
     "residual 0.541 to 0.528", ("film_tube_R_10L8ch.json",)),
    ("the transformer FiLMHybrid 8 nets above, widened the same way as the tube's FiLMHybrid 16, to 16 channels "
     "(`--widen-from resources/film_trans_B_10L8ch.json`, `resources/film_trans_A_10L8ch.json`), then fine-tuned "
     "like the tube's FiLMHybrid 24 (`--finetune 65 --finetune-lr 2e-5`, the same terms; their best states came "
     "after 39 and 52 minutes, taken when the runs were stopped), then up to 75 more minutes at 1.5e-5 (their best "
     "states after 42 and 45 minutes, taken while the runs went on); the B net then 75 more minutes at 1e-5 from the "
     "best state of that run (`--finetune 75 --finetune-lr 1e-5`; its best state after 32 minutes), then from that file "
     "up to 88 minutes at 1e-5 with the harmonic term as well (`--finetune 88 --finetune-lr 1e-5 --harm-weight 0.1 "
     "--finetune-from resources`; its best state came after 77 minutes): residual 0.318 to 0.292, then from that "
     "file up to 83 minutes at 2e-5 with the level table term's low-bass rows as well (`--finetune 83 --finetune-lr "
     "2e-5 --low-weight 0.5 --low-eps 1e-4 --mono-weight 10 --table-weight 0.3 --gain-weight 1 --table-low "
     "--finetune-from resources`; its best state came after 83 minutes): residual 0.292 to 0.275, low bass 0 to 3, "
     "then from that file up to 83 minutes more at 1e-5 with the same terms (`--finetune 83 --finetune-lr 1e-5`; its "
     "best state came after 80 minutes): residual 0.275 to 0.253, then from that file up to 85 minutes at 2e-5 with "
     "the level table term at weight 1 and the falling-THD check's term (`--finetune 85 --finetune-lr 2e-5 "
     "--table-weight 1.0 --table-low --check-fall-weight 1`; its best state came after 44 minutes): residual 0.253 to "
     "0.234, then from that file up to 80 minutes at 1e-5 the same way (`--finetune 80 --finetune-lr 1e-5`; its best "
     "state came after 78 minutes): residual 0.234 to 0.219, then from that best state up to 65 minutes at 5e-6 with "
     "the level table term at weight 3 (`--finetune 65 --finetune-lr 5e-6 --table-weight 3.0`; its best state came "
     "after 28 minutes, taken while the run went on): residual 0.219 to 0.195; "
     "the A net then from its file up to 80 minutes at 2e-5 with the level table term's low-bass rows as well "
     "(`--finetune 80 --finetune-lr 2e-5 --low-weight 0.5 --low-eps 1e-4 --mono-weight 10 --table-weight 0.3 "
     "--gain-weight 1 --table-low --finetune-from resources`; its best state came after 74 minutes): residual "
     "0.066 to 0.032, low bass 4 to 8",
     ("film_trans_B.json", "film_trans_A.json")),
    ("the transformer A FiLMHybrid 16 above, widened to 24 channels and 20 layers the same way (`--widen-from "
     "resources/film_trans_A.json`) and exported before any training: an 85-minute fine-tune from it at 5e-5 with the "
     "level table term's low-bass rows (`--finetune 85 --finetune-lr 5e-5 --low-weight 0.5 --low-eps 1e-4 "
     "--mono-weight 10 --table-weight 0.3 --gain-weight 1 --table-low`) took the residual to 0.024 but scored "
     "worse than its start on the sine terms at every checkpoint (its last state held 9 of 12 level table cells), "
     "as did a 60-minute one at 1e-4, so its best state stayed the start: residual 0.044 (the widened FiLMHybrid 8) "
     "to 0.032, low bass 7 to 8", ("film_trans_A_plus.json",)),
)


def plots(results, outdir):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    for stage in ref.STAGES:
        fam = curve_family(stage)
        x = np.linspace(-1, 1, 4096)
        fig, axes = plt.subplots(1, 2, figsize=(11, 4.5))
        for cv, gn in zip(fam.curves, fam.gn):
            lo, hi = ref.GAIN_RANGE_DB[stage]
            axes[0].plot(x, cv, label="%+d dB" % round(lo + gn * (hi - lo)))
            axes[1].plot(x, cv * fam.normalisation(gn))
        axes[0].set_title("%s: static curves as stored" % stage)
        axes[1].set_title("with the engine's normalisation")
        for ax in axes:
            ax.set_xlabel("input (1.0 = full scale / reference factor)")
            ax.grid(alpha=0.3)
        axes[0].legend(fontsize=7)
        fig.tight_layout()
        fig.savefig(os.path.join(outdir, "curves_%s.png" % stage), dpi=90)
        plt.close(fig)
        fig, axes = plt.subplots(1, 2, figsize=(11, 4.5))
        for ax, key in zip(axes, ("1000Hz", "100Hz")):
            first = True
            for r in results:
                if r["stage"] != stage:
                    continue
                if first:
                    ax.semilogy(DRIVES, np.maximum(r["ref_thd_pct_" + key], 1e-6), "k--", lw=2, label="reference")
                    first = False
                ax.semilogy(DRIVES, np.maximum(r["thd_pct_" + key], 1e-6), marker=".", label=r["family"])
            ax.set_title("%s: THD at -18 dBFS, %s" % (stage, key))
            ax.set_xlabel("drive (conditioning)")
            ax.set_ylabel("THD %")
            ax.grid(alpha=0.3, which="both")
            ax.legend(fontsize=7)
        fig.tight_layout()
        fig.savefig(os.path.join(outdir, "thd_%s.png" % stage), dpi=90)
        plt.close(fig)


def write_goal_table(results, add):
    """Per net: which of compare.py's checks hold, and how many cells of the level table."""
    curves = curve_residuals(results)
    nets = [r for r in results if r["family"] != "curves"]
    names = list(checks(nets[0], curves))
    add("\n## Checks per file\n")
    add("Residual ESR against the static curves' of the stage (tube %.2f, transformer A %.2f, B %.2f) and the "
        "target of the size (%s); rows: the held-out rows below; the other checks as in the figures above; `-`: no "
        "target for the size.\n" % (
            curves["tube_R"], curves["trans_A"], curves["trans_B"],
            ", ".join("%s %g" % (k, v) for k, v in RESIDUAL_TARGET.items())))
    add("The level table and its low-bass rows also as the plug-in plays them (the engine's input levels, the "
        "stage in the engine's crossfade with the dry signal; measured on the numpy runtime, they agree with "
        "PLUGIN_TABLE.md's renders of the file's mode).\n")
    tables = ("table", "table_low", "plugin_table", "plugin_table_low")
    add("| file | residual ESR | validation | " + " | ".join(names)
        + " | level table | low bass | plug-in table | plug-in low bass |")
    add("|---|---|---|" + "---|" * len(names) + "---|---|---|---|")
    for r in nets:
        c = checks(r, curves)
        marks = ["-" if k == "residual target" and r["family"] not in RESIDUAL_TARGET
                 else "-" if k == "esr target" and r["family"] not in ESR_TARGET
                 else "yes" if c[k] else "**no**" for k in names]
        valid = "%.3f" % r["validation_esr_residual"] if "validation_esr_residual" in r else "-"
        add("| %s | %.3f | %s | %s | %s |" % (r["file"], r["esr_residual"], valid, " | ".join(marks), " | ".join(
            "%d/%d" % (table_cells(r, key), len(r[key])) if key in r else "-" for key in tables)))


def write_row_table(results, add):
    """Per net: the held-out row nearest its limit (or furthest over it)."""
    add("\n## Held-out rows\n")
    add("Each held-out row's error relative to the reference's energy on that row (not to its colour, which a "
        "quiet row hardly has) must stay within %.1f dB, the error a 0.5 dB level change leaves, or within the "
        "reference's colour on that row plus %.0f dB where the colour is larger. Per file the row nearest its "
        "limit: its drive and input level, the error, the colour, and the margin (negative: within).\n" % (
            ROW_LIMIT_DB, ROW_COLOUR_MARGIN_DB))
    add("| file | row (drive, rms dBFS) | error (dB) | colour (dB) | margin (dB) |")
    add("|---|---|---|---|---|")
    for r in results:
        if r["family"] == "curves" or "row_err_db" not in r:
            continue
        over, k = worst_row(r)
        add("| %s | %.2f, %.0f | %.1f | %.1f | %+.1f |" % (r["file"], r["row_drive"][k], r["row_rms_db"][k],
                                                           r["row_err_db"][k], r["row_colour_db"][k], over))


def write_level_table(results, add, key="table"):
    """Per stage: the reference's level change and THD, then every file's deviation from it
    (key "table_low": the low-bass rows)."""
    if key == "table":
        add("\n## Level table\n")
        add("Steady sines (%s), drives 0 / 0.5 / 1. Reference row: level change of the fundamental (dB) / THD "
            "(%%). File rows: level minus the reference's (dB) / THD (%%); `x` marks a cell that misses (level "
            "more than %.1f dB off, or THD off by more than a factor %.1f, both THDs taken as at least %.2f %%). "
            "Residual ESR beside the file name.\n" % (
                "-18 and 0 dBFS in the curve domain as above, 100 Hz and 1 kHz", TABLE_DB, TABLE_THD_FACTOR,
                TABLE_THD_FLOOR_PCT))
    else:
        add("\n## Level table, low bass\n")
        add("The same cells at %s, in the curve domain as above, apart from the table above so that its count "
            "stays comparable with earlier reports. The cores saturate the bass hardest, and at full drive the "
            "transformer nets can stray between -18 and 0 dBFS where the rows above do not look.\n" % (
                "%s dBFS, %s Hz" % (" / ".join("%g" % v for v in LOW_TABLE_LEVELS_DB),
                                    " / ".join("%g" % v for v in LOW_TABLE_FREQS))))
    for stage in ref.STAGES:
        rows = [r for r in results if r["stage"] == stage and r.get(key)]
        if not rows:
            continue
        cells = rows[0][key]
        add("**%s**\n" % stage)
        add("| file | " + " | ".join("%+.0f dBFS %g Hz d%g" % (c["level_db"], c["freq"], c["drive"])
                                    for c in cells) + " |")
        add("|---|" + "---|" * len(cells))
        add("| reference | " + " | ".join("%+.2f / %.3g" % (c["ref_gain_db"], c["ref_thd_pct"]) for c in cells)
            + " |")
        for r in rows:
            add("| %s (%.2f) | " % (r["file"], r["esr_residual"]) + " | ".join(
                "%+.2f / %.3g%s" % (c["gain_db"] - c["ref_gain_db"], c["thd_pct"], "" if c["holds"] else " x")
                for c in r[key]) + " |")
        add("")


def write_report(results, path):
    results = [on_test_set(r) for r in results]
    sizes = {f: os.path.getsize(os.path.join(RES, f)) for f in formats.all_resource_names()}
    lines = []
    add = lines.append
    add("# Tone-model data: generator report\n")
    add("Generated by `tools/modelgen/generate.py`; figures by `tools/modelgen/evaluate.py` on %s." %
        time.strftime("%Y-%m-%d %H:%M"))
    add("\n## Reference models\n")
    add("```\n" + ref.__doc__.strip() + "\n```\n")
    add("Triode constants: Vq = %.1f, v_c = %.1f, beta = %.0f, k_in = %.2f, rho_g = %.1f, knee w = %.1f, "
        "release %.0f ms, charge rate %.2f per sample." % (ref.Triode.v_q, ref.Triode.v_c, ref.Triode.beta,
                                                          ref.Triode.k_in, ref.Triode.rho_g, ref.Triode.knee,
                                                          ref.Triode.release_s * 1e3, ref.Triode.charge))
    for name in ("trans_A", "trans_B"):
        t = ref.Transformer(name)
        add("Transformer %s: core corner %.0f Hz, rho %.2f, k %.2f, flux weight at 1 kHz %.3f." %
            (name[-1], t.corner_hz, t.rho, t.k_core, t.w_1k))
    add("\nDrive: gain_db = gain_min_db + c (gain_max_db - gain_min_db), c = \"tubeDrive\" / 100 or "
        "\"transTolerance\" / 100. All references run at 96 kHz (the 2x rate at 48 kHz); at other "
        "oversampled rates the time constants of the nets scale with the rate.\n")
    add("## Training set-up\n")
    add("- Training data per stage: %d segments of %d samples (about %.0f s) of coloured noise, harmonic tones "
        "with envelopes, log sweeps and bursts with silence, peak levels -45 to +6 dBFS, one conditioning value "
        "per segment (uniform, 10 %% each at 0 and 1). Held-out: a synthetic mix (kick, bass, chords, hats) "
        "from other seeds at -24, -12 and -3 dBFS peak for drive 0, 0.25, 0.5, 0.75, 1, in two sets: the "
        "validation set (one draw, 15 rows of 0.26 s), on which training chooses its checkpoints and `compare.py` "
        "its candidates, and the test set (four more draws, 60 rows), which nothing chooses by. The figures and "
        "checks below are the test set's; the validation set's residual ESR stands beside them, and the "
        "provenance list quotes it, as it was measured when each file was chosen." % (384, 16384, 384 * 16384 / FS))
    add("- Target: the residual correction (reference - input) / norm_factor in the net's input domain "
        "(input / norm_factor); the tube reference is normalised by the same rule as the curves, the "
        "transformer reference is not, because the engine applies the curves' normalisation to every "
        "transformer mode.")
    add("- Static pre-training: each net is first fitted to the static relation (the tube's static curve, the "
        "transformers' 1 kHz equivalent) on a grid of input value and conditioning, zero input included. "
        "FiLMHybrid: only the current-frame taps, 61 x 21 grid, 600 Adam steps from lr 3e-3. LSTM: the 81 input "
        "values swept up and down twice as one sequence for each of 11 conditioning values, scored on the second "
        "sweep, so the fit holds from whatever state a signal leaves (the steady state of a constant input, used "
        "before, did not carry over to sequences); 1500 / 1000 / 700 Adam steps (hidden 32 / 64 / 96) from lr 1e-2. "
        "Loss: mean per-row ESR + ESR over the grid + the zero-input output weighted so that 1e-3 costs 1 %. "
        "The transformer LSTMs skip it (see below).")
    add("- Transformer LSTMs: half the units start as leaky integrators, time constants spread geometrically "
        "from 20 to 2000 samples (forget-gate bias log(T - 1), input-gate bias its negative, so that for small "
        "inputs the cell is a one-pole low-pass with coefficient 1/T, like the cores' flux at 90 or 150 Hz); "
        "the conditioning enters scaled by 10 with its initial weights divided by 10 (folded into the exported "
        "weights), so its weights learn ten times faster; no static pre-training (the cores' 1 kHz relation is "
        "nearly linear, and nets fitted to it started sequence training at a residual ESR of 1.0 anyway). "
        "From the default start the larger nets stayed close to no correction for hours: a residual ESR of "
        "0.92 to 1.02 after the two-hour run and its fine-tuning.")
    add("- Sequence training from there: mean squared error of the residual divided by the residual power of the "
        "whole training set (an unbiased estimate of the held-out figure; dividing by the batch's own energy let "
        "batches of quiet rows make the steps spiky) + per-segment ESR (error / (residual energy + 1e-3 input "
        "energy + 1e-8 per sample)) weighted 0.1 for the LSTMs and 0.003 for the FiLMHybrid nets, whose short "
        "crops often hold only near-silence + silent rows (zero input, random conditioning) weighted so that an "
        "output of 1e-3 costs 1 %; for FiLMHybrid also the steady silent output over 17 conditioning values.")
    add("- Low-level sines: steady sines at 60, 100, 300, 1000 and 3000 Hz and -30, -24, -18 and -12 dBFS for 11 "
        "drive values (220 rows from rest, random phase, reference computed from rest), 8 rows per batch; each "
        "row's squared error is divided by its own residual energy + 1e-6 of its input energy (an error 60 dB "
        "under the sine costs as much as a wholly wrong residual), weighted 0.1. LSTM rows stream through the "
        "same episodes as the training rows, FiLMHybrid rows are crops like the others. Without the term the mixed "
        "material leaves errors of about -30 dB against the signal at low drive (up to 1.5 % THD at zero drive, "
        "gain errors of 0.8 dB), because there the residual is tiny and hardly counts in either ESR term. The term "
        "comes in between 30 % and 60 % of the training: at full weight from the first step it pinned fresh nets "
        "to adding no correction at all (held-out residual ESR stuck at 1.0 after 20 minutes).")
    add("- Checkpoint choice: from 30 % of the training on, every 100 to 250 iterations, the whole validation set "
        "(ESR of the residual) plus the silence term plus the low-level term on the 100 Hz and 1 kHz rows, "
        "measured on a copy of the net with the export's silence correction applied, plus a cost for each of the "
        "report's gain and THD checks the net fails (`acceptance.py`: the same -18 dBFS sines over 11 drives, "
        "with margins of 0.15 dB and 0.0008 %), so a checkpoint that fails them ranks behind every one that "
        "passes (the lowest error and the passing checks had often fallen on different checkpoints of one "
        "run; a check cost 1 until the level table and falling-THD terms took the LSTMs' scores to 5 to 25, "
        "where a failing checkpoint could still win, so it costs 100 now). The engine's residual gate "
        "only closes below 1e-5, so at export the head (weights and bias) gets the change that least alters its "
        "output on 16 training segments while bringing the steady silent output over 41 conditioning values "
        "below 3e-5 at the engine's output (`train.fix_silence`); `silence.py`'s ridge correction then has next "
        "to nothing left to do. An LSTM's silent output is taken after 768, 1024, 4096, 6144, 8192 and 65536 samples of "
        "silence from rest: its long-memory units are still settling at 4096 samples, and one net corrected "
        "there alone drifted to 3e-4 later on. That change can cost a net much of what it learnt when its silent output is "
        "large (transformer A, LSTM 96, mid-run: residual ESR 0.71 before the change, 6.5 after), which is why "
        "the choice is made after it.")
    add("- Silence fine-tuning (`generate.py --finetune 21 --finetune-last --finetune-from work/full2`): the "
        "LSTMs' last states continue with the silence terms growing 1000-fold over the first 40 % (an output of "
        "1e-4 then costs 0.1, about a fifth of the fit), a fresh Adam from lr 2e-4 with cosine decay, checkpoints "
        "chosen as above from 40 % on. On a net that already fits, the stronger term moves the silent output "
        "rather than the fit: transformer A, LSTM 32, residual ESR after the silence correction 0.76 before, "
        "0.42 after 3 minutes. The FiLMHybrid nets did not gain from it (8 channels: 0.93 before and after).")
    add("- Falling THD: where a reference is nearly linear (low drive; the transformers above the bass) a net's own "
        "error harmonics, 60 to 80 dB down, change with the conditioning and cancel part of the real distortion as "
        "it starts to grow, so the THD dipped before it rose (transformer A, FiLMHybrid 16, 1 kHz: 0.092 % at "
        "drive 0, 0.041 % at 0.3, then rising). Every second iteration the net runs one steady sine (100, 300, "
        "1000 or 3000 Hz at -30 to -12 dBFS, 1536 samples to settle, then 1920 samples, whole periods of every "
        "frequency) at a ladder of 6 random rising drives (half the time starting at 0); the term is the sum of "
        "the squared falls of the THD (harmonics 2 to 10 by FFT) from each drive to the next, a fall of 0.01 % "
        "costing 0.1. Checkpoint choice adds the same measure at 100 Hz and 1 kHz, -18 dBFS, over 21 drives. "
        "It ramps in with the low-level term.")
    add("- Gain over the drive (`--gain-weight`, fine-tuning only): the tube's small nets lost up to 0.5 dB at "
        "-18 dBFS and full drive, where the harmonics dominate both error terms and a few % of the fundamental "
        "hardly counts. Every second iteration the net runs the -18 dBFS sine at 100 Hz or 1 kHz (alternately) "
        "at 11 drives; the term is the mean squared difference in dB between the fundamental (FFT bin of the "
        "same 1920 samples) and the reference's, 0.1 dB costing the weight; checkpoint choice adds it at both "
        "frequencies.")
    add("- Widening (`--widen-from`): a larger LSTM can start from a smaller one of its stage. The small net's "
        "units fill the first units of each gate, the head's weights for the new units are zero and the new "
        "units' cell input sees only the audio, so the output is the small net's exactly and the new units rest "
        "on silence; the small net's own silence correction is applied first (the wide net's would fit the new "
        "units' head weights to a few training segments and break the THD order). In the time a 96-unit net "
        "trained from scratch makes about 2000 steps, a 32-unit net makes about three times as many. A FiLMHybrid "
        "starts the same way from a narrower one of its stage: its channels and layers fill the first ones, the new "
        "channels see the audio and each other but neither the old channels nor the conditioning's shift and reach "
        "neither the old channels nor the head, and the added layers start with zero taps, so their output is zero.")
    add("- Level table term (`--table-weight`): every second iteration the net runs one of four sets of steady "
        "sines (-18 or 0 dBFS, 100 Hz or 1 kHz, 11 drives, 1536 samples to settle, then 1920 samples); each row "
        "costs its level error in units of 0.5 dB and its THD error as the log of the ratio to the reference's in "
        "units of log 1.5 (THD under 0.01 % counts as 0.01 %), both squared; checkpoint choice adds the mean "
        "over the four sets. The mixed material and the -18 dBFS sine terms left the tube nets up to 9 dB too "
        "loud and a factor 30 short in THD at 0 dBFS and full drive: there the reference's grid current shifts "
        "the bias and compresses, and no term looked at that level and frequency alone.")
    add("- Starts from committed files (`--finetune-from resources`, `--widen-from FILE.json`): the exported "
        "weights with the folded gains taken out, so that a run can continue on another machine without the "
        "checkpoints. `--memory-start` gives the tube LSTMs leaky-integrator units as the transformer LSTMs have; "
        "when a net is widened, the new units among them are the slowest ones (time constants of about 460 to "
        "2000 samples, around the triode's 10 ms bias release).")
    add("- LSTM: truncated back-propagation through time, 64 streams (48 for hidden 96), 256-sample chunks after "
        "a 512-sample warm-up, state carried between chunks, Adam lr 5e-4. FiLMHybrid: 16 (24-channel: 8) random "
        "crops of 2048 samples after the receptive field, Adam lr 2e-4 (it starts from a static fit that is "
        "already good). Cosine decay to 3e-5, gradient clipping 1.0, one CPU thread per model, fixed seeds. "
        "The input gain 5 and the output gain used in training are folded into the exported weights.")
    add("- Training run: all 19 nets at once, one process and one thread each, the larger nets at a higher CPU "
        "priority (nice 0 / 3 / 5 for LSTM 96 and FiLMHybrid 24 / the middle sizes / the smallest), about two "
        "hours on 8 cores, with `--deadline`: the learning-rate decay follows whichever of the iteration count "
        "and the time to the deadline runs out first.")
    add("- Why the settings changed: the earlier silence weight (an output of 1e-4 cost 1 %) outweighed the fit "
        "itself; with it the static pre-training of the 16-channel FiLMHybrid tube net ended at an ESR of 0.96 on its own grid, "
        "with the weight 100 times lower it reaches 0.02 in 600 steps, and the held-out residual ESR straight "
        "after the pre-training fell from 0.91 to 0.60 (the exact static curve gives 0.62). The steady silent "
        "output that the weaker term leaves is removed at export. The previous files were checked against their "
        "torch models on the held-out set (same ESR to 5 digits), so export was not the cause.")
    add("\n## Figures\n")
    add("Measured on the exported files with the numpy re-implementation of the runtime, engine domain, "
        "\"refLevel\" 1. ESR: error energy / reference energy on the held-out mix (full stage output), and "
        "relative to the reference's residual (output - input), the stricter figure. Gain: fundamental of a "
        "1 kHz sine at -18 dBFS, worst deviation over 11 drive values. THD: harmonics 2 to 10 of the same sine; "
        "monotonic means non-decreasing over the 11 drive values within %.3f %% (the -100 dB floor). "
        "Silence: largest |output| in steady state for drive 0 to 1. Noise: 10 s of uniform noise at +6 dBFS "
        "peak, drives 0, 0.5, 1.\n" % THD_FLOOR_PCT)
    add("| stage | family | file | ESR | ESR (residual) | max gain dev. 1 kHz (dB) | THD 1 kHz min..max (%) | "
        "monotonic 1 kHz / 100 Hz | silence | noise: finite, max |y|, max |y-x|/peak |")
    add("|---|---|---|---|---|---|---|---|---|---|")
    for r in results:
        g = np.abs(r["gain_db_1000Hz"]).max()
        thd = r["thd_pct_1000Hz"]
        noise = "-" if "noise_finite" not in r else "%s, %.2f, %.2f" % (
            "yes" if r["noise_finite"] else "NO", r["noise_max_abs"], r["noise_max_residual_ratio"])
        add("| %s | %s | %s | %.2e | %.2e | %.3f | %.4f..%.3f | %s / %s | %.1e | %s |" % (
            r["stage"], r["family"], r["file"], r["esr_full"], r["esr_residual"], g, thd[0], thd[-1],
            "yes" if r["thd_monotonic_1000Hz"] else "no", "yes" if r["thd_monotonic_100Hz"] else "no",
            r["silence_max"], noise))
    add("\nReference THD at -18 dBFS (drive 0 / 0.5 / 1): " + "; ".join(
        "%s %s: %.4f / %.4f / %.3f %%" % (r["stage"], k, r["ref_thd_pct_" + k][0], r["ref_thd_pct_" + k][5],
                                         r["ref_thd_pct_" + k][-1])
        for r in results if r["family"] == "curves" for k in ("1000Hz", "100Hz")))
    nets = [r for r in results if r["family"] != "curves"]
    write_goal_table(results, add)
    write_row_table(results, add)
    write_level_table(results, add)
    write_level_table(results, add, "table_low")
    add("\n## Status\n")
    add("- ESR target (1 %% for LSTM 96 and FiLMHybrid 24, 5 %% for LSTM 32 and FiLMHybrid 8, full stage output): "
        "%d of %d met." % (sum(r["esr_full"] <= ESR_TARGET[r["family"]] for r in nets if r["family"] in ESR_TARGET),
                           sum(1 for r in nets if r["family"] in ESR_TARGET)))
    curves = curve_residuals(results)
    add("- Residual ESR below the static curves' of the stage: %d of %d nets; within %s: %d of %d; level "
        "table cells that hold: %d of %d." % (
            sum(checks(r, curves)["below curves"] for r in nets), len(nets),
            " / ".join("%g for %s" % (v, k) for k, v in RESIDUAL_TARGET.items()),
            sum(checks(r, curves)["residual target"] for r in nets if r["family"] in RESIDUAL_TARGET),
            sum(1 for r in nets if r["family"] in RESIDUAL_TARGET),
            sum(table_cells(r) for r in nets), sum(len(r.get("table", [])) for r in nets)))
    add("- Low-bass cells of the level table (%s) that hold: %d of %d; the static curves': %d of %d." % (
        "%s dBFS at %s Hz" % (" / ".join("%g" % v for v in LOW_TABLE_LEVELS_DB),
                              " / ".join("%g" % v for v in LOW_TABLE_FREQS)),
        sum(table_cells(r, "table_low") for r in nets), sum(len(r.get("table_low", [])) for r in nets),
        sum(table_cells(r, "table_low") for r in results if r["family"] == "curves"),
        sum(len(r.get("table_low", [])) for r in results if r["family"] == "curves")))
    static = [r for r in results if r["family"] == "curves"]
    held = [(sum(table_cells(r, key) for r in part), sum(len(r.get(key, [])) for r in part))
            for part in (nets, static) for key in ("plugin_table", "plugin_table_low")]
    add("- The same cells as the plug-in plays them: level table %d of %d, low bass %d of %d; the static curves': "
        "%d of %d and %d of %d." % tuple(n for pair in held for n in pair))
    add("- ESR of the residual (the correction the nets add): %.2f to %.2f. For the tube the validation set's "
        "figure is that of one row: the loudest at full drive (-3 dBFS peak) holds 90 %% of the residual "
        "energy, because only there does grid current shift the bias; the static curve leaves 0.69 of that row's "
        "residual and 0.001 or less of every other row's." % (
            min(r["esr_residual"] for r in nets), max(r["esr_residual"] for r in nets)))
    listed = set()
    for label, files in PROVENANCE:
        if files:
            add("- From %s: %s." % (label, ", ".join(files)))
            listed.update(files)
    rest = [r["file"] for r in nets if r["file"] not in listed]
    if rest:
        add("- Kept from the first, short run of the earlier recipe (static pre-training plus a few hundred "
            "sequence steps), because no later candidate passed the checks they pass with a lower residual ESR: "
            "%s." % ", ".join(rest))
    add("- The transformer LSTMs had stayed close to no correction (residual ESR 0.92 to 0.99 for transformer B "
        "and transformer A LSTM 64). Started as leaky integrators with a faster-learning conditioning input and "
        "trained first without the low-level terms, they learn the cores' flux: transformer A, LSTM 32, reached "
        "a residual ESR of 0.026 to 0.04 (ESR 0.2 to 0.3 %), but its THD at 1 kHz falls over the low drives, so "
        "it stays out. When the low-level term comes in, the 64- and 96-unit nets fall back to nearly no "
        "correction within a few hundred steps. After a reset the long-memory units settle for thousands "
        "of samples, so the silence correction also covers the window after the runtime's priming; on transformer "
        "B LSTM 32 (0.55 to 0.34) that correction costs its monotonic THD at 100 Hz, so it stayed out.")
    add("- Checkpoints chosen with the gain and THD checks, and the falling-THD term at weight 3, turned such "
        "runs into files that pass them (transformer A FiLMHybrid 8: residual ESR 1.00 to 0.04; transformer A "
        "FiLMHybrid 24: 0.08 to 0.04; transformer B FiLMHybrid 24: 0.55 to 0.20; transformer B LSTM 32: 0.55 to "
        "0.14). Trained without the low-level term, the nets leave about 0.05 % THD at 100 Hz and zero drive "
        "(the references 0.0001 to 0.0003 %); brought in after the fit with an input-energy floor of 1e-4 "
        "instead of 1e-6, the term no longer collapses the nets and lowers that floor by about a quarter to "
        "two thirds.")
    add("- The 96-unit transformer LSTMs make about 2000 steps in 100 minutes and did not get below a residual "
        "ESR of 0.41 from their own start. Widened from the 32-unit nets (which make three times as many steps) "
        "and fine-tuned for 100 minutes, they reached 0.022 (transformer A, was 0.75) and 0.135 (B, was 0.53); "
        "the 64-unit nets, widened the same way, 0.029 (A, was 0.41) and 0.122 (B, was 0.92; 0.116 after the "
        "later fine-tune above). Their THD at zero drive is 0.03 to 0.06 % at 100 Hz (that B net's 0.002 % "
        "after the fine-tune). The gain term brought the tube's 8-channel FiLMHybrid net from "
        "0.39 dB off at full drive to 0.006 dB at the same held-out error; its THD at 1 kHz and full drive fell "
        "from 2.3 to 1.5 % (reference 4.0 %). Still short: the bass saturation of the transformer nets at "
        "-18 dBFS (at 100 Hz and full drive 0.04 to 3.4 %, the references 7.7 and 6.9 %). The candidates stay in "
        "`work/cand_*` with their figures.")
    add("- Gain at -18 dBFS within 0.2 dB of unity: %d of %d nets; silence below 1e-4: %d of %d; THD monotonic at "
        "1 kHz: %d of %d; finite and bounded over 10 s of +6 dBFS noise: %d of %d." % (
            sum(np.abs(r["gain_db_1000Hz"]).max() <= 0.2 for r in nets), len(nets),
            sum(r["silence_max"] < 1e-4 for r in nets), len(nets),
            sum(r["thd_monotonic_1000Hz"] for r in nets), len(nets),
            sum(r["noise_finite"] and r["noise_max_abs"] < 3.0 for r in nets), len(nets)))
    add("\nThe static curves are memoryless, so for the transformers (whose saturation depends on frequency) "
        "their held-out ESR measures what Standard mode leaves out, not an error of the files.\n")
    add("## Files\n")
    add("| file | bytes |\n|---|---|")
    for f in formats.all_resource_names():
        add("| %s | %d |" % (f, sizes[f]))
    add("| total | %d |" % sum(sizes.values()))
    add("\n## Plots\n")
    for stage in ref.STAGES:
        add("- `curves_%s.png`, `thd_%s.png`" % (stage, stage))
    add("")
    formats.write_atomic(path, "\n".join(lines))
