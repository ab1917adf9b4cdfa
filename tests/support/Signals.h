#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <vector>

// Test signals, one vector per channel, and the measurements the tests make of them.
namespace TestSupport
{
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
} // namespace TestSupport
