/*
 * Runs each channel through its own short fractional delay whose length follows a smoothed random
 * position, so the pitch drifts slowly. The float and double entry points share one template per
 * operation, and both end in the same single-precision lines. prepare must come first, since it
 * sets the swing range, the smoothing and the target interval that each sample uses. process moves
 * the positions and writes the lines; feed only writes the lines.
 */
#include "engine/WowModulator.h"

WowModulator::WowModulator()
    : randoms { juce::Random (42), juce::Random (137) }
{
}

void WowModulator::prepare (double newSampleRate)
{
    if (! (newSampleRate > 0.0) || ! std::isfinite (newSampleRate))
        return;

    sampleRate = newSampleRate;
    const auto rf = (float) newSampleRate;

    // The deepest swing is a fixed time, about 0.12 ms, so it grows with the rate: about 5.9
    // samples at 48 kHz.
    maxDepthSamples = rf * 0.00012259191f;

    // The factor sits just below 1.25 on purpose: 59999 samples at 48 kHz, not 60000.
    targetInterval = (std::int32_t) juce::jmax (1.0, std::trunc (juce::jmin (newSampleRate * 1.2499999813735487, 2.0e9)));
    smoothingCoefficient = 1.0f - std::exp (-9.424778f / rf);  // a 1.5 Hz one-pole

    for (auto& line : delayLines)
        line.setMaximumDelay (maximumDelaySamples);

    reset();
}

void WowModulator::reset() noexcept
{
    for (auto& line : delayLines)
        line.reset();

    smoothedPosition = {};
    targetPosition = {};
    samplesToNextTarget = {};
}

float WowModulator::processSample (size_t channel, float x, float swing) noexcept
{
    // reset leaves the counter at 0, so the first sample after it draws a target at once; from
    // then on a draw comes exactly every targetInterval samples.
    if (--samplesToNextTarget[channel] <= 0)
    {
        targetPosition[channel] = randoms[channel].nextFloat();
        samplesToNextTarget[channel] = targetInterval;
    }

    auto& smoothed = smoothedPosition[channel];
    // Moves a small fraction of the remaining distance. Both values start at 0 and targets lie in
    // 0 to 1, so the delay below stays between 1 and 1 + swing.
    smoothed = (targetPosition[channel] - smoothed) * smoothingCoefficient + smoothed;

    const float delay = smoothed * swing + 1.0f;

    // A sample that is not finite enters the line as silence, so it cannot spread over the interpolation.
    const float y = delayLines[channel].process (std::isfinite (x) ? x : 0.0f, delay);

    // The comparison is false for a value that is not a number, and isfinite catches infinities;
    // both leave as 0, as do tiny values.
    return std::abs (y) >= silenceFloor && std::isfinite (y) ? y : 0.0f;
}

template <typename SampleType>
void WowModulator::processChannels (SampleType* const* channels, int numSamples, int numChannels, float depth) noexcept
{
    if (channels == nullptr || numSamples <= 0)
        return;

    // The swing can never reach past the line: at most 1 + maxDepthSamples (24.6 at 192 kHz) of 128.
    const float swing = (depth > 0.0f ? juce::jmin (depth, 1.0f) : 0.0f) * maxDepthSamples;

    // Each channel runs its whole block before the next. That works because line, generator,
    // counter and positions are all held per channel; a null channel's state simply stands still.
    for (int ch = 0; ch < juce::jmin (numChannels, 2); ++ch)
    {
        auto* samples = channels[ch];

        if (samples == nullptr)
            continue;

        for (int i = 0; i < numSamples; ++i)
            samples[i] = (SampleType) processSample ((size_t) ch, (float) samples[i], swing);
    }
}

template <typename SampleType>
void WowModulator::feedChannels (const SampleType* const* channels, int numSamples, int numChannels) noexcept
{
    if (channels == nullptr || numSamples <= 0)
        return;

    for (int ch = 0; ch < juce::jmin (numChannels, 2); ++ch)
    {
        const auto* samples = channels[ch];

        if (samples == nullptr)
            continue;

        auto& line = delayLines[(size_t) ch];

        // The line's delay stays: every modulated sample sets its own.
        for (int i = 0; i < numSamples; ++i)
        {
            const auto x = (float) samples[i];
            line.write (std::isfinite (x) ? x : 0.0f);
        }
    }
}

void WowModulator::feed (const float* const* channels, int numSamples, int numChannels) noexcept
{
    feedChannels (channels, numSamples, numChannels);
}

void WowModulator::feed (const double* const* channels, int numSamples, int numChannels) noexcept
{
    feedChannels (channels, numSamples, numChannels);
}

void WowModulator::process (float* const* channels, int numSamples, int numChannels, float depth) noexcept
{
    processChannels (channels, numSamples, numChannels, depth);
}

void WowModulator::process (double* const* channels, int numSamples, int numChannels, float depth) noexcept
{
    processChannels (channels, numSamples, numChannels, depth);
}
