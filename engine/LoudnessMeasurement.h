#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "engine/EngineHost.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

// The two switch-started, one-shot level measurements of the base-rate block.
//
// "Compensate Gain" measures the untrimmed input for three seconds and sets "inputTrim" so that the input
// sits at the reference level (sine-referenced RMS), then switches itself off and "Loudness Match" on.
// "Loudness Match" compares the weighted loudness of the untrimmed input and of the finished output over
// three seconds and moves "outputTrim" by the difference, then switches itself off. A window begins with
// the first block above silence, and one that ends without a usable level starts over, so a switch turned on
// before the music waits for it.
//
// The hooks run on the audio thread and neither allocate nor lock. A finished measurement hands its result
// back to the caller, which posts it to the message thread with postCompensateGainResult or
// postLoudnessMatchResult; the parameters are written there, through the host-notifying setter.
class LoudnessMeasurement
{
public:
    enum Phase : std::int32_t
    {
        idle = 0,
        measuring = 1,
        finished = 2
    };

    static constexpr double windowSeconds = 3.0;
    static constexpr double silenceThreshold = 1.0e-20; // mean square per sample
    static constexpr float referenceLevelDb = -18.0f;   // refLevel 1, the default
    static constexpr float alternativeReferenceLevelDb = -20.0f;
    static constexpr float trimLimitDb = 24.0f;

    LoudnessMeasurement();

    // Designs the weighting at the base rate and idles both measurements, cancelling any in progress.
    // A rate that is not positive and finite changes nothing.
    void prepare (double sampleRate);

    // Starts a measurement whose switch is on while it is idle; a switch that is off returns its
    // measurement to idle, cancelling one in progress.
    void updatePhases (bool loudnessMatchOn, bool compensateGainOn) noexcept;

    // Input hook, on the untrimmed input, compensate gain first. Returns the input-trim value (dB) when the
    // compensate-gain window ends with a usable level; refLevel 0 picks -20 dBFS, else -18 dBFS.
    // The sum of squares keeps one partial sum per lane of a vector of vectorBytes (the caller's build).
    template <typename SampleType>
    std::optional<float> measureCompensateGain (const SampleType* const* channels, int numChannels, int numSamples,
                                                int refLevel, int vectorBytes = 16) noexcept;

    template <typename SampleType>
    void measureLoudnessInput (const SampleType* const* channels, int numChannels, int numSamples) noexcept;

    // Output hook, on the finished output. Returns the loudness difference (dB, input minus output) when the
    // window ends and both sides were above silence.
    template <typename SampleType>
    std::optional<float> measureLoudnessOutput (const SampleType* const* channels, int numChannels,
                                                int numSamples) noexcept;

    // Message-thread bodies of the posted results. A parameter the tree lacks is skipped.
    static void applyCompensateGainResult (juce::AudioProcessorValueTreeState& parameters, float value);
    static void applyLoudnessMatchResult (juce::AudioProcessorValueTreeState& parameters, float difference);

    // Post the bodies above through the host, on whose parameters they run (not at all once it is gone).
    static void postCompensateGainResult (EngineHost& host, float value);
    static void postLoudnessMatchResult (EngineHost& host, float difference);

    // Read by the window to show the measurement's progress.
    std::atomic<std::int32_t> loudnessPhase { idle };
    std::int32_t loudnessSamplesLeft = 0;
    double loudnessInputEnergy = 0.0;
    double loudnessOutputEnergy = 0.0;
    std::int32_t loudnessSampleCount = 0;
    std::atomic<float> loudnessDifference { 0.0f };

    // Two-stage weighting per channel: a +4 dB high shelf at 1500 Hz, then a high-pass at 60 Hz.
    using WeightingFilters = std::array<juce::dsp::IIR::Filter<double>, 2>;
    WeightingFilters loudnessInputShelf, loudnessInputHighPass, loudnessOutputShelf, loudnessOutputHighPass;

    std::int32_t compensatePhase = idle;
    std::int32_t compensateSamplesLeft = 0;
    double compensatePowerSum = 0.0;
    std::int32_t compensateBlockCount = 0;

private:
    void designWeighting (double rate);
    void resetWeighting() noexcept;
    void startLoudnessWindow() noexcept;
    void startCompensateWindow() noexcept;
    std::int32_t windowSamples() const noexcept;

    double sampleRate = 44100.0;

    JUCE_DECLARE_NON_COPYABLE (LoudnessMeasurement)
};
