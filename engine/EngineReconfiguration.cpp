#include "engine/EngineReconfiguration.h"

#include "engine/AnalogClipper.h"
#include "engine/BaseRateFilters.h"
#include "engine/EngineState.h"
#include "engine/LatencyAlignment.h"

namespace EngineReconfiguration
{
void fullReset (EngineState& p) noexcept
{
    p.resetLoadedLstmModels();
    p.resetFiLM16Nets();
    p.resetFiLM24Nets();
    p.resetFiLM8Nets();

    resetFilterStates (p.hpfFiltersOversampled);
    resetFilterStates (p.hpfFiltersBaseRate);
    resetFilterStates (p.lowShelfFilters);
    resetFilterStates (p.highShelfFilters);

    AnalogClipper::clearMemories (p.clipper.previousInputs, p.clipper.correctionHistories);

    for (auto* histories : { &p.tubeCorrectionHistory, &p.transCorrectionHistory })
        for (auto& history : *histories)
            history.fill (0.0);

    for (auto* registers : { &p.clipper.bypassDelay, &p.tubeAlignmentDelay, &p.transAlignmentDelay })
        for (auto& shift : *registers)
            shift.clear();

    p.tubeAdaaPrevious.fill (0.0f);
    p.transAdaaPrevious.fill (0.0f);
}

void resetChainSmoothers (EngineState& p) noexcept
{
    const double rampSeconds = 0.005;
    const int steps = (int) (p.oversampledRate * rampSeconds);

    for (auto* smoother : { &p.tubeMixSmoother, &p.transMixSmoother, &p.expansionSmoother, &p.hysteresisSmoother,
                            &p.chainOutputGainSmoother })
    {
        smoother->reset (steps);
        smoother->setCurrentAndTargetValue (smoother->getTargetValue());
    }

    for (auto& smoother : p.clipper.smoothers)
    {
        smoother.reset (steps);
        smoother.setCurrentAndTargetValue (smoother.getTargetValue());
    }
}

int wantedOversamplingOrder (const EngineState& p, float value) noexcept
{
    if (p.engineHost.isRenderingOffline() && p.bounceAutoOS.load())
        return p.maxOversampleIndex;

    return juce::jlimit (0, p.maxOversampleIndex, juce::roundToInt (value));
}

void switchOversamplingOrder (EngineState& p, int order)
{
    p.oversamplingOrder = order;
    p.currentFloatOversampler = p.floatOversamplers[(size_t) order].get();
    p.currentDoubleOversampler = p.doubleOversamplers[(size_t) order].get();

    if (p.currentFloatOversampler != nullptr)
        p.currentFloatOversampler->reset();

    if (p.currentDoubleOversampler != nullptr)
        p.currentDoubleOversampler->reset();

    p.currentOversamplerLatency = p.currentFloatOversampler != nullptr
                                    ? (double) p.currentFloatOversampler->getLatencyInSamples()
                                    : 0.0;
    p.oversampledRate = engineSampleRate (p) * (double) (1 << order);
    p.applyOversamplingAlignment (order);

    const int total = p.computeTotalLatency (p.gpuSessionLatency);
    p.totalLatency = total;

    if (total != p.lastPostedLatency)
    {
        p.lastPostedLatency = total;
        logLatencyChange (p);
    }

    p.setLatencyCompensation (total);
    redesignOversampledHighPass (p);

    // The shelves and the hysteresis follow the new rate: the shelves at the next chain call.
    p.lastLowShelfGain = -999.0f;
    p.lastHighShelfGain = -999.0f;
    p.hysteresisStage.prepare (p.oversampledRate, p.hysteresisStage.channelCount);
    resetChainSmoothers (p);
}
} // namespace EngineReconfiguration

double engineSampleRate (const EngineState& p) noexcept
{
    const double rate = p.engineHost.getHostSampleRate();
    return rate > 0.0 ? rate : 44100.0;
}
