#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

// Oversampling by 2^order in half-band equiripple FIR stages: the stage designs of JUCE's maximum-quality
// FIR oversampler, and every output sample computed with the operations of its stages in the same order,
// so the bits are its bits. JUCE shifts each stage's whole state once per sample and sums one output at a
// time; here each stage keeps a history of its inputs and sums a block's outputs side by side, one tap
// after the other, which the compiler vectorises.
template <typename SampleType>
class HalfBandOversampler
{
public:
    HalfBandOversampler (int numChannels, int order);

    // Sizes the buffers for blocks of up to maximumBlockSize samples at the base rate and clears the
    // states (allocates).
    void initProcessing (int maximumBlockSize);

    void reset() noexcept;

    // The delay of the whole up and down path in base-rate samples.
    SampleType getLatencyInSamples() const noexcept { return latency; }

    // The delay of the down path alone, in samples at the oversampled rate.
    int getDownsamplingLatency() const noexcept { return downsamplingLatency; }

    // Oversamples the block; the result holds every channel of the oversampler and stays valid until the
    // next call.
    juce::dsp::AudioBlock<SampleType> processSamplesUp (const juce::dsp::AudioBlock<const SampleType>& input) noexcept;

    // Brings the oversampled block (the one processSamplesUp gave, now processed) back into output.
    void processSamplesDown (juce::dsp::AudioBlock<SampleType>& output) noexcept;

private:
    // One 2x stage: taps (odd in number, every second one zero but the middle one) and, per channel, the
    // inputs the next block's first outputs still need, then that block's inputs.
    struct Stage
    {
        std::vector<SampleType> upTaps, downTaps;
        juce::AudioBuffer<SampleType> buffer;  // the stage's output at its rate
        std::array<std::vector<SampleType>, 2> upHistory, downEvenHistory, downOddHistory;
        std::vector<SampleType> sums;
    };

    void upsample (Stage& stage, int channel, const SampleType* input, int numSamples) noexcept;
    void downsample (Stage& stage, int channel, const SampleType* input, SampleType* output, int numSamples) noexcept;

    int channels = 0;
    int maximumBlock = 0;
    std::vector<Stage> stages;
    SampleType latency = 0;
    int downsamplingLatency = 0;
    juce::AudioBuffer<SampleType> passThrough;  // order 0 copies the block here and back, as JUCE does
};
