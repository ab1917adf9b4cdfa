#include "engine/SwitchMuting.h"

#include "engine/EngineState.h"

#include <cmath>
#include <utility>

namespace SwitchMuting
{
namespace
{
constexpr double startUpSeconds = 0.01;

void startDryStyle (EngineState& p, double sampleRate, int extraDrySamples) noexcept
{
    const int length = juce::jmax (1, juce::roundToInt (juce::jmax (0.0, sampleRate) * startUpSeconds));
    p.switchDrySamplesLeft = juce::jmax (p.switchMuteToDry ? p.switchDrySamplesLeft : 0, length + extraDrySamples);
    p.switchCrossfadeLength = length;
    p.switchCrossfadePosition = 0;
    p.switchMuteToDry = true;
}
} // namespace

void startRegular (EngineState& p) noexcept
{
    p.modelSwitchCountdown = 4;
    p.switchFadeOutPending = true;
    p.switchMuteToDry = false;
}

void startDryAfterPreparation (EngineState& p, double sampleRate) noexcept
{
    p.modelSwitchCountdown = 0;
    p.switchFadeOutPending = false;
    p.switchMuteToDry = false;
    p.switchBypassFadeInPending = false;
    startDryStyle (p, sampleRate, 0);
}

void startRegularKeepingLonger (EngineState& p) noexcept
{
    p.modelSwitchCountdown = juce::jmax (p.modelSwitchCountdown, 4);
    p.switchFadeOutPending = true;
    p.switchMuteToDry = false;
}

void startDryKeepingLonger (EngineState& p, int extraDrySamples) noexcept
{
    // A regular switch that still counts down goes on as the dry style.
    p.modelSwitchCountdown = 0;
    startDryStyle (p, p.preparedSampleRate, juce::jmax (0, extraDrySamples));
}

bool isRunning (const EngineState& p) noexcept
{
    return p.modelSwitchCountdown > 0 || p.switchFadeOutPending || p.switchMuteToDry;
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

// The dry style's start, sample by sample: the dry signal (silence in the delta monitor, which has no dry
// signal to play) while dry samples are left, then the crossfade back to the processed signal.
template <typename SampleType>
void playDryStyleStart (EngineState& p, juce::AudioBuffer<SampleType>& output,
                        const juce::AudioBuffer<SampleType>* dry, int numChannels) noexcept
{
    const int n = output.getNumSamples();
    const Ramp ramp (p.switchCrossfadeLength);
    const int dryPart = juce::jmin (n, p.switchDrySamplesLeft);
    const int fadePart = juce::jmin (n - dryPart, p.switchCrossfadeLength - p.switchCrossfadePosition);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* y = output.getWritePointer (ch);
        const auto* d = dry != nullptr ? dry->getReadPointer (ch) : nullptr;

        for (int i = 0; i < dryPart + fadePart; ++i)
        {
            const auto base = d != nullptr ? d[i] : SampleType (0);
            const float weight = i < dryPart ? 0.0f : ramp (p.switchCrossfadePosition + i - dryPart);
            y[i] = base + (SampleType) weight * (y[i] - base);
        }
    }

    p.switchDrySamplesLeft -= dryPart;
    p.switchCrossfadePosition += fadePart;

    if (p.switchDrySamplesLeft == 0 && p.switchCrossfadePosition >= p.switchCrossfadeLength)
        p.switchMuteToDry = false;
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

// Dry style: a pending fade-out crossfades the processed signal to the dry one; the dry style's start
// follows, counted in samples.
template <typename SampleType>
void muteToDry (SwitchPhase phase, juce::AudioBuffer<SampleType>& output, const juce::AudioBuffer<SampleType>& dry,
                int numChannels) noexcept
{
    if (phase != SwitchPhase::fadeOut)
        return;

    const Ramp ramp (output.getNumSamples());
    crossfadeWithDry (output, dry, numChannels, [&] (int i) { return 1.0f - ramp (i); });
}
} // namespace

template <typename SampleType>
void apply (EngineState& p, juce::AudioBuffer<SampleType>& output, const juce::AudioBuffer<SampleType>& dry,
            int numChannels, bool deltaMonitor) noexcept
{
    if (p.switchMuteToDry && ! p.switchFadeOutPending)
    {
        playDryStyleStart (p, output, deltaMonitor ? nullptr : &dry, numChannels);
        return;
    }

    const bool toDry = p.switchMuteToDry && ! deltaMonitor;
    const auto phase = advance (p);

    if (toDry)
        muteToDry (phase, output, dry, numChannels);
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
