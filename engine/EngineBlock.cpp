#include "engine/EngineBlock.h"

#include "engine/AnalogClipper.h"
#include "engine/BaseRatePath.h"
#include "engine/BlockSnapshot.h"
#include "engine/DenormalModeScope.h"
#include "engine/EngineBuilds.h"
#include "engine/EngineReconfiguration.h"
#include "engine/EngineState.h"
#include "engine/SwitchMuting.h"

namespace AmalgoraEngine::AMALGORA_ENGINE_BUILD
{
namespace
{
// Returns the number of channels the block processes (at most two).
template <typename SampleType>
int setUpChannelLayout (EngineState& p, juce::AudioBuffer<SampleType>& buffer)
{
    const int n = buffer.getNumSamples();
    const int in = p.engineHost.getInputChannelCount();
    const int out = p.engineHost.getOutputChannelCount();
    const int available = buffer.getNumChannels();

    p.processedChannels = juce::jlimit (1, 2, juce::jmax (in, out));

    // A mono input feeding a stereo output is heard on both sides.
    if (in == 1 && out >= 2 && available >= 2)
        buffer.copyFrom (1, 0, buffer, 0, 0, n);

    if (! buffer.hasBeenCleared())
        for (int ch = juce::jmax (in, juce::jmin (out, 2)); ch < juce::jmin (out, available); ++ch)
            buffer.clear (ch, 0, n);

    return juce::jmax (0, juce::jmin (juce::jmin (out, 2), available));
}

// True when the block ends here: a bypass change or a bypassed block. No edge jumps: engaging fades what
// was playing to silence, then fades the bypassed signal in; releasing fades the bypassed signal out, and
// the switch muting then brings the processed signal back.
template <typename SampleType>
bool handleMainBypass (EngineState& p, juce::AudioBuffer<SampleType>& buffer, int numChannels, bool bypassed,
                       bool polarity)
{
    const int n = buffer.getNumSamples();

    // The bypassed signal keeps the latency reported to the host. Its line hears the input in every
    // block, so a bypass starts from the real delayed input rather than from silence.
    const bool delayed = p.totalLatency.load() != 0;
    auto& line = p.bypassDelay.template get<SampleType>();
    const auto feedLine = [&]
    {
        if (delayed)
            for (int ch = 0; ch < numChannels; ++ch)
                for (int i = 0; i < n; ++i)
                    line.process (ch, buffer.getSample (ch, i));
    };

    // Likewise the dry line hears the input, at the gain the next processed block starts from, while the
    // engine does not run: a release may play the dry signal, which must be the delayed input then, not
    // what the line held when the bypass was engaged.
    const auto feedDryLine = [&]
    {
        if (! delayed)
            return;

        auto& dryLine = p.dryDelay.template get<SampleType>();
        const auto gain = (SampleType) ((polarity ? -1.0 : 1.0) * p.inputGainSmoother.getCurrentValue());

        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < n; ++i)
                dryLine.process (ch, gain * buffer.getSample (ch, i));
    };

    if (bypassed != p.lastBypassState)
    {
        p.lastBypassState = bypassed;
        feedDryLine();

        if (bypassed)
        {
            feedLine();
            SwitchMuting::engageBypass (p, buffer, numChannels);
        }
        else
        {
            if (delayed)
                for (int ch = 0; ch < numChannels; ++ch)
                    line.processInPlace (buffer.getWritePointer (ch), ch, n);

            SwitchMuting::releaseBypass (p, buffer, numChannels);
            EngineReconfiguration::fullReset (p);
        }

        p.engineConfig = noEngineConfig;
        return true;
    }

    if (! bypassed)
    {
        feedLine();
        return false;
    }

    feedDryLine();

    if (delayed)
        for (int ch = 0; ch < numChannels; ++ch)
            line.processInPlace (buffer.getWritePointer (ch), ch, n);

    SwitchMuting::fadeInBypassed (p, buffer, numChannels);

    for (auto* levels : { &p.inputRms, &p.outputRms })
        for (auto& level : *levels)
            level.store (0.0f, std::memory_order_relaxed);

    return true;
}

void startSwitchOnConfigChange (EngineState& p, std::uint32_t word) noexcept
{
    if (p.engineConfig != noEngineConfig && p.engineConfig != word && ! SwitchMuting::isRunning (p))
    {
        SwitchMuting::startRegular (p);

        if (((p.engineConfig ^ word) & clipperPlacementBits) != 0)
        {
            AnalogClipper::clearMemories (p.clipper.previousInputs, p.clipper.correctionHistories);

            for (auto& shift : p.clipper.bypassDelay)
                shift.clear();
        }
    }

    p.engineConfig = word;
}

template <typename SampleType>
void processPiece (EngineState& p, juce::AudioBuffer<SampleType>& buffer)
{
    const FlushDenormalsScope flushDenormals;

    if (buffer.getNumSamples() <= 0)
        return;

    const int numChannels = setUpChannelLayout (p, buffer);
    const auto snapshot = readBlockSnapshot (p);

    if (handleMainBypass (p, buffer, numChannels, snapshot.bypassed, snapshot.polarity))
        return;

    // An order change is one block fading what was playing to silence, followed by the muting of a
    // topology change.
    if (const int wanted = EngineReconfiguration::wantedOversamplingOrder (p, snapshot.oversample);
        wanted != p.oversamplingOrder)
    {
        EngineReconfiguration::switchOversamplingOrder (p, wanted);
        EngineReconfiguration::fullReset (p);
        SwitchMuting::startOrderChange (p, buffer, numChannels);
        p.engineConfig = noEngineConfig;
        return;
    }

    EngineReconfiguration::followGpuPath (p, buffer.getNumSamples());
    EngineReconfiguration::followTotalLatency (p);
    startSwitchOnConfigChange (p, makeEngineConfig (snapshot));

    processBaseRateSignal (p, buffer, numChannels, snapshot);

    SwitchMuting::apply (p, buffer, p.dryBuffer.template get<SampleType>(), numChannels, snapshot.delta);
    SwitchMuting::storeHoldSamples (p, buffer, numChannels);

    if (auto difference = p.loudness.measureLoudnessOutput (buffer.getArrayOfReadPointers(), numChannels,
                                                            buffer.getNumSamples()))
        LoudnessMeasurement::postLoudnessMatchResult (p.engineHost, *difference);

    measureOutput (p, buffer, numChannels);
}
} // namespace

void processEngineBlock (EngineState& state, juce::AudioBuffer<float>& buffer)
{
    processPiece (state, buffer);
}

void processEngineBlock (EngineState& state, juce::AudioBuffer<double>& buffer)
{
    processPiece (state, buffer);
}

#define AMALGORA_STRINGIFY_BUILD(name) #name
#define AMALGORA_BUILD_NAME(name) AMALGORA_STRINGIFY_BUILD (name)

extern const EngineBuild build;
const EngineBuild build { AMALGORA_BUILD_NAME (AMALGORA_ENGINE_BUILD),
                          static_cast<void (*) (EngineState&, juce::AudioBuffer<float>&)> (&processEngineBlock),
                          static_cast<void (*) (EngineState&, juce::AudioBuffer<double>&)> (&processEngineBlock) };
} // namespace AmalgoraEngine::AMALGORA_ENGINE_BUILD
