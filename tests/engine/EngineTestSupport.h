#pragma once

#include <gtest/gtest.h>

#include "processor/AmalgoraProcessor.h"

#include <cmath>
#include <vector>

// Drives one processor the way a host does: set parameters, prepare, then feed a signal in blocks and
// collect what comes out.
namespace EngineTest
{
inline void setParameter (AmalgoraProcessor& processor, const juce::String& id, float plainValue)
{
    auto* parameter = processor.parameters.getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

// A configuration whose processing is linear below the clipper's knee: no filters, no tone stages (and so
// no hysteresis and no delay modulation). The clipper stays as it is.
inline void makeLinear (AmalgoraProcessor& processor)
{
    setParameter (processor, "lpfBypass", 1.0f);
    setParameter (processor, "hpfBypass", 1.0f);
    setParameter (processor, "tubeBypass", 1.0f);
    setParameter (processor, "transBypass", 1.0f);
}

inline void prepare (AmalgoraProcessor& processor, double sampleRate, int blockSize)
{
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
}

// Runs `input` (one vector per channel) through the processor in blocks of the given size.
template <typename SampleType>
std::vector<std::vector<SampleType>> run (AmalgoraProcessor& processor, const std::vector<std::vector<SampleType>>& input,
                                          int blockSize)
{
    const int numChannels = (int) input.size();
    const int numSamples = (int) input[0].size();
    std::vector<std::vector<SampleType>> output (input);
    juce::MidiBuffer midi;

    for (int start = 0; start < numSamples; start += blockSize)
    {
        const int length = juce::jmin (blockSize, numSamples - start);
        std::vector<SampleType*> pointers;

        for (auto& channel : output)
            pointers.push_back (channel.data() + start);

        juce::AudioBuffer<SampleType> buffer (pointers.data(), numChannels, length);
        processor.processBlock (buffer, midi);
    }

    return output;
}

template <typename SampleType = float>
std::vector<std::vector<SampleType>> silence (int numChannels, int numSamples)
{
    return std::vector<std::vector<SampleType>> ((size_t) numChannels, std::vector<SampleType> ((size_t) numSamples));
}

template <typename SampleType = float>
std::vector<std::vector<SampleType>> sine (int numChannels, int numSamples, double frequency, double sampleRate,
                                           double amplitude = 1.0)
{
    auto signal = silence<SampleType> (numChannels, numSamples);

    for (auto& channel : signal)
        for (int i = 0; i < numSamples; ++i)
            channel[(size_t) i] = (SampleType) (amplitude * std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate));

    return signal;
}

// Amplitude of the component at `frequency` over [start, end), by correlation with a sine and a cosine.
template <typename SampleType>
double amplitudeAt (const std::vector<SampleType>& signal, int start, int end, double frequency, double sampleRate)
{
    double s = 0.0, c = 0.0;

    for (int i = start; i < end; ++i)
    {
        const double phase = juce::MathConstants<double>::twoPi * frequency * i / sampleRate;
        s += (double) signal[(size_t) i] * std::sin (phase);
        c += (double) signal[(size_t) i] * std::cos (phase);
    }

    return 2.0 * std::sqrt (s * s + c * c) / (double) (end - start);
}

inline double toDecibels (double ratio)
{
    return 20.0 * std::log10 (juce::jmax (ratio, 1.0e-30));
}

// Index of the largest magnitude in a signal.
template <typename SampleType>
int peakIndex (const std::vector<SampleType>& signal)
{
    int best = 0;

    for (int i = 1; i < (int) signal.size(); ++i)
        if (std::abs (signal[(size_t) i]) > std::abs (signal[(size_t) best]))
            best = i;

    return best;
}
} // namespace EngineTest
