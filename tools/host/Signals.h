#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace AmalgoraHost
{
// A generated test signal, written on the command line as
//   sine:<Hz>[:<dBFS>]   sweep:<start Hz>:<end Hz>[:<dBFS>]   noise[:<dBFS>[:<seed>]]
//   impulse[:<dBFS>]     silence   drums[:<dBFS>]   chord[:<dBFS>]
// The level defaults to -18 dBFS (peak for sine, sweep, impulse, drums and chord; RMS of the uniform noise is
// lower). drums is a kick, snare and hi-hat pattern at 120 BPM and chord a sustained A major chord with a slow
// attack and release: fixed listening material, the same on every run.
struct SignalShape
{
    enum class Kind
    {
        sine,
        sweep,
        noise,
        impulse,
        silence,
        drums,
        chord
    };

    Kind kind = Kind::sine;
    double frequency = 1000.0;
    double endFrequency = 20000.0;
    double levelDb = -18.0;
    juce::int64 seed = 1;
};

juce::Result parseSignal (const juce::String& text, SignalShape& result);

// Every channel carries the same signal; the sweep is logarithmic over the whole length.
juce::AudioBuffer<double> generateSignal (const SignalShape& shape, int numChannels, int numSamples, double sampleRate);

juce::Result readAudioFile (const juce::File& file, juce::AudioBuffer<double>& result, double& sampleRate);

// Writes 32-bit float WAV; double samples are rounded to float.
juce::Result writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate);
juce::Result writeFloatWav (const juce::File& file, const juce::AudioBuffer<double>& audio, double sampleRate);
} // namespace AmalgoraHost
