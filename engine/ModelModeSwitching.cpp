/*
 * Turns the model choice into a kind from 0 to 6, the kind into one model per stage, and a change
 * of kind into cleared memories and muting. The chain first calls selectModelKind's result through
 * applyModelKindChange, then asks tubeStageModel and transStageModel what to run. Load flags are
 * read at every query, so a stage falls back without any stored decision. The last kind and the
 * pending reset flags live in EngineState.
 */
#include "engine/ModelModeSwitching.h"

#include "engine/AnalogClipper.h"
#include "engine/EngineState.h"
#include "engine/SwitchMuting.h"

namespace ModelModeSwitching
{
namespace
{
// Tests only the tube flag, so an accepted override can still leave the transformer on a fallback
// model.
bool tubeLoadedForBounce (const EngineState& p, int bounce) noexcept
{
    switch (bounce)
    {
        case 1: return p.film16.tubeLoaded;
        case 2: return p.film24.tubeLoaded;
        case 3: return p.lstm32.tubeLoaded;
        case 4: return p.lstm64.tubeLoaded;
        case 5: return p.lstm96.tubeLoaded;
        case 6: return p.film8.tubeLoaded;
        default: return false;
    }
}

// Indexed by the bounce value, whose order differs from the kinds: bounce 2 tests film24 and gives
// kind 5, while bounces 3 to 5 give kinds 2 to 4. Entry 0 is a filler, since the caller demands at
// least 1.
constexpr int bounceKinds[] { 0, 1, 5, 2, 3, 4, 6 };

// A missing larger net falls back to lstm32 alone: extreme without lstm96 does not try lstm64,
// even when that is loaded.
StageModel lstmFor (int kind, bool loaded32, bool loaded64, bool loaded96) noexcept
{
    if (kind == (int) ModelKind::professionalPlus && loaded64)
        return StageModel::lstm64;

    if (kind == (int) ModelKind::extreme && loaded96)
        return StageModel::lstm96;

    return loaded32 ? StageModel::lstm32 : StageModel::none;
}

StageModel stageModel (int kind, bool film16, bool film24, bool film8, bool loaded32, bool loaded64,
                       bool loaded96) noexcept
{
    switch (kind)
    {
        case (int) ModelKind::standard: return StageModel::curve;
        // The break after a failed load test leads to the LSTM fallback below, so an unloaded FiLM
        // family does not silence the stage's modelling while lstm32 is loaded.
        case (int) ModelKind::hybrid:      if (film16) return StageModel::film16; break;
        case (int) ModelKind::hybridPlus:  if (film24) return StageModel::film24; break;
        case (int) ModelKind::hybridMinus: if (film8)  return StageModel::film8;  break;
        default: break;
    }

    return lstmFor (kind, loaded32, loaded64, loaded96);
}

// Skips an empty slot but does not check the channel, so callers must keep it to 0 or 1.
template <typename Pair>
void resetChannel (Pair& models, int channel) noexcept
{
    if (auto& model = models[(size_t) channel])
        model->reset();
}
} // namespace

int selectModelKind (const EngineState& p, float knob) noexcept
{
    // Adding 0.5 before truncation rounds to nearest: 2.6 becomes 3.1, then 3. Limiting precedes
    // the cast, and a non-finite value takes 0, because converting NaN or an out-of-range float to
    // int is undefined.
    int kind = std::isfinite (knob) ? (int) juce::jlimit (0.0f, 6.0f, knob + 0.5f) : 0;
    kind = juce::jlimit (0, 6, kind);

    if (p.engineHost.isRenderingOffline())
    {
        const int bounce = p.bounceModel.load();

        if (bounce >= 1 && bounce <= 6 && tubeLoadedForBounce (p, bounce))
            kind = bounceKinds[bounce];
    }

    return kind;
}

void applyModelKindChange (EngineState& p, int kind, float drive, float tolerance) noexcept
{
    // Live and offline rendering each remember their own kind, so alternating between them with
    // unchanged kinds restarts nothing.
    auto& last = p.lastModelMode[p.engineHost.isRenderingOffline() ? 1 : 0];

    if (kind == last)
        return;

    // Must be read before the assignment to last below, which is a reference into the state.
    const bool fresh = last == -1;

    p.primeLstm32Models (drive, tolerance);
    p.primeLstm64And96Models (drive, tolerance);
    p.resetFiLM16Nets();
    p.resetFiLM24Nets();
    p.resetFiLM8Nets();

    AnalogClipper::clearPreviousInputs (p.clipper.previousInputs);
    for (auto* stage : { &p.tubeStage, &p.transStage })
    {
        stage->clearAntiAliasing();
        stage->clearAlignment();
        stage->conditioning.restart();
        stage->curveFade.restart();
    }

    last = kind;

    if (fresh)
    {
        // Stays 0 for the curve and LSTM kinds, even after a requested reset.
        int extraDrySamples = 0;

        if (p.resetRequested)
        {
            // The nets need their receptive field (2046 or 4092 samples) of real input before they settle.
            if (kind == (int) ModelKind::hybrid || kind == (int) ModelKind::hybridMinus)
                extraDrySamples = 2046;
            else if (kind == (int) ModelKind::hybridPlus)
                extraDrySamples = 4092;

            p.resetRequested = false;
        }

        SwitchMuting::startDryKeepingLonger (p, extraDrySamples);
    }
    else
    {
        SwitchMuting::startRegularKeepingLonger (p);
    }
}

void serviceModelResetRequest (EngineState& p) noexcept
{
    if (! p.modelResetRequested)
        return;

    p.modelResetRequested = false;

    // Runs before the tube pass steps its LSTM models, so the current block already starts from
    // reset memories.
    p.forEachLstmSet ([] (auto& set)
    {
        for (auto* pair : { &set.tube, &set.transA, &set.transB })
            for (int ch = 0; ch < 2; ++ch)
                resetChannel (*pair, ch);
    });

    SwitchMuting::startRegularKeepingLonger (p);
}

// Each stage passes its own load flags: with film16 loaded for the tube only, hybrid gives film16
// here and the LSTM fallback for the transformer.
StageModel tubeStageModel (const EngineState& p, int kind) noexcept
{
    return stageModel (kind, p.film16.tubeLoaded, p.film24.tubeLoaded, p.film8.tubeLoaded, p.lstm32.tubeLoaded,
                       p.lstm64.tubeLoaded, p.lstm96.tubeLoaded);
}

StageModel transStageModel (const EngineState& p, int kind) noexcept
{
    return stageModel (kind, p.film16.transLoaded, p.film24.transLoaded, p.film8.transLoaded, p.lstm32.transLoaded,
                       p.lstm64.transLoaded, p.lstm96.transLoaded);
}

// The chain encodes mid/side ahead and calls a net's block function only when this is true, so a
// new FiLM model must be listed here too.
bool isFiLM (StageModel model) noexcept
{
    return model == StageModel::film16 || model == StageModel::film24 || model == StageModel::film8;
}

bool nextResidualGate (bool gate, float inputPeak, float previousResidualPeak) noexcept
{
    if (inputPeak > 0.0001f)
        return true;

    if (previousResidualPeak < 0.00001f)
        return false;

    // Between the two thresholds the gate holds its state, which prevents chatter: input 0.00005
    // with residual 0.00002 leaves an open gate open and a closed one closed.
    return gate;
}

void resetLstmChannel (EngineState& p, StageModel model, bool transformer, bool patternB, int channel) noexcept
{
    // Guards the unchecked index in resetChannel.
    if (channel < 0 || channel > 1)
        return;

    p.withLstmSet (lstmHiddenSize (model), [&] (auto& set) { resetChannel (set.pairFor (transformer, patternB), channel); });
}

int lstmHiddenSize (StageModel model) noexcept
{
    switch (model)
    {
        case StageModel::lstm32: return 32;
        case StageModel::lstm64: return 64;
        case StageModel::lstm96: return 96;
        default: return 0;
    }
}
} // namespace ModelModeSwitching
