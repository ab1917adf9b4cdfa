#include "engine/HalfBandOversampler.h"

#include <algorithm>

namespace
{
template <typename SampleType>
std::vector<SampleType> design (float transitionWidth, float stopbandDb)
{
    const auto taps = juce::dsp::FilterDesign<SampleType>::designFIRLowpassHalfBandEquirippleMethod (
        (SampleType) transitionWidth, (SampleType) stopbandDb);
    const auto* raw = taps->getRawCoefficients();
    return { raw, raw + taps->getFilterOrder() + 1 };
}

// sums[i] = sum over the even taps k below the middle, in rising k, of (h[i + k/2] + h[middle + i - k/2])
// times tap k, started from zero: each output's sum in the order of JUCE's per-sample convolution.
template <typename SampleType>
void sumSymmetricTaps (const std::vector<SampleType>& taps, const SampleType* h, SampleType* sums, int numSamples) noexcept
{
    const int middle = ((int) taps.size() - 1) / 2;
    std::fill (sums, sums + numSamples, SampleType (0));

    for (int k = 0; k < middle; k += 2)
    {
        const SampleType tap = taps[(size_t) k];
        const SampleType* older = h + k / 2;
        const SampleType* newer = h + middle - k / 2;

        for (int i = 0; i < numSamples; ++i)
            sums[i] += (older[i] + newer[i]) * tap;
    }
}

// Keeps the last `kept` values before `end` at the start of the history.
template <typename SampleType>
void keepTail (std::vector<SampleType>& history, int end, int kept) noexcept
{
    std::copy (history.begin() + end, history.begin() + end + kept, history.begin());
}
} // namespace

template <typename SampleType>
HalfBandOversampler<SampleType>::HalfBandOversampler (int numChannels, int order)
    : channels (juce::jlimit (1, 2, numChannels))
{
    size_t factor = 1;

    for (int n = 0; n < order; ++n)
    {
        Stage stage;
        stage.upTaps = design<SampleType> (0.10f * (n == 0 ? 0.5f : 1.0f), -90.0f + 10.0f * (float) n);
        stage.downTaps = design<SampleType> (0.12f * (n == 0 ? 0.5f : 1.0f), -75.0f + 10.0f * (float) n);

        // Odd tap counts keep every input on the taps that are not zero.
        jassert (stage.upTaps.size() % 2 == 1 && stage.downTaps.size() % 2 == 1);

        factor *= 2;
        const auto stageLatency = static_cast<SampleType> (stage.upTaps.size() - 1 + stage.downTaps.size() - 1) * 0.5f;
        latency += stageLatency / static_cast<SampleType> (factor);
        stages.push_back (std::move (stage));
    }

    // Stage n down-samples from 2^(n + 1) times the base rate: its half of the delay counts that many
    // times fewer samples than the top rate's.
    for (size_t n = 0; n < stages.size(); ++n)
        downsamplingLatency += ((int) stages[n].downTaps.size() - 1) / 2 * (1 << (order - 1 - (int) n));
}

template <typename SampleType>
void HalfBandOversampler<SampleType>::initProcessing (int maximumBlockSize)
{
    maximumBlock = juce::jmax (1, maximumBlockSize);
    passThrough.setSize (channels, maximumBlock);
    int inputs = maximumBlock;

    for (auto& stage : stages)
    {
        const int upMiddle = ((int) stage.upTaps.size() - 1) / 2;
        const int downMiddle = ((int) stage.downTaps.size() - 1) / 2;
        stage.buffer.setSize (channels, 2 * inputs);
        stage.sums.assign ((size_t) inputs, SampleType (0));

        for (int ch = 0; ch < channels; ++ch)
        {
            stage.upHistory[(size_t) ch].assign ((size_t) (upMiddle + inputs), SampleType (0));
            stage.downEvenHistory[(size_t) ch].assign ((size_t) (downMiddle + inputs), SampleType (0));
            stage.downOddHistory[(size_t) ch].assign ((size_t) (downMiddle / 2 + 1 + inputs), SampleType (0));
        }

        inputs *= 2;
    }

    reset();
}

template <typename SampleType>
void HalfBandOversampler<SampleType>::reset() noexcept
{
    passThrough.clear();

    for (auto& stage : stages)
    {
        stage.buffer.clear();

        for (auto* histories : { &stage.upHistory, &stage.downEvenHistory, &stage.downOddHistory })
            for (auto& history : *histories)
                std::fill (history.begin(), history.end(), SampleType (0));
    }
}

template <typename SampleType>
void HalfBandOversampler<SampleType>::upsample (Stage& stage, int channel, const SampleType* input, int numSamples) noexcept
{
    const auto& taps = stage.upTaps;
    const int middle = ((int) taps.size() - 1) / 2;
    auto& history = stage.upHistory[(size_t) channel];
    SampleType* h = history.data();
    SampleType* sums = stage.sums.data();
    SampleType* out = stage.buffer.getWritePointer (channel);

    for (int i = 0; i < numSamples; ++i)
        h[middle + i] = 2 * input[i];

    sumSymmetricTaps (taps, h, sums, numSamples);

    // The odd outputs take the single middle tap; the state slot it reads holds inputs only when the
    // distance to the newest one is even, and stays zero otherwise.
    const SampleType middleTap = taps[(size_t) middle];
    const bool middleSeesInputs = (middle - 1) % 2 == 0;
    const SampleType* middleInputs = h + middle - (middle - 1) / 2;

    for (int i = 0; i < numSamples; ++i)
    {
        out[2 * i] = sums[i];
        out[2 * i + 1] = (middleSeesInputs ? middleInputs[i] : SampleType (0)) * middleTap;
    }

    keepTail (history, numSamples, middle);
}

template <typename SampleType>
void HalfBandOversampler<SampleType>::downsample (Stage& stage, int channel, const SampleType* input, SampleType* output,
                                                  int numSamples) noexcept
{
    const auto& taps = stage.downTaps;
    const int middle = ((int) taps.size() - 1) / 2;
    const int oddDelay = middle / 2 + 1;
    auto& even = stage.downEvenHistory[(size_t) channel];
    auto& odd = stage.downOddHistory[(size_t) channel];
    SampleType* sums = stage.sums.data();

    for (int i = 0; i < numSamples; ++i)
    {
        even[(size_t) (middle + i)] = input[2 * i];
        odd[(size_t) (oddDelay + i)] = input[2 * i + 1];
    }

    sumSymmetricTaps (taps, even.data(), sums, numSamples);

    // The odd inputs reach the middle tap through a delay of oddDelay samples; that term comes last.
    const SampleType middleTap = taps[(size_t) middle];
    const SampleType* delayedOdd = odd.data();

    for (int i = 0; i < numSamples; ++i)
        output[i] = sums[i] + delayedOdd[i] * middleTap;

    keepTail (even, numSamples, middle);
    keepTail (odd, numSamples, oddDelay);
}

// As in JUCE, the first stage takes the block's channels and every later stage all of its own (a channel
// the block lacks keeps running on what its buffer holds), and the oversampled block has them all.
template <typename SampleType>
juce::dsp::AudioBlock<SampleType> HalfBandOversampler<SampleType>::processSamplesUp (
    const juce::dsp::AudioBlock<const SampleType>& input) noexcept
{
    const int blockChannels = juce::jmin (channels, (int) input.getNumChannels());
    int n = (int) input.getNumSamples();
    jassert (n <= maximumBlock);

    if (stages.empty())
    {
        for (int ch = 0; ch < blockChannels; ++ch)
            passThrough.copyFrom (ch, 0, input.getChannelPointer ((size_t) ch), n);

        return juce::dsp::AudioBlock<SampleType> (passThrough).getSubBlock (0, (size_t) n);
    }

    for (size_t s = 0; s < stages.size(); ++s)
    {
        for (int ch = 0; ch < (s == 0 ? blockChannels : channels); ++ch)
            upsample (stages[s], ch,
                      s == 0 ? input.getChannelPointer ((size_t) ch) : stages[s - 1].buffer.getReadPointer (ch), n);

        n *= 2;
    }

    return juce::dsp::AudioBlock<SampleType> (stages.back().buffer).getSubBlock (0, (size_t) n);
}

template <typename SampleType>
void HalfBandOversampler<SampleType>::processSamplesDown (juce::dsp::AudioBlock<SampleType>& output) noexcept
{
    const int blockChannels = juce::jmin (channels, (int) output.getNumChannels());
    const int n = (int) output.getNumSamples();

    if (stages.empty())
    {
        for (int ch = 0; ch < blockChannels; ++ch)
            juce::FloatVectorOperations::copy (output.getChannelPointer ((size_t) ch), passThrough.getReadPointer (ch), n);

        return;
    }

    for (size_t s = stages.size(); s-- > 0;)
    {
        const int outputs = n << (int) s;

        for (int ch = 0; ch < (s == 0 ? blockChannels : channels); ++ch)
            downsample (stages[s], ch, stages[s].buffer.getReadPointer (ch),
                        s == 0 ? output.getChannelPointer ((size_t) ch) : stages[s - 1].buffer.getWritePointer (ch),
                        outputs);
    }
}

template class HalfBandOversampler<float>;
template class HalfBandOversampler<double>;
