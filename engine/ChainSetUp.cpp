/*
 * Turns a block's snapshot into the values the oversampled chain works with. read derives the
 * settings, applyBlockTargets hands targets to the smoothers, filters and clipper, and the two
 * make functions describe the tube and transformer stages. Those two also advance the conditioning
 * ramps and curve fades kept in the engine state, so each must run once per block. Stage blocks
 * hold pointers into that state rather than copies, so the state must outlive them and its tables
 * must stay put while they are in use. attachFiLMOutput comes last, once the model output exists.
 */
#include "engine/ChainSetUp.h"

#include "engine/AnalogClipper.h"
#include "engine/BaseRateFilters.h"
#include "engine/EngineState.h"
#include "engine/ShelfDesign.h"

#include <cmath>
#include <utility>

namespace ChainSetUp
{
namespace
{
using ModelModeSwitching::StageModel;

// A norm factor from a file that is zero or not a number would make the scaled input meaningless.
float usableScale (float scale, float fallback) noexcept
{
    // Negative and infinite factors take the fallback as well; a NaN already fails the finite
    // test.
    return std::isfinite (scale) && scale > 0.0f ? scale : fallback;
}

template <typename Set>
float tubeNetNorm (const Set& set) noexcept { return set.tubeNorm; }

template <typename Set>
float transNetNorm (const Set& set, bool patternB) noexcept { return set.transNorm[patternB ? 1 : 0]; }

float filmNorm (const EngineState& p, StageModel model, bool transformer, bool patternB) noexcept
{
    // The sets are reached through templates, so one switch serves all three sizes. Other models
    // get the neutral factor 1.
    switch (model)
    {
        case StageModel::film16: return transformer ? transNetNorm (p.film16, patternB) : tubeNetNorm (p.film16);
        case StageModel::film24: return transformer ? transNetNorm (p.film24, patternB) : tubeNetNorm (p.film24);
        case StageModel::film8:  return transformer ? transNetNorm (p.film8, patternB) : tubeNetNorm (p.film8);
        default: return 1.0f;
    }
}

// The stage's LSTM models of the size it runs, bound to the build in use; both channels in one pass when
// the stage runs on two whose models hold the same weights.
void setUpLstm (EngineState& p, ToneStageBlock& stage, int numChannels)
{
    p.withLstmSet (ModelModeSwitching::lstmHiddenSize (stage.model), [&] (auto& set)
    {
        auto& pair = set.pairFor (stage.transformer, stage.patternB);
        stage.lstm = p.lstmStepFor (pair, stage.active && numChannels == 2 && pair.sameWeights);
        // The reference gain is folded into the scale here; makeTubeBlock has to divide it out
        // again to get the bare norm.
        stage.lstmScale = usableScale (set.normFor (stage.transformer, stage.patternB), 1.0f) * stage.refGain;
        stage.lstmResidual = set.isResidual (stage.transformer);
    });
}

float transCurveNorm (const EngineState& p, bool patternB, float tolerance) noexcept
{
    return patternB ? p.curvesTransB.normalisationForGain (p.curveNormsTransB, tolerance)
                    : p.curvesTransA.normalisationForGain (p.curveNormsTransA, tolerance);
}

// The fade from the previous curve table while one runs, and whether the curve is heard in this block
// (a new table after it fades).
void attachCurveFade (ToneStageBlock& stage, ToneStageState::CurveFade& fade, const StaticCurveTable& previous,
                      int numSamples) noexcept
{
    // The fade advances even if a table is missing or invalid; the stage then keeps its default
    // fade fields and gets no previous table.
    const float* frames = fade.advance (numSamples);
    const bool tablesValid = stage.table != nullptr && stage.table->valid && previous.valid;

    if (frames != nullptr && tablesValid)
    {
        stage.previousTable = &previous;
        stage.previousNormalisation = fade.previousNormalisation;
        stage.curveFadeFrames = frames;
    }

    fade.arm (stage.active && stage.table != nullptr && stage.table->valid);
}

ToneStageBlock makeCommonBlock (EngineState& p, const Settings& s, bool transformer)
{
    ToneStageBlock stage;
    stage.transformer = transformer;
    // Only the transformer has a second pattern, so the tube block ignores the switch.
    stage.patternB = transformer && s.patternB;
    stage.active = transformer ? s.transRunning : s.tubeRunning;
    stage.model = transformer ? ModelModeSwitching::transStageModel (p, s.kind)
                              : ModelModeSwitching::tubeStageModel (p, s.kind);
    stage.conditioning = transformer ? s.tolerance : s.drive;
    // This moves the ramp on by the block's length; a second call for the same stage would advance
    // it twice.
    stage.conditioningFrames = (transformer ? p.transStage : p.tubeStage).conditioning.advance (stage.conditioning,
                                                                                                 s.numSamples);
    stage.refGain = s.refGain;
    stage.invRef = s.invRef;
    stage.normalisation = transformer ? s.transNorm : s.tubeNorm;
    stage.normaliseEveryModel = transformer;
    stage.order = p.oversamplingOrder;
    stage.correctionTaps = p.curveCorrection.tapCount;
    // Borrowed from the engine state, not copied.
    stage.correctionCoefficients = p.curveCorrection.taps.data();
    stage.alignmentLength = p.curveCorrection.delayLength;

    if (ModelModeSwitching::isFiLM (stage.model))
        stage.filmScale = usableScale (filmNorm (p, stage.model, transformer, stage.patternB), 1.0f) * s.refGain;

    // Has to follow the assignments above, because it reads the stage's model, pattern, active
    // flag and reference gain.
    setUpLstm (p, stage, s.numChannels);
    return stage;
}
} // namespace

Settings read (const EngineState& p, const BlockSnapshot& b, int blockChannels, int numSamples, double tubeMix,
               double transMix) noexcept
{
    Settings s;
    // The chain handles at most two channels, and no more than the buffer or the preparation
    // provides.
    s.numChannels = juce::jlimit (0, 2, juce::jmin (blockChannels, p.processedChannels));
    s.numSamples = numSamples;
    s.kind = b.kind;

    // Hearing the difference signal or any dry signal forces hysteresis and bloom to zero below.
    const bool quiet = b.delta || b.dryActive;

    s.drive = b.drive;
    s.tolerance = b.tol;
    s.patternB = b.transPattern;

    const int inputChannels = p.engineHost.getInputChannelCount();
    // A percentage made a fraction, 50 giving 0.5; a single input channel switches the expansion
    // off.
    s.expansion = (b.expansionBypass || b.muteExpansion || inputChannels == 1) ? 0.0f : b.analogExpansion * 0.01f;
    s.refGain = b.refLevel == 1 ? 1.2589254f : 1.0f;
    s.invRef = 1.0f / s.refGain;

    // With a mix of 0 and the ramp still at 0.4 the stage runs on, and it stops once the ramp is
    // at 0.001 or below. The negated comparison also counts a NaN as running.
    s.tubeRunning = tubeMix > 0.001 || ! (p.tubeMixSmoother.getCurrentValue() <= 0.001f);
    s.transRunning = transMix > 0.001 || ! (p.transMixSmoother.getCurrentValue() <= 0.001f);

    s.tubeNorm = p.curvesTube.normalisationForGain (p.curveNormsTube, s.drive);
    s.transNorm = s.patternB ? p.curvesTransB.normalisationForGain (p.curveNormsTransB, s.tolerance)
                             : p.curvesTransA.normalisationForGain (p.curveNormsTransA, s.tolerance);

    s.hpfOn = b.hpfOn;
    s.clipPost = b.clipPost;
    s.clipperPos = b.clipperPos;
    s.clipBypass = b.clipBypass;

    s.hyst = (b.muteHyst || quiet) ? 0.0f : b.hysteresis * 0.1f;
    // Depends on the bypass and the running stage, not on the amount, so an amount sent to 0 can
    // still ramp down while the stage is enabled.
    s.hystEnabled = ! b.hysteresisBypass && s.transRunning;

    // Bloom goes with the stage: when its amount is on its way to 0 the all-pass fades out while the amount
    // ramps down, instead of its phase shift leaving the output when the stage stops.
    const bool bloomOff = quiet || b.transBypass || b.hysteresisBypass || b.muteBloom || ! (s.hyst > 0.0f);
    // Needs the hysteresis amount computed above: without hysteresis there is no bloom. A control
    // value of 5 gives 0.5.
    s.bloom = bloomOff ? 0.0f : b.hysteresisBloom * 0.1f;
    s.hystSubLpf = b.hystSubLpf;

    s.lowShelfBypass = b.lowShelfBypass;
    s.highShelfBypass = b.highShelfBypass;
    s.lowShelfPre = b.lowPre;
    s.highShelfPre = b.highPre;

    s.msActive = b.msOn && inputChannels > 1;
    return s;
}

void applyBlockTargets (EngineState& p, const BlockSnapshot& b, const Settings& s, float tubeMix, float transMix)
{
    if (! (s.bloom > 0.0f))
        p.hysteresisStage.clearBloom (s.hystEnabled);

    // Only targets are set here; the current values that read tests for a running stage belong to
    // the ramps.
    p.tubeMixSmoother.setTargetValue (tubeMix);
    p.transMixSmoother.setTargetValue (transMix);
    p.expansionSmoother.setTargetValue (s.expansion);
    p.hysteresisSmoother.setTargetValue (s.hyst);

    if (s.hystEnabled)
        p.hysteresisStage.beginBlock (s.hyst);

    // Both shelves are designed for the oversampled rate, each with its own remembered gain. The
    // last argument is false for the low shelf and true for the high one.
    ShelfDesign::followGain (p.lowShelfFilters, p.oversampledRate, b.lowShelfGain, p.lastLowShelfGain, false);
    ShelfDesign::followGain (p.highShelfFilters, p.oversampledRate, b.highShelfGain, p.lastHighShelfGain, true);

    AnalogClipper::setTargets (p.clipper.smoothers, AnalogClipper::computeTargets (b.clipper));
}

ToneStageBlock makeTubeBlock (EngineState& p, const Settings& s)
{
    auto stage = makeCommonBlock (p, s, false);

    if (stage.model == StageModel::curve)
    {
        auto& fade = p.tubeStage.curveFade;

        // A table is built only for a running stage, when none is valid or the drive differs at
        // all from the one it was built for. A running fade holds the rebuild back, since both
        // tables are then in use.
        if (s.tubeRunning && p.curvesTube.valid && (! p.tubeCurveTable.valid || p.tubeCurveGain != s.drive)
            && ! fade.isFading())
        {
            if (p.tubeCurveTable.valid && fade.canStart())
            {
                // The outgoing normalisation must be taken before tubeCurveGain is overwritten.
                // Going from drive 0.3 to 0.5, the fade starts with the factor for 0.3, the swap
                // keeps the 0.3 table as the previous one, and the build overwrites the older
                // table with 0.5.
                fade.start (p.curvesTube.normalisationForGain (p.curveNormsTube, p.tubeCurveGain));
                std::swap (p.tubeCurveTable, p.tubeCurveTablePrevious);
            }

            // When no fade can start, the current table is replaced directly.
            p.curvesTube.buildTable (s.drive, p.tubeCurveTable);
            p.tubeCurveGain = s.drive;
        }

        stage.table = &p.tubeCurveTable;

        // While a move waits for a fade to end, the normalisation stays the table's.
        if (s.tubeRunning && p.tubeCurveTable.valid && p.tubeCurveGain != s.drive)
            stage.normalisation = p.curvesTube.normalisationForGain (p.curveNormsTube, p.tubeCurveGain);

        // Comes after the rebuild, so a fade started above already advances in this block.
        attachCurveFade (stage, fade, p.tubeCurveTablePrevious, s.numSamples);
    }
    else
    {
        p.tubeStage.curveFade.restart();
    }

    stage.lstmLimitPerPeak = 3.1f;
    stage.lstmLimitFloor = 0.01f;

    // The expansion reads the input in the units of the model in use.
    stage.expansionChannel = s.msActive ? 1 : 0;
    stage.expansion = &p.expansionTable;
    // Holds the model's factor without the reference gain, and stays 1 when no LSTM is set.
    float norm = 1.0f;

    if (stage.model == StageModel::curve)
        norm = p.expansionTable.normFactorR;
    else if (ModelModeSwitching::isFiLM (stage.model))
        norm = filmNorm (p, stage.model, false, false);
    else if (stage.lstm.isSet())
        norm = stage.lstmScale / s.refGain;

    // The reference gain is applied once for every model. An LSTM norm of 2 with a gain of 1.25
    // has a scale of 2.5, is divided back to 2 and gives a divisor of 2.5. The fallback keeps the
    // divisor from being zero.
    stage.expansionDivisor = usableScale (norm, 1.0f) * s.refGain;
    return stage;
}

ToneStageBlock makeTransBlock (EngineState& p, const Settings& s)
{
    auto stage = makeCommonBlock (p, s, true);

    if (stage.model == StageModel::curve)
    {
        const auto& family = s.patternB ? p.curvesTransB : p.curvesTransA;
        auto& fade = p.transStage.curveFade;

        // As for the tube, but a pattern change also calls for a new table, even at the same
        // tolerance.
        if (s.transRunning && family.valid
            && (! p.transCurveTable.valid || p.transCurveGain != s.tolerance || p.transCurveUsesB != s.patternB)
            && ! fade.isFading())
        {
            if (p.transCurveTable.valid && fade.canStart())
            {
                // Uses the pattern and tolerance the outgoing table was built with, so it must
                // precede their update below. A switch from A to B fades out with A's factor.
                fade.start (transCurveNorm (p, p.transCurveUsesB, p.transCurveGain));
                std::swap (p.transCurveTable, p.transCurveTablePrevious);
            }

            family.buildTable (s.tolerance, p.transCurveTable);
            p.transCurveGain = s.tolerance;
            p.transCurveUsesB = s.patternB;
        }

        // A table built for the other pattern's family must not stand in for a missing one.
        stage.table = &p.transCurveTable;

        // The null pointer also keeps attachCurveFade from attaching a fade and makes it disarm
        // the next one.
        if (! family.valid)
            stage.table = nullptr;

        // While a move waits for a fade to end, the normalisation stays the table's.
        if (s.transRunning && stage.table != nullptr && p.transCurveTable.valid
            && (p.transCurveGain != s.tolerance || p.transCurveUsesB != s.patternB))
            stage.normalisation = transCurveNorm (p, p.transCurveUsesB, p.transCurveGain);

        attachCurveFade (stage, fade, p.transCurveTablePrevious, s.numSamples);
    }
    else
    {
        p.transStage.curveFade.restart();
    }

    stage.lstmLimitPerPeak = 0.9f;
    stage.lstmLimitFloor = 0.003f;
    return stage;
}

void resetRecentPeaks (EngineState& p) noexcept
{
    // At 192000 Hz the window is 1920 samples; the lower bound keeps it at one sample when the
    // rate is very low or zero.
    const int window = juce::jmax (1, juce::roundToInt (p.oversampledRate * 0.01));

    for (auto* peak : { &p.chainInputPeak, &p.transInputPeak, &p.tubeStage.residualPeak, &p.transStage.residualPeak })
        peak->reset (window);
}

void attachFiLMOutput (EngineState& p, ToneStageBlock& stage, int numSamples)
{
    const auto attach = [&] (auto& set)
    {
        auto& outputs = stage.transformer ? set.transOutput : set.tubeOutput;

        // A buffer shorter than the block yields a null pointer, so its end is never read past; a
        // reader has to allow for null.
        for (size_t k = 0; k < 2; ++k)
            stage.filmOutput[k] = (int) outputs[k].size() >= numSamples ? outputs[k].data() : nullptr;
    };

    // For models other than FiLM the output pointers stay as they were.
    switch (stage.model)
    {
        case StageModel::film16: attach (p.film16); break;
        case StageModel::film24: attach (p.film24); break;
        case StageModel::film8:  attach (p.film8);  break;
        default: break;
    }
}
} // namespace ChainSetUp
