#pragma once

#include "engine/BlockSnapshot.h"
#include "engine/EngineBuildNamespace.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

class EngineState;

namespace AmalgoraEngine::AMALGORA_ENGINE_BUILD
{
// The signal half of a base-rate block up to the mix: trims and polarity, input meters, dry capture,
// filter designs, the oversampled chain or the idle gain path, the low-pass, the safety clamp and the
// delta monitor or dry/wet mix. numChannels is the number of channels processed (1 or 2).
template <typename SampleType>
void processBaseRateSignal (EngineState& state, juce::AudioBuffer<SampleType>& buffer, int numChannels,
                            const BlockSnapshot& snapshot);

// Output RMS and peaks of the block's final output.
template <typename SampleType>
void measureOutput (EngineState& state, const juce::AudioBuffer<SampleType>& buffer, int numChannels);

// Raises each channel's running peak (channel 0 into the first entry, later channels into the second)
// to the block's largest magnitude.
template <typename SampleType>
void measureChannelPeaks (const juce::AudioBuffer<SampleType>& buffer, int numChannels,
                          std::array<float, 2>& peaks) noexcept;
} // namespace AmalgoraEngine::AMALGORA_ENGINE_BUILD
