#pragma once

#include <gtest/gtest.h>

#include "processor/AmalgoraProcessor.h"
#include "support/ProcessorParameters.h"
#include "support/Signals.h"

#include <cmath>
#include <vector>

// Drives one processor the way a host does: set parameters, prepare, then feed a signal in blocks and
// collect what comes out.
namespace EngineTest
{
using TestSupport::setParameter;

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

using TestSupport::amplitudeAt;
using TestSupport::peakIndex;
using TestSupport::silence;
using TestSupport::sine;
using TestSupport::toDecibels;
} // namespace EngineTest
