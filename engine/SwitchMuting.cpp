#include "engine/SwitchMuting.h"

#include "engine/EngineState.h"

#include <cmath>
#include <utility>

namespace SwitchMuting
{
void startRegular (EngineState& p) noexcept
{
    p.modelSwitchCountdown = 4;
    p.switchFadeOutPending = true;
    p.switchMuteToDry = false;
}

void startDryAfterPreparation (EngineState& p) noexcept
{
    p.modelSwitchCountdown = 2;
    p.switchFadeOutPending = false;
    p.switchMuteToDry = true;
    p.switchBypassFadeInPending = false;
}

void startRegularKeepingLonger (EngineState& p) noexcept
{
    p.modelSwitchCountdown = juce::jmax (p.modelSwitchCountdown, 4);
    p.switchFadeOutPending = true;
    p.switchMuteToDry = false;
}

void startDryKeepingLonger (EngineState& p, int dryBlocks) noexcept
{
    p.modelSwitchCountdown = juce::jmax (p.modelSwitchCountdown, dryBlocks, 2);
    p.switchMuteToDry = true;
}

namespace
{
// Runs 0 -> 1 across a block of n samples, in single precision like every switch factor.
struct Ramp
{
    explicit Ramp (int n) : step (1.0f / (float) juce::jmax (n - 1, 1)) {}
    float operator() (int i) const noexcept { return (float) i * step; }
    float step;
};

// Each channel's held value fades to zero across the block (the block's own signal is discarded).
template <typename SampleType>
void fadeHeld (const EngineState& p, juce::AudioBuffer<SampleType>& output, int numChannels) noexcept
{
    const int n = output.getNumSamples();
    const Ramp ramp (n);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* y = output.getWritePointer (ch);
        const auto hold = (SampleType) p.switchHoldSamples[(size_t) juce::jmin (ch, 1)];

        for (int i = 0; i < n; ++i)
            y[i] = (SampleType) (1.0f - ramp (i)) * hold;
    }
}

// Scales the block by weight (i) in place.
template <typename SampleType, typename Weight>
void scale (juce::AudioBuffer<SampleType>& output, int numChannels, Weight weight) noexcept
{
    const int n = output.getNumSamples();

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* y = output.getWritePointer (ch);

        for (int i = 0; i < n; ++i)
            y[i] = (SampleType) weight (i) * y[i];
    }
}

template <typename SampleType>
void clearChannelsFrom (juce::AudioBuffer<SampleType>& output, int firstChannel) noexcept
{
    for (int ch = juce::jmax (0, firstChannel); ch < output.getNumChannels(); ++ch)
        juce::FloatVectorOperations::clear (output.getWritePointer (ch), output.getNumSamples());
}

// The block ends in silence: the next hold-fade starts from zero.
template <typename SampleType>
void endInSilence (EngineState& p, juce::AudioBuffer<SampleType>& output, int numChannels) noexcept
{
    clearChannelsFrom (output, numChannels);
    p.switchHoldSamples.fill (0.0f);
}
} // namespace

template <typename SampleType>
void engageBypass (EngineState& p, juce::AudioBuffer<SampleType>& output, int numChannels) noexcept
{
    fadeHeld (p, output, numChannels);
    endInSilence (p, output, numChannels);
    p.switchBypassFadeInPending = true;
}

template <typename SampleType>
void releaseBypass (EngineState& p, juce::AudioBuffer<SampleType>& output, int numChannels) noexcept
{
    const Ramp ramp (output.getNumSamples());
    scale (output, numChannels, [&] (int i) { return 1.0f - ramp (i); });
    endInSilence (p, output, numChannels);
    p.switchBypassFadeInPending = false;
    startRegular (p);
}

template <typename SampleType>
void fadeInBypassed (EngineState& p, juce::AudioBuffer<SampleType>& output, int numChannels) noexcept
{
    if (! std::exchange (p.switchBypassFadeInPending, false))
        return;

    scale (output, numChannels, Ramp (output.getNumSamples()));
}

template <typename SampleType>
void startOrderChange (EngineState& p, juce::AudioBuffer<SampleType>& output, int numChannels) noexcept
{
    fadeHeld (p, output, numChannels);
    endInSilence (p, output, numChannels);
    startRegular (p);
}

namespace
{
// Where a running switch stands for the block about to be played.
enum class SwitchPhase
{
    none,
    fadeOut,
    muted,
    fadeIn
};

// Takes one block off the running switch: the pending fade-out first, then the countdown's muted blocks,
// whose last one fades back in.
SwitchPhase advance (EngineState& p) noexcept
{
    if (std::exchange (p.switchFadeOutPending, false))
        return SwitchPhase::fadeOut;

    if (p.modelSwitchCountdown <= 0)
        return SwitchPhase::none;

    return --p.modelSwitchCountdown > 0 ? SwitchPhase::muted : SwitchPhase::fadeIn;
}

// Regular style: the held value fades to zero, silence, then the processed signal fades in.
template <typename SampleType>
void muteToSilence (const EngineState& p, SwitchPhase phase, juce::AudioBuffer<SampleType>& output,
                    int numChannels) noexcept
{
    switch (phase)
    {
        case SwitchPhase::fadeOut: fadeHeld (p, output, numChannels); break;
        case SwitchPhase::muted:   clearChannelsFrom (output, 0); break;
        case SwitchPhase::fadeIn:  scale (output, numChannels, Ramp (output.getNumSamples())); break;
        case SwitchPhase::none:    break;
    }
}

// y = dry + weightOfProcessed (i) * (y - dry), per sample.
template <typename SampleType, typename Weight>
void crossfadeWithDry (juce::AudioBuffer<SampleType>& output, const juce::AudioBuffer<SampleType>& dry,
                       int numChannels, Weight weightOfProcessed) noexcept
{
    const int n = output.getNumSamples();

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* y = output.getWritePointer (ch);
        const auto* d = dry.getReadPointer (ch);

        for (int i = 0; i < n; ++i)
            y[i] = d[i] + (SampleType) weightOfProcessed (i) * (y[i] - d[i]);
    }
}

// Dry style: the processed signal crossfades to the dry one, the dry signal plays, then the processed
// signal crossfades back in and the style ends.
template <typename SampleType>
void muteToDry (EngineState& p, SwitchPhase phase, juce::AudioBuffer<SampleType>& output,
                const juce::AudioBuffer<SampleType>& dry, int numChannels) noexcept
{
    const int n = output.getNumSamples();
    const Ramp ramp (n);

    switch (phase)
    {
        case SwitchPhase::fadeOut:
            crossfadeWithDry (output, dry, numChannels, [&] (int i) { return 1.0f - ramp (i); });
            break;
        case SwitchPhase::muted:
            for (int ch = 0; ch < numChannels; ++ch)
                output.copyFrom (ch, 0, dry, ch, 0, n);
            break;
        case SwitchPhase::fadeIn:
            crossfadeWithDry (output, dry, numChannels, ramp);
            p.switchMuteToDry = false;
            break;
        case SwitchPhase::none:
            break;
    }
}
} // namespace

template <typename SampleType>
void apply (EngineState& p, juce::AudioBuffer<SampleType>& output, const juce::AudioBuffer<SampleType>& dry,
            int numChannels, bool deltaMonitor) noexcept
{
    const bool toDry = p.switchMuteToDry && ! deltaMonitor;
    const auto phase = advance (p);

    if (toDry)
        muteToDry (p, phase, output, dry, numChannels);
    else
        muteToSilence (p, phase, output, numChannels);
}

template <typename SampleType>
void storeHoldSamples (EngineState& p, const juce::AudioBuffer<SampleType>& output, int numChannels) noexcept
{
    const int n = output.getNumSamples();

    if (n <= 0)
        return;

    for (int ch = 0; ch < juce::jmin (numChannels, 2); ++ch)
    {
        const auto last = output.getSample (ch, n - 1);

        if (std::isfinite (last))
            p.switchHoldSamples[(size_t) ch] = (float) last;
    }
}

template void apply (EngineState&, juce::AudioBuffer<float>&, const juce::AudioBuffer<float>&, int, bool) noexcept;
template void apply (EngineState&, juce::AudioBuffer<double>&, const juce::AudioBuffer<double>&, int, bool) noexcept;
#define AMALGORA_SWITCH_BLOCK(name) \
    template void name (EngineState&, juce::AudioBuffer<float>&, int) noexcept; \
    template void name (EngineState&, juce::AudioBuffer<double>&, int) noexcept;
AMALGORA_SWITCH_BLOCK (engageBypass)
AMALGORA_SWITCH_BLOCK (releaseBypass)
AMALGORA_SWITCH_BLOCK (fadeInBypassed)
AMALGORA_SWITCH_BLOCK (startOrderChange)
#undef AMALGORA_SWITCH_BLOCK
template void storeHoldSamples (EngineState&, const juce::AudioBuffer<float>&, int) noexcept;
template void storeHoldSamples (EngineState&, const juce::AudioBuffer<double>&, int) noexcept;
} // namespace SwitchMuting
