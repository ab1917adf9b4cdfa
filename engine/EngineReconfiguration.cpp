#include "engine/EngineReconfiguration.h"

#include "engine/AnalogClipper.h"
#include "engine/BaseRateFilters.h"
#include "engine/ChainSetUp.h"
#include "engine/EngineState.h"
#include "engine/LatencyAlignment.h"
#include "engine/SwitchMuting.h"

namespace EngineReconfiguration
{
namespace
{
void applyTotalLatency (EngineState& p, int total)
{
    p.totalLatency = total;

    if (total != p.lastPostedLatency)
    {
        p.lastPostedLatency = total;
        logLatencyChange (p);
    }

    p.setLatencyCompensation (total);
}
} // namespace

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

    for (auto& shift : p.clipper.bypassDelay)
        shift.clear();

    for (auto* stage : { &p.tubeStage, &p.transStage })
    {
        stage->clearCorrectionHistories();
        stage->clearAlignment();
        stage->clearAntiAliasing();
    }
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

    p.clipper.scaleHistoryValid = false;

    // A net's output can change over a small part of its conditioning's range (a transformer net's level
    // near the top of the tolerance): over one ramp that part would be crowded into a millisecond or two,
    // so the conditioning glides over four.
    for (auto* stage : { &p.tubeStage, &p.transStage })
    {
        stage->conditioning.setRampLength (4 * steps);
        stage->curveFade.setRampLength (steps);
    }
}

void followGpuPath (EngineState& p, int blockFrames) noexcept
{
    const bool active = p.gpuActive.load();
    const int latency = p.gpuSessionLatency.load();

    if (active == p.lastGpuActive && latency == p.lastGpuLatency)
        return;

    // A longer delay starts with that many frames of silence from the cleared rings and queues, and the
    // nets of either path then need their receptive field (2046 or 4092 frames) to settle; the mute lasts
    // until both have passed.
    const int grown = juce::jmax (0, latency - p.lastGpuLatency);
    p.lastGpuActive = active;
    p.lastGpuLatency = latency;

    // The CPU nets start again from silence rather than from histories that stopped when the GPU took over.
    p.resetFiLM16Nets();
    p.resetFiLM24Nets();
    p.resetFiLM8Nets();

    const int kind = juce::roundToInt (readRaw (p.rawParameterValues, RawParam::modelMode));
    const int settling = kind == (int) ModelKind::hybridPlus ? 4092
                       : kind == (int) ModelKind::hybrid || kind == (int) ModelKind::hybridMinus ? 2046
                                                                                                 : 0;
    const int frames = juce::jmax (1, blockFrames);
    SwitchMuting::startRegularKeepingLonger (p);
    p.modelSwitchCountdown = juce::jmax (p.modelSwitchCountdown, (frames + grown + settling) / frames + 1);
}

int wantedOversamplingOrder (const EngineState& p, float value) noexcept
{
    if (p.engineHost.isRenderingOffline() && p.bounceAutoOS.load())
        return p.maxOversampleIndex;

    return juce::jlimit (0, p.maxOversampleIndex, juce::roundToInt (value));
}

void followTotalLatency (EngineState& p)
{
    if (const int total = p.computeTotalLatency (p.gpuSessionLatency); total != p.totalLatency.load())
        applyTotalLatency (p, total);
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

    // Sessions built for another order no longer serve the blocks, which run on the CPU through the
    // alignment rings: at this order those delay by a different number of base-rate samples.
    if (p.gpuSessionLatency.load() != 0)
        p.gpuSessionLatency = p.alignedGpuLatency();

    applyTotalLatency (p, p.computeTotalLatency (p.gpuSessionLatency));
    redesignOversampledHighPass (p);

    // The shelves and the hysteresis follow the new rate: the shelves at the next chain call.
    p.lastLowShelfGain = -999.0f;
    p.lastHighShelfGain = -999.0f;
    p.hysteresisStage.prepare (p.oversampledRate, p.hysteresisStage.channelCount);
    ChainSetUp::resetRecentPeaks (p);
    resetChainSmoothers (p);
}
} // namespace EngineReconfiguration

double engineSampleRate (const EngineState& p) noexcept
{
    const double rate = p.engineHost.getHostSampleRate();
    return rate > 0.0 ? rate : 44100.0;
}
