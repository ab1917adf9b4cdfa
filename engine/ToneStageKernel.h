#pragma once

#include "engine/CompensationDelay.h"
#include "engine/EngineBuildNamespace.h"
#include "engine/EngineState.h"
#include "engine/ToneStageBlock.h"
#include "engine/ToneStageState.h"

#include <cmath>

// The per-sample work of the tube and transformer stages. Included by the oversampled chain, so each
// instruction-set build compiles it into its own namespace.
namespace AmalgoraEngine::AMALGORA_ENGINE_BUILD
{
using CorrectionHistory = ToneStageState::CorrectionHistory;

// The analog expansion's difference curve at the input's amplitude, scaled by the smoothed amount.
inline float expansionTerm (const ToneStageBlock& stage, int channel, float x, float amount) noexcept
{
    if (channel != stage.expansionChannel || ! (amount > 0.001f) || stage.expansion == nullptr)
        return 0.0f;

    const auto& table = *stage.expansion;
    const int size = table.size;

    if (! table.valid || size < 2 || (int) table.curve.size() < size)
        return 0.0f;

    float position = (x / stage.expansionDivisor + 1.0f) * 0.5f;
    position = position > 1.0f ? 1.0f : position;

    if (! (position >= 0.0f))  // also a sample that is not a number
        position = 0.0f;

    const float scaled = (float) (size - 1) * position;
    const int index = juce::jmin ((int) scaled, size - 2);
    const float lower = table.curve[(size_t) index];
    const float d = lower + (table.curve[(size_t) index + 1] - lower) * (scaled - (float) index);
    return d * amount;
}

// The symmetric correction filter after the curve's anti-aliasing, in folded form over the current and
// the N - 1 previous values.
inline double correctCurve (double y, CorrectionHistory& history, const double* c, int taps) noexcept
{
    double acc = (y + history[(size_t) (taps - 2)]) * c[0];

    for (int i = 1; i < taps / 2; ++i)
        acc += (history[(size_t) (i - 1)] + history[(size_t) (taps - 2 - i)]) * c[i];

    for (int i = taps - 2; i >= 1; --i)
        history[(size_t) i] = history[(size_t) (i - 1)];

    history[0] = y;
    return acc;
}

// Model results are bounded to +-3 and flushed below 1e-15.
inline float limitModelResult (float v) noexcept
{
    const float y = juce::jlimit (-3.0f, 3.0f, v);
    return std::abs (y) < 1.0e-15f ? 0.0f : y;
}

// The LSTM's input pair for the sample of frame j: (sample / input scale, conditioning).
inline std::array<float, 2> lstmInput (const ToneStageBlock& stage, float x, int j) noexcept
{
    return { x / stage.lstmScale, stage.conditioningFrames != nullptr ? stage.conditioningFrames[j] : stage.conditioning };
}

// Steps both channels' LSTM models for frame j in one pass, on the samples the stage is about to run, when
// the stage's set-up chose the two-channel step; toneModelSample then takes the waiting outputs.
template <typename SampleType>
void stepLstmPair (ToneStageBlock& stage, SampleType* const* data, int j) noexcept
{
    if (! stage.lstm.stepsBoth())
        return;

    const auto first = lstmInput (stage, (float) data[0][j], j);
    const auto second = lstmInput (stage, (float) data[1][j], j);
    const float* inputs[2] { first.data(), second.data() };
    stage.lstm.stepBoth (inputs, stage.lstmPairOutputs.data());
}

// The static curve while it fades from the previous table to the new one: both tables see the same
// input and anti-aliasing memory, and their outputs and normalisations are weighted by the frame's fade. A
// weight of 1 gives the new table's bits.
inline double fadingCurveSample (const ToneStageBlock& stage, int j, float xf, float expansion, float& adaaPrevious,
                                 CorrectionHistory& history) noexcept
{
    const double w = (double) stage.curveFadeFrames[j];
    float s = xf * stage.invRef;
    float c, before;

    if (stage.order > 0)
    {
        if (! std::isfinite (s))
            s = 0.0f;

        c = stage.table->processAdaa (s, adaaPrevious);
        before = stage.previousTable->processAdaa (s, adaaPrevious);
        adaaPrevious = s;
    }
    else
    {
        c = stage.table->lookup (s);
        before = stage.previousTable->lookup (s);
    }

    const float yNew = c * stage.refGain + expansion;
    const float yBefore = before * stage.refGain + expansion;
    double y = (1.0 - w) * (double) yBefore + w * (double) yNew;

    if (stage.order > 0 && stage.correctionTaps > 0)
        y = correctCurve (y, history, stage.correctionCoefficients, stage.correctionTaps);

    return y * ((1.0 - w) * (double) stage.previousNormalisation + w * (double) stage.normalisation);
}

// Standard: the static curve, anti-aliased and corrected when oversampled.
inline double curveSample (const ToneStageBlock& stage, int j, float xf, float expansion, float& adaaPrevious,
                           CorrectionHistory& history) noexcept
{
    if (stage.curveFadeFrames != nullptr)
        return fadingCurveSample (stage, j, xf, expansion, adaaPrevious, history);

    double y;

    if (stage.order > 0)
    {
        float s = xf * stage.invRef;

        // A bad sample would stay in the anti-aliasing memory for good; it counts as silence.
        if (! std::isfinite (s))
            s = 0.0f;

        const float c = stage.table != nullptr ? stage.table->processAdaa (s, adaaPrevious) : s;
        adaaPrevious = s;
        y = (double) (c * stage.refGain + expansion);

        if (stage.correctionTaps > 0)
            y = correctCurve (y, history, stage.correctionCoefficients, stage.correctionTaps);
    }
    else
    {
        const float s = xf * stage.invRef;
        const float c = stage.table != nullptr ? stage.table->lookup (s) : s;
        y = (double) (c * stage.refGain + expansion);
    }

    return y * (double) stage.normalisation;
}

// FiLMHybrid: the residual the block function left for frame j, gated, added to the sample.
inline double filmSample (ToneStageBlock& stage, int k, int j, float xf, float expansion, double finalNorm) noexcept
{
    const auto* output = stage.filmOutput[(size_t) k];
    float r = output != nullptr ? output[j] * stage.filmScale : 0.0f;

    if (std::abs (r) > stage.residualPeak)
        stage.residualPeak = std::abs (r);

    if (! stage.residualGate)
        r = 0.0f;

    const float v = xf + r;
    const float y = std::isfinite (v) ? limitModelResult (v) : 0.0f;
    return (double) (y + expansion) * finalNorm;
}

// LSTM: one step of the channel's model, limited; a result that is not finite resets the model and asks
// for every model to start again.
inline double lstmSample (EngineState& p, ToneStageBlock& stage, int k, int j, float xf, float expansion,
                          double finalNorm) noexcept
{
    const float output = stage.lstm.stepsBoth() ? stage.lstmPairOutputs[(size_t) k]
                                                : stage.lstm.step (k, lstmInput (stage, xf, j).data());
    float h = output * stage.lstmScale;

    if (h > stage.lstmLimit)
        h = stage.lstmLimit;
    else if (h < -stage.lstmLimit)
        h = -stage.lstmLimit;

    if (stage.lstmResidual)
    {
        if (std::abs (h) > stage.residualPeak)
            stage.residualPeak = std::abs (h);

        if (! stage.residualGate)
            h = 0.0f;

        h += xf;
    }

    if (! std::isfinite (h))
    {
        p.modelResetRequested = true;
        ModelModeSwitching::resetLstmChannel (p, stage.model, stage.transformer, stage.patternB, k);
        return (double) expansion;
    }

    return (double) (limitModelResult (h) + expansion) * finalNorm;
}

// The stage's wet output y for one sample x of channel k at frame j; e is the smoothed expansion amount.
// Forced inline, like runToneStage: the compiler kept both out of line, a call per channel-sample whose
// block-constant choices (model, active) the frame loop could otherwise hoist into predictable branches.
template <typename SampleType>
[[gnu::always_inline]] inline double toneModelSample (EngineState& p, ToneStageBlock& stage, int k, int j, SampleType x,
                                                      float e, float& adaaPrevious, CorrectionHistory& history) noexcept
{
    using ModelModeSwitching::StageModel;
    const float xf = (float) x;
    const float expansion = stage.transformer ? 0.0f : expansionTerm (stage, k, xf, e);
    const double finalNorm = stage.normaliseEveryModel ? (double) stage.normalisation : 1.0;

    switch (stage.model)
    {
        case StageModel::curve:
            return curveSample (stage, j, xf, expansion, adaaPrevious, history);

        case StageModel::film16:
        case StageModel::film24:
        case StageModel::film8:
            return filmSample (stage, k, j, xf, expansion, finalNorm);

        case StageModel::lstm32:
        case StageModel::lstm64:
        case StageModel::lstm96:
            return lstmSample (p, stage, k, j, xf, expansion, finalNorm);

        case StageModel::none:
        default:
            return (double) x;
    }
}

// One sample through a stage: the crossfade by the smoothed mix m and the alignment register that gives
// the stage the same latency whatever it runs, and when it is off.
template <typename SampleType>
[[gnu::always_inline]] inline SampleType runToneStage (EngineState& p, ToneStageBlock& stage, int k, int j, SampleType x,
                                                      float m, float e, ToneStageState::Channel& memory) noexcept
{
    auto& alignment = memory.alignment;
    const int length = stage.order > 0 ? stage.alignmentLength : 0;
    const bool curveRuns = stage.active && stage.model == ModelModeSwitching::StageModel::curve;
    double out;

    if (stage.active)
    {
        const double y = toneModelSample (p, stage, k, j, x, e, memory.adaaPrevious, memory.correctionHistory);
        const double dry = curveRuns ? alignment.process ((double) x, length) : (double) x;
        out = (1.0 - (double) m) * dry + (double) m * y;
    }
    else
    {
        out = (double) x;
    }

    if (! curveRuns)
        out = alignment.process (out, length);

    return (SampleType) out;
}
} // namespace AmalgoraEngine::AMALGORA_ENGINE_BUILD
