#pragma once

#include "engine/LagrangeDelayLine.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

// The "Amplitude LFO": a short delay per channel whose length wanders smoothly between one sample and one
// sample plus a small depth, giving the wet signal a slow random pitch wobble. A new random target every
// ~1.25 s is approached through a 1.5 Hz one-pole. The two channels draw from independent sequences, so
// left and right are decorrelated; the generators are seeded once, at construction, and never again.
class WowModulator
{
public:
    WowModulator();

    // Derives the per-rate constants and sizes the delay lines (the only allocation). Ignored for a rate
    // that is not a positive number.
    void prepare (double newSampleRate);

    // Clears the delay lines and the running positions; the random sequences continue where they were.
    void reset() noexcept;

    // Modulates up to two channels in place. `depth` runs from 0 to 1 (values outside are limited, and
    // one that is not a number means no swing).
    void process (float* const* channels, int numSamples, int numChannels, float depth) noexcept;

    // The double form runs the same modulation in single precision.
    void process (double* const* channels, int numSamples, int numChannels, float depth) noexcept;

    // Lets the lines hear up to two channels while the modulation rests (the channels stay as they are and
    // the positions do not move), so a later start reads the recent signal, not what the lines held when
    // the modulation last stopped.
    void feed (const float* const* channels, int numSamples, int numChannels) noexcept;
    void feed (const double* const* channels, int numSamples, int numChannels) noexcept;

    static constexpr int maximumDelaySamples = 128;
    static constexpr float silenceFloor = 1.0e-15f;

    double getSampleRate() const noexcept                 { return sampleRate; }
    float getMaxDepthSamples() const noexcept             { return maxDepthSamples; }
    int getTargetInterval() const noexcept                { return targetInterval; }
    float getSmoothingCoefficient() const noexcept        { return smoothingCoefficient; }
    float getTargetPosition (int channel) const noexcept  { return targetPosition[(size_t) channel]; }
    float getSmoothedPosition (int channel) const noexcept { return smoothedPosition[(size_t) channel]; }

private:
    template <typename SampleType>
    void processChannels (SampleType* const* channels, int numSamples, int numChannels, float depth) noexcept;

    template <typename SampleType>
    void feedChannels (const SampleType* const* channels, int numSamples, int numChannels) noexcept;

    float processSample (size_t channel, float x, float swing) noexcept;

    double sampleRate = 44100.0;
    std::array<LagrangeDelayLine, 2> delayLines;
    std::array<juce::Random, 2> randoms;
    std::array<float, 2> smoothedPosition {};
    std::array<float, 2> targetPosition {};
    std::array<std::int32_t, 2> samplesToNextTarget {};
    float smoothingCoefficient = 0.0f;
    std::int32_t targetInterval = 0;
    float maxDepthSamples = 0.0f;

    JUCE_DECLARE_NON_COPYABLE (WowModulator)
};
