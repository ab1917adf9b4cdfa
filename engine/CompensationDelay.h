#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <type_traits>

// A pair of one object for 32-bit and one for 64-bit processing; the engine's sample-type templates
// pick their half with get<SampleType>().
template <typename Single, typename Double>
struct PrecisionTwins
{
    PrecisionTwins() = default;

    template <typename... Args>
    explicit PrecisionTwins (const Args&... args) : f32 (args...), f64 (args...) {}

    template <typename SampleType>
    auto& get() noexcept
    {
        static_assert (std::is_same_v<SampleType, float> || std::is_same_v<SampleType, double>);

        if constexpr (std::is_same_v<SampleType, float>)
            return f32;
        else
            return f64;
    }

    template <typename SampleType>
    const auto& get() const noexcept
    {
        return const_cast<PrecisionTwins*> (this)->template get<SampleType>();
    }

    Single f32;
    Double f64;
};

// A whole-sample latency-compensation delay. Every delay here is an integer, so the line needs no
// interpolation; a delay beyond the capacity is clamped (paths then misalign, but nothing is written
// out of bounds).
template <typename SampleType>
class CompensationDelay
{
public:
    explicit CompensationDelay (int capacity) : line (capacity) {}

    // Sizes the per-channel state; clears the contents.
    void prepare (double sampleRate, int maximumBlockSize, int numChannels)
    {
        line.prepare ({ sampleRate, (juce::uint32) juce::jmax (1, maximumBlockSize),
                        (juce::uint32) juce::jmax (1, numChannels) });
        line.setDelay ((SampleType) delay);
        channels = juce::jmax (1, numChannels);
    }

    // Grows the capacity (never shrinks it); growing clears the contents.
    void ensureCapacity (int capacity)
    {
        if (capacity > getCapacity())
        {
            line.setMaximumDelayInSamples (capacity);
            setDelay (delay);
        }
    }

    int getCapacity() const noexcept { return line.getMaximumDelayInSamples(); }
    int getDelay() const noexcept { return delay; }
    int getNumChannels() const noexcept { return channels; }

    void setDelay (int samples) noexcept
    {
        delay = juce::jlimit (0, getCapacity(), samples);
        line.setDelay ((SampleType) delay);
    }

    SampleType process (int channel, SampleType input) noexcept
    {
        line.pushSample (channel, input);
        return line.popSample (channel);
    }

    void processInPlace (SampleType* samples, int channel, int numSamples) noexcept
    {
        for (int i = 0; i < numSamples; ++i)
            samples[i] = process (channel, samples[i]);
    }

    void reset() noexcept { line.reset(); }

private:
    juce::dsp::DelayLine<SampleType, juce::dsp::DelayLineInterpolationTypes::None> line;
    int delay = 0;
    int channels = 0;
};

using CompensationDelayPair = PrecisionTwins<CompensationDelay<float>, CompensationDelay<double>>;

// A short fixed-capacity delay of whole samples kept in double, used for the alignment registers inside
// the oversampled section. Its output is the input of `length` calls earlier; length 0 passes through.
template <int capacity>
class AlignmentRegister
{
public:
    double process (double input, int length) noexcept
    {
        if (length <= 0)
            return input;

        length = juce::jmin (length, capacity);

        if (position >= length)
            position = 0;

        const double output = values[(size_t) position];
        values[(size_t) position] = input;
        position = position + 1 < length ? position + 1 : 0;
        return output;
    }

    void clear() noexcept
    {
        values.fill (0.0);
        position = 0;
    }

private:
    std::array<double, (size_t) capacity> values {};
    int position = 0;
};
