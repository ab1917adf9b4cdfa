#pragma once

#include "processor/AmalgoraProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// What the whole-processor benchmarks share: parameter writes by plain value, the instruction-set build a
// run forces, and a prepared stereo processor.
namespace ProcessorBench
{
// "modelMode" choice indices in the order the parameter lists them.
enum ModelModeIndex
{
    standard = 0,
    hybrid,
    professional,
    professionalPlus,
    extreme,
    hybridPlus,
    hybridMinus,
    numModelModes
};

const char* modelModeName (int index) noexcept;

void setPlainParameter (AmalgoraProcessor& processor, const juce::String& id, float plainValue);

// 0 baseline, 1 AVX2, 2 AVX-512. Overrides the flags the processor's constructor wrote, so call it after
// construction. False when this processor lacks the build's instructions: the benchmark must be skipped.
bool forceEngineBuild (int build) noexcept;
const char* engineBuildName (int build) noexcept;

// Stereo in and out at the given rate and block size, single precision unless asked otherwise.
void prepareStereo (AmalgoraProcessor& processor, double sampleRate, int blockSize, bool doublePrecision = false);

// A deterministic music-like stereo block source (bass, chord partials and a decaying click per beat), so
// every run sees the same material.
void fillMusicLike (juce::AudioBuffer<float>& buffer, juce::int64 startSample, double sampleRate, float peak);

// Music-like material of a few seconds (fillMusicLike), handed out block by block in a loop.
class MusicLoop
{
public:
    MusicLoop (double sampleRate, double seconds, float peak);

    // Fills the whole buffer with the next samples.
    void next (juce::AudioBuffer<float>& buffer);

private:
    juce::AudioBuffer<float> source;
    int position = 0;
};

// A playing transport whose position the benchmark moves: advance() after every block, or set a jump.
struct ScriptedPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override;
    void advance (int numSamples) noexcept { timeInSamples += numSamples; }

    juce::int64 timeInSamples = 0;
};

// Wall time of one processBlock call in seconds: the FiLMHybrid modes finish a block only when the worker
// thread has done the second channel.
double timedBlockSeconds (AmalgoraProcessor& processor, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);

// The median; the values are reordered.
double median (std::vector<double>& values);
} // namespace ProcessorBench
