/*
 * Feeds identical blocks to JUCE's FIR oversampler and to HalfBandOversampler and counts the
 * samples whose bits differ. Each block goes up and is compared, is bent in place in the
 * oversampled blocks, then goes down and is compared again. Filter state carries over from one
 * block to the next, so both sides must see the same calls in the same order, the reset included.
 */
#include <gtest/gtest.h>

#include "engine/HalfBandOversampler.h"

#include <cmath>
#include <cstring>
#include <random>

namespace
{
// Stricter than ==: +0 and -0 differ here, while a NaN equals another with the same bits.
template <typename SampleType>
bool sameBits (SampleType a, SampleType b)
{
    return std::memcmp (&a, &b, sizeof (SampleType)) == 0;
}

template <typename SampleType>
int countMismatches (const juce::dsp::AudioBlock<SampleType>& expected, const juce::dsp::AudioBlock<SampleType>& actual)
{
    // Checked first, because the loops below index both blocks by the expected block's size.
    if (expected.getNumChannels() != actual.getNumChannels() || expected.getNumSamples() != actual.getNumSamples())
        return -1;

    int mismatches = 0;

    for (size_t ch = 0; ch < expected.getNumChannels(); ++ch)
        for (size_t i = 0; i < expected.getNumSamples(); ++i)
            mismatches += sameBits (expected.getSample ((int) ch, (int) i), actual.getSample ((int) ch, (int) i)) ? 0 : 1;

    return mismatches;
}

// JUCE's maximum-quality FIR oversampler and ours, fed the same blocks of uneven lengths (with a reset
// between two of them); the oversampled block is bent by a curve before it goes down, as the chain does.
struct OversamplerCase
{
    // Channels the oversampler is built for, and channels each block has. The rate factor is 2 to
    // the order, so order 2 turns 37 samples into 148.
    int order, channels, blockChannels;
};

template <typename SampleType>
void compareWithJuce (const OversamplerCase& c)
{
    SCOPED_TRACE (testing::Message() << "order " << c.order << ", " << c.channels << " channels, blocks of "
                                     << c.blockChannels << ", " << (sizeof (SampleType) == 4 ? "float" : "double"));
    const int order = c.order, numChannels = c.blockChannels;
    constexpr int maximumBlock = 512;
    juce::dsp::Oversampling<SampleType> reference ((size_t) c.channels, (size_t) order,
                                                   juce::dsp::Oversampling<SampleType>::filterHalfBandFIREquiripple, true, false);
    reference.initProcessing (maximumBlock);
    HalfBandOversampler<SampleType> oversampler (c.channels, order);
    oversampler.initProcessing (maximumBlock);

    EXPECT_TRUE (sameBits (oversampler.getLatencyInSamples(), reference.getLatencyInSamples()));

    std::mt19937 random (11u + (unsigned) order);
    std::uniform_real_distribution<SampleType> noise (-1, 1);
    const int blockSizes[] = { 512, 1, 37, 512, 2, 255, 300, 512, 64 };
    int upMismatches = 0, downMismatches = 0, block = 0, phase = 0;

    for (const int n : blockSizes)
    {
        // The post-increment makes this true at the seventh block, the one of 300 samples, after
        // 1319 samples have gone through the filters.
        if (block++ == 6)
        {
            reference.reset();
            oversampler.reset();
        }

        juce::AudioBuffer<SampleType> input (numChannels, n);

        // The phase runs on through the channels as well as the blocks: in the first stereo block
        // channel 1 starts at phase 512, so the channels carry different material.
        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < n; ++i, ++phase)
                input.setSample (ch, i, (SampleType) (0.8 * std::sin (0.05 * phase + ch)) + (SampleType) 0.1 * noise (random));

        // Separate copies, because processSamplesDown writes its result back into the block it is
        // given.
        juce::AudioBuffer<SampleType> expectedOut (input), actualOut (input);
        juce::dsp::AudioBlock<SampleType> expectedBlock (expectedOut), actualBlock (actualOut);

        auto expectedUp = reference.processSamplesUp (expectedBlock);
        auto actualUp = oversampler.processSamplesUp (actualBlock);
        upMismatches += countMismatches (expectedUp, actualUp);

        // processSamplesDown is handed only the output block and takes the oversampled samples
        // from where they were left, so the curve has to be applied in place, and after the
        // comparison above.
        for (auto* up : { &expectedUp, &actualUp })
            for (size_t ch = 0; ch < up->getNumChannels(); ++ch)
                for (size_t i = 0; i < up->getNumSamples(); ++i)
                    up->setSample ((int) ch, (int) i, std::tanh ((SampleType) 3 * up->getSample ((int) ch, (int) i)));

        reference.processSamplesDown (expectedBlock);
        oversampler.processSamplesDown (actualBlock);
        downMismatches += countMismatches (expectedBlock, actualBlock);
    }

    EXPECT_EQ (upMismatches, 0);
    EXPECT_EQ (downMismatches, 0);
}
} // namespace

// Every order and sample type, mono, stereo and mono blocks through a stereo oversampler: both directions
// give JUCE's bits, in every channel of the oversampled block.
TEST (HalfBandOversampler, GivesTheBitsOfJucesFirOversampler)
{
    for (const auto& c : { OversamplerCase { 0, 2, 2 }, OversamplerCase { 0, 2, 1 }, OversamplerCase { 1, 1, 1 },
                           OversamplerCase { 1, 2, 2 }, OversamplerCase { 1, 2, 1 }, OversamplerCase { 2, 2, 2 },
                           OversamplerCase { 2, 2, 1 } })
    {
        compareWithJuce<float> (c);
        compareWithJuce<double> (c);
    }
}
