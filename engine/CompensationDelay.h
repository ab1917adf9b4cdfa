#pragma once

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <type_traits>
#include <vector>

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
// out of bounds). It gives what juce::dsp::DelayLine without interpolation gives for one push and one pop
// per sample (its capacity too, at least 3), inline instead of two calls per sample.
template <typename SampleType>
class CompensationDelay
{
public:
    explicit CompensationDelay (int capacity) : size (juce::jmax (4, capacity + 1)) {}

    // Sizes the per-channel state; clears the contents.
    void prepare (double sampleRate, int maximumBlockSize, int numChannels)
    {
        juce::ignoreUnused (sampleRate, maximumBlockSize);
        channels = juce::jmax (1, numChannels);
        allocate();
    }

    // Grows the capacity (never shrinks it); growing clears the contents.
    void ensureCapacity (int capacity)
    {
        if (capacity > getCapacity())
        {
            size = capacity + 1;
            allocate();
            setDelay (delay);
        }
    }

    int getCapacity() const noexcept { return size - 1; }
    int getDelay() const noexcept { return delay; }
    int getNumChannels() const noexcept { return channels; }

    void setDelay (int samples) noexcept { delay = juce::jlimit (0, getCapacity(), samples); }

    SampleType process (int channel, SampleType input) noexcept
    {
        SampleType* line = lines.data() + (size_t) channel * (size_t) size;
        int& position = positions[(size_t) channel];
        line[position] = input;
        const int read = position + delay;
        const SampleType output = line[read < size ? read : read - size];
        position = position > 0 ? position - 1 : size - 1;
        return output;
    }

    void processInPlace (SampleType* samples, int channel, int numSamples) noexcept
    {
        for (int i = 0; i < numSamples; ++i)
            samples[i] = process (channel, samples[i]);
    }

    void reset() noexcept
    {
        std::fill (lines.begin(), lines.end(), SampleType (0));
        std::fill (positions.begin(), positions.end(), 0);
    }

private:
    void allocate()
    {
        lines.assign ((size_t) channels * (size_t) size, SampleType (0));
        positions.assign ((size_t) channels, 0);
    }

    // Each channel's line holds the newest sample at its position and older ones above it, wrapping.
    std::vector<SampleType> lines;
    std::vector<int> positions;
    int size;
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
