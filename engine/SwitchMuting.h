#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

class EngineState;

// Click-free switching. A regular switch fades the last output value to zero, stays silent and fades the
// processed signal back in; the dry style crossfades to the captured dry signal instead of silence.
namespace SwitchMuting
{
// Regular style: one hold-fade block, three silent blocks, one fade-in block (each fade and the silence
// lasting a minimum number of samples, so tiny host blocks cannot shorten them).
void startRegular (EngineState& state) noexcept;

// Dry style after preparation: the dry signal for 10 ms, then a 10 ms crossfade back to the processed
// signal. Both are counted in samples, so the host's block sizes do not change what the start plays.
void startDryAfterPreparation (EngineState& state, double sampleRate) noexcept;

// The same styles for a model change, keeping a longer muting that already runs: regular, or the dry
// style's start with the dry part extended by extraDrySamples.
void startRegularKeepingLonger (EngineState& state) noexcept;
void startDryKeepingLonger (EngineState& state, int extraDrySamples) noexcept;

// A switch is counting down or the dry style's start is still playing.
bool isRunning (const EngineState& state) noexcept;

// Applies the running switch to the block's output y (in place); dry is the captured, latency-aligned
// dry signal without output gain.
template <typename SampleType>
void apply (EngineState& state, juce::AudioBuffer<SampleType>& output,
            const juce::AudioBuffer<SampleType>& dry, int numChannels, bool deltaMonitor) noexcept;

// Main bypass, no edge jumping. The block that engages it fades each channel's last played value to zero
// (the block's own signal is discarded) and the bypassed signal fades in once that fade has ended. The
// block that releases it fades the bypassed signal playing now to zero and starts the regular switch,
// whose hold-fade then starts from silence.
template <typename SampleType>
void engageBypass (EngineState& state, juce::AudioBuffer<SampleType>& output, int numChannels) noexcept;
template <typename SampleType>
void fadeInBypassed (EngineState& state, juce::AudioBuffer<SampleType>& output, int numChannels) noexcept;
template <typename SampleType>
void releaseBypass (EngineState& state, juce::AudioBuffer<SampleType>& output, int numChannels) noexcept;

// An oversampling order change: its block fades the last played value to zero, then the regular switch.
template <typename SampleType>
void startOrderChange (EngineState& state, juce::AudioBuffer<SampleType>& output, int numChannels) noexcept;

// Keeps each channel's last finite output sample as the value a later hold-fade starts from.
template <typename SampleType>
void storeHoldSamples (EngineState& state, const juce::AudioBuffer<SampleType>& output,
                       int numChannels) noexcept;
} // namespace SwitchMuting
