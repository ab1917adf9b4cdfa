#include "engine/SwitchMuting.h"

#include "engine/EngineState.h"

#include <cmath>

namespace SwitchMuting
{
namespace
{
constexpr double startUpSeconds = 0.01;

// The shortest fade, whatever the host's block size (72 samples at 48 kHz): a block at least this long
// holds its fade, as it always did; a shorter one leaves the rest of the fade to the next blocks.
constexpr double minimumFadeSeconds = 0.0015;

int minimumFadeSamples (const EngineState& p) noexcept
{
    return juce::jmax (1, (int) (juce::jmax (0.0, p.preparedSampleRate) * minimumFadeSeconds));
}

// A regular switch is silent for three blocks, and for at least three minimum fades: with shorter blocks
// the restarted processing (a reset oversampler's start among it) would still be settling in the fade-in.
constexpr int silentBlocks = 3;

int minimumSilentSamples (const EngineState& p) noexcept
{
    return silentBlocks * minimumFadeSamples (p);
}

void stopFadeIn (EngineState& p) noexcept
{
    p.switchFadeInLength = p.switchFadeInPosition = 0;
}

void stopTail (EngineState& p) noexcept
{
    p.switchTailLength = p.switchTailPosition = 0;
}

void startDryStyle (EngineState& p, double sampleRate, int extraDrySamples) noexcept
{
    const int length = juce::jmax (1, juce::roundToInt (juce::jmax (0.0, sampleRate) * startUpSeconds));
    p.switchDrySamplesLeft = juce::jmax (p.switchMuteToDry ? p.switchDrySamplesLeft : 0, length + extraDrySamples);
    p.switchCrossfadeLength = length;
    p.switchCrossfadePosition = 0;
    p.switchMuteToDry = true;
    stopFadeIn (p);
}
} // namespace

void startRegular (EngineState& p) noexcept
{
    p.modelSwitchCountdown = silentBlocks + 1;
    p.switchMutedSamplesLeft = minimumSilentSamples (p);
    p.switchFadeOutPending = true;
    p.switchFadeFromHold = false;
    p.switchFadeLength = p.switchFadePosition = 0;
    p.switchMuteToDry = false;
    stopFadeIn (p);
}

void startDryAfterPreparation (EngineState& p, double sampleRate) noexcept
{
    p.modelSwitchCountdown = 0;
    p.switchMutedSamplesLeft = 0;
    p.switchFadeOutPending = false;
    p.switchFadeFromHold = false;
    p.switchMuteToDry = false;
    p.switchBypassFadeInPending = false;
    p.switchFadeLength = p.switchFadePosition = 0;
    stopTail (p);
    startDryStyle (p, sampleRate, 0);
}

void startRegularKeepingLonger (EngineState& p) noexcept
{
    // A fade-out already running goes on where it stands.
    p.modelSwitchCountdown = juce::jmax (p.modelSwitchCountdown, silentBlocks + 1);
    p.switchMutedSamplesLeft = juce::jmax (p.switchMutedSamplesLeft, minimumSilentSamples (p));
    p.switchFadeOutPending = true;
    p.switchMuteToDry = false;
    stopFadeIn (p);
}

void startDryKeepingLonger (EngineState& p, int extraDrySamples) noexcept
{
    // A regular switch that still counts down goes on as the dry style.
    p.modelSwitchCountdown = 0;
    p.switchMutedSamplesLeft = 0;
    startDryStyle (p, p.preparedSampleRate, juce::jmax (0, extraDrySamples));
}

bool isRunning (const EngineState& p) noexcept
{
    return p.modelSwitchCountdown > 0 || p.switchFadeOutPending || p.switchMuteToDry;
}

namespace
{
// Runs 0 -> 1 across `length` samples, from sample `position` of the fade on, then stays at 1; in single
// precision like every switch factor.
struct Ramp
{
    explicit Ramp (int length, int position = 0) : step (1.0f / (float) juce::jmax (length - 1, 1)), start (position) {}
    float operator() (int i) const noexcept { return juce::jmin (1.0f, (float) (start + i) * step); }
    float step;
    int start;
};

// The length of a fade that starts with a block of n samples: the block, or the minimum when the block is
// shorter.
int fadeLength (const EngineState& p, int n) noexcept
{
    return juce::jmax (n, minimumFadeSamples (p));
}

// Each channel's value `from` fades to zero along the ramp (the block's own signal is discarded).
template <typename SampleType>
void fadeHeld (const std::array<float, 2>& from, Ramp ramp, juce::AudioBuffer<SampleType>& output,
               int numChannels) noexcept
{
    const int n = output.getNumSamples();

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* y = output.getWritePointer (ch);
        const auto hold = (SampleType) from[(size_t) juce::jmin (ch, 1)];

        for (int i = 0; i < n; ++i)
            y[i] = (SampleType) (1.0f - ramp (i)) * hold;
    }
}

// The value each channel's output ended the block with, for a hold-fade in a later block to start from.
template <typename SampleType>
void holdLastValues (EngineState& p, const juce::AudioBuffer<SampleType>& output, int numChannels) noexcept
{
    const int n = output.getNumSamples();

    for (int ch = 0; ch < 2; ++ch)
    {
        const auto last = ch < numChannels && n > 0 ? (float) output.getSample (ch, n - 1) : 0.0f;
        p.switchHoldSamples[(size_t) ch] = std::isfinite (last) ? last : 0.0f;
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

namespace
{
// The running fade-in, for one more block: scales the block along it and ends it after its last sample.
template <typename SampleType>
void continueFadeIn (EngineState& p, juce::AudioBuffer<SampleType>& output, int numChannels) noexcept
{
    if (p.switchFadeInLength <= 0)
        return;

    scale (output, numChannels, Ramp (p.switchFadeInLength, p.switchFadeInPosition));
    p.switchFadeInPosition += output.getNumSamples();

    if (p.switchFadeInPosition >= p.switchFadeInLength)
        stopFadeIn (p);
}

template <typename SampleType>
void startFadeIn (EngineState& p, juce::AudioBuffer<SampleType>& output, int numChannels) noexcept
{
    p.switchFadeInLength = fadeLength (p, output.getNumSamples());
    p.switchFadeInPosition = 0;
    continueFadeIn (p, output, numChannels);
}

// What is left of an engaging bypass's hold-fade, added to the block under the bypassed signal's fade-in.
template <typename SampleType>
void addTail (EngineState& p, juce::AudioBuffer<SampleType>& output, int numChannels) noexcept
{
    if (p.switchTailLength <= 0)
        return;

    const int n = output.getNumSamples();
    const Ramp ramp (p.switchTailLength, p.switchTailPosition);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* y = output.getWritePointer (ch);
        const auto from = (SampleType) p.switchTailFrom[(size_t) juce::jmin (ch, 1)];

        for (int i = 0; i < n; ++i)
            y[i] += (SampleType) (1.0f - ramp (i)) * from;
    }

    p.switchTailPosition += n;

    if (p.switchTailPosition >= p.switchTailLength)
        stopTail (p);
}
} // namespace

template <typename SampleType>
void engageBypass (EngineState& p, juce::AudioBuffer<SampleType>& output, int numChannels) noexcept
{
    const int n = output.getNumSamples();
    const int length = fadeLength (p, n);
    fadeHeld (p.switchHoldSamples, Ramp (length), output, numChannels);

    // A fade longer than this block goes on under the bypassed signal's fade-in.
    p.switchTailFrom = p.switchHoldSamples;
    p.switchTailLength = length > n ? length : 0;
    p.switchTailPosition = n;

    endInSilence (p, output, numChannels);
    p.switchBypassFadeInPending = true;
    stopFadeIn (p);
}

template <typename SampleType>
void releaseBypass (EngineState& p, juce::AudioBuffer<SampleType>& output, int numChannels) noexcept
{
    // What plays now fades out: the bypassed signal at its fade-in's gain and a hold-fade still under it.
    const int n = output.getNumSamples();
    const Ramp in (p.switchFadeInLength, p.switchFadeInPosition);
    const bool fadingIn = p.switchFadeInLength > 0 || p.switchBypassFadeInPending;
    const Ramp tail (p.switchTailLength, p.switchTailPosition);
    const Ramp out (fadeLength (p, n));

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* y = output.getWritePointer (ch);
        const auto from = p.switchTailLength > 0 ? p.switchTailFrom[(size_t) juce::jmin (ch, 1)] : 0.0f;

        for (int i = 0; i < n; ++i)
        {
            const auto gain = fadingIn ? (p.switchFadeInLength > 0 ? in (i) : 0.0f) : 1.0f;
            const auto playing = (SampleType) gain * y[i] + (SampleType) ((1.0f - tail (i)) * from);
            y[i] = (SampleType) (1.0f - out (i)) * playing;
        }
    }

    // A fade longer than this block goes on as the switch's hold-fade, from where it stands.
    clearChannelsFrom (output, numChannels);
    holdLastValues (p, output, numChannels);
    p.switchBypassFadeInPending = false;
    stopTail (p);
    startRegular (p);
    p.switchFadeFromHold = true;
}

template <typename SampleType>
void fadeInBypassed (EngineState& p, juce::AudioBuffer<SampleType>& output, int numChannels) noexcept
{
    // The bypassed signal fades in once the hold-fade has ended, as it does when the hold-fade fills its
    // block: the two fades at once would add their slopes.
    const int n = output.getNumSamples();
    const int tailLeft = p.switchBypassFadeInPending
                             ? juce::jlimit (0, n, p.switchTailLength - p.switchTailPosition)
                             : 0;

    for (int ch = 0; ch < numChannels && tailLeft > 0; ++ch)
        juce::FloatVectorOperations::clear (output.getWritePointer (ch), tailLeft);

    if (! p.switchBypassFadeInPending)
    {
        continueFadeIn (p, output, numChannels);
    }
    else if (tailLeft < n)
    {
        p.switchBypassFadeInPending = false;
        juce::AudioBuffer<SampleType> rest (output.getArrayOfWritePointers(), output.getNumChannels(), tailLeft,
                                            n - tailLeft);
        startFadeIn (p, rest, numChannels);
    }

    addTail (p, output, numChannels);
}

template <typename SampleType>
void startOrderChange (EngineState& p, juce::AudioBuffer<SampleType>& output, int numChannels) noexcept
{
    // A fade longer than this block goes on as the switch's hold-fade, from where it stands.
    fadeHeld (p.switchHoldSamples, Ramp (fadeLength (p, output.getNumSamples())), output, numChannels);
    clearChannelsFrom (output, numChannels);
    holdLastValues (p, output, numChannels);
    startRegular (p);
    p.switchFadeFromHold = true;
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

// Takes one block of n samples off the running switch: the pending fade-out first (as many blocks as it
// lasts), then the countdown's muted blocks, as many more as the silent samples still need, and the block
// after them fades back in.
SwitchPhase advance (EngineState& p, int n) noexcept
{
    if (p.switchFadeOutPending)
        return SwitchPhase::fadeOut;

    if (p.modelSwitchCountdown <= 0)
        return SwitchPhase::none;

    if (p.modelSwitchCountdown > 1 || p.switchMutedSamplesLeft > 0)
    {
        p.modelSwitchCountdown = juce::jmax (1, p.modelSwitchCountdown - 1);
        p.switchMutedSamplesLeft = juce::jmax (0, p.switchMutedSamplesLeft - n);
        return SwitchPhase::muted;
    }

    p.modelSwitchCountdown = 0;
    return SwitchPhase::fadeIn;
}

// The switch's fade-out for one more block: it starts from the held values with its first block and ends
// the fade-out phase after its last sample.
Ramp continueFadeOut (EngineState& p, int n) noexcept
{
    if (p.switchFadeLength <= 0)
    {
        p.switchFadeLength = fadeLength (p, n);
        p.switchFadePosition = 0;
        p.switchFadeFrom = p.switchHoldSamples;
    }

    const Ramp ramp (p.switchFadeLength, p.switchFadePosition);
    p.switchFadePosition += n;

    if (p.switchFadePosition >= p.switchFadeLength)
    {
        // The rest of the fade's last block is already silent.
        p.switchMutedSamplesLeft = juce::jmax (0, p.switchMutedSamplesLeft - (p.switchFadePosition - p.switchFadeLength));
        p.switchFadeOutPending = false;
        p.switchFadeFromHold = false;
        p.switchFadeLength = p.switchFadePosition = 0;
    }

    return ramp;
}

// Regular style: the held value fades to zero, silence, then the processed signal fades in.
template <typename SampleType>
void muteToSilence (EngineState& p, SwitchPhase phase, juce::AudioBuffer<SampleType>& output,
                    int numChannels) noexcept
{
    switch (phase)
    {
        case SwitchPhase::fadeOut:
        {
            const auto ramp = continueFadeOut (p, output.getNumSamples());
            fadeHeld (p.switchFadeFrom, ramp, output, numChannels);
            break;
        }
        case SwitchPhase::muted:   clearChannelsFrom (output, 0); break;
        case SwitchPhase::fadeIn:  startFadeIn (p, output, numChannels); break;
        case SwitchPhase::none:    continueFadeIn (p, output, numChannels); break;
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
// follows, counted in samples. After a bypass release or an order change the processed signal starts
// again from reset state while silence (or what is left of a hold-fade) plays, so the crossfade starts
// from the held values instead.
template <typename SampleType>
void muteToDry (EngineState& p, SwitchPhase phase, juce::AudioBuffer<SampleType>& output,
                const juce::AudioBuffer<SampleType>& dry, int numChannels) noexcept
{
    if (phase != SwitchPhase::fadeOut)
        return;

    const bool fromHold = p.switchFadeFromHold;
    const auto ramp = continueFadeOut (p, output.getNumSamples());

    if (fromHold)
        for (int ch = 0; ch < numChannels; ++ch)
            juce::FloatVectorOperations::fill (output.getWritePointer (ch),
                                               (SampleType) p.switchFadeFrom[(size_t) juce::jmin (ch, 1)],
                                               output.getNumSamples());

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
    const auto phase = advance (p, output.getNumSamples());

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
