/*
 * Looks parameters up by ID once and keeps their atomics, and merges a finished block's peaks into
 * the running meters between two counter steps.
 */
#include "engine/EngineState.h"

EngineState::EngineState (ModelWorker& worker, EngineHost& host)
    : ToneModels (worker), engineHost (host)
{
}

void EngineState::bindParameters (juce::AudioProcessorValueTreeState& tree)
{
    // Slot i takes the atomic of ids[i], so both arrays must keep the same order.
    for (size_t i = 0; i < rawParameterValues.size(); ++i)
        rawParameterValues[i] = tree.getRawParameterValue (RawParam::ids[i]);

    expansionBypassValue = tree.getRawParameterValue ("expansionBypass");
}

void EngineState::publishBlockPeaks() noexcept
{
    const auto raise = [] (std::atomic<float>& peak, float value)
    {
        if (value > peak.load())
            peak.store (value);
    };

    const auto count = peakPublications.load (std::memory_order_relaxed);
    // From 6, the count reads 7 while the peaks rise, then 8.
    peakPublications.store (count + 1);

    for (size_t ch = 0; ch < 2; ++ch)
    {
        raise (inputPeak[ch], blockInputPeak[ch]);
        raise (outputPeak[ch], blockOutputPeak[ch]);
    }

    peakPublications.store (count + 2);
    blockInputPeak = {};
    blockOutputPeak = {};
}
