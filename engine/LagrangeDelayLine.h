#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <vector>

// A single-channel float delay line read at a fractional delay through third-order Lagrange
// interpolation, with one write and one read per sample. It gives what juce::dsp::DelayLine<float,
// Lagrange3rd> gives for a pushSample followed by a popSample with a delay (the same capacity, limits and
// arithmetic in the same order), inline instead of two calls per sample.
class LagrangeDelayLine
{
public:
    // Sizes the line for delays up to maximumDelay (at least 3) and clears it. Allocates.
    void setMaximumDelay (int maximumDelay)
    {
        size = juce::jmax (4, maximumDelay + 1);
        samples.assign ((size_t) size, 0.0f);
        position = 0;
    }

    int getMaximumDelay() const noexcept { return size - 1; }

    // Clears the contents; the last delay stays, as in JUCE's line.
    void reset() noexcept
    {
        std::fill (samples.begin(), samples.end(), 0.0f);
        position = 0;
    }

    // Writes input and returns the line read at delay samples (limited to 0 to the maximum delay; one
    // below zero or not a number keeps the last delay).
    float process (float input, float delay) noexcept
    {
        samples[(size_t) position] = input;

        if (delay >= 0.0f)
            setDelay (delay);

        // Four neighbours from the newest sample at position plus delayInt on; older samples lie above.
        int index1 = position + delayInt;
        int index2 = index1 + 1;
        int index3 = index2 + 1;
        int index4 = index3 + 1;

        if (index4 >= size)
        {
            index1 %= size;
            index2 %= size;
            index3 %= size;
            index4 %= size;
        }

        const float value1 = samples[(size_t) index1];
        const float value2 = samples[(size_t) index2];
        const float value3 = samples[(size_t) index3];
        const float value4 = samples[(size_t) index4];

        const float d1 = delayFrac - 1.0f;
        const float d2 = delayFrac - 2.0f;
        const float d3 = delayFrac - 3.0f;

        const float c1 = -d1 * d2 * d3 / 6.0f;
        const float c2 = d2 * d3 * 0.5f;
        const float c3 = -d1 * d3 * 0.5f;
        const float c4 = d1 * d2 / 6.0f;

        advance();
        return value1 * c1 + delayFrac * (value2 * c2 + value3 * c3 + value4 * c4);
    }

    // Writes input and moves on as process does, without reading.
    void write (float input) noexcept
    {
        samples[(size_t) position] = input;
        advance();
    }

private:
    void setDelay (float delay) noexcept
    {
        const float limited = juce::jlimit (0.0f, (float) getMaximumDelay(), delay);
        delayInt = (int) std::floor (limited);
        delayFrac = limited - (float) delayInt;

        // The interpolation spans the samples from one before the delay to two after it.
        if (delayInt >= 1)
        {
            delayFrac++;
            delayInt--;
        }
    }

    void advance() noexcept { position = (position + size - 1) % size; }

    std::vector<float> samples = std::vector<float> (4, 0.0f);
    int size = 4;
    int position = 0;
    int delayInt = 0;
    float delayFrac = 0.0f;
};
