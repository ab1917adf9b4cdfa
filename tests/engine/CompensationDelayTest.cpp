#include <gtest/gtest.h>

#include "engine/CompensationDelay.h"

namespace
{
struct DelayCase
{
    const char* name;
    int capacity;
    int delays[3];  // set in turn at the start, a third and two thirds of the way; beyond the capacity clamps
    int grownCapacity;  // grown to halfway through (0: not grown)
};

const DelayCase delayCases[] = {
    { "whole delays", 64, { 5, 17, 0 }, 0 },
    { "the smallest line", 0, { 0, 3, 1 }, 0 },
    { "delays beyond the capacity", 8, { 20, 8, 9 }, 0 },
    { "a line grown halfway", 16, { 7, 30, 16 }, 40 },
};
} // namespace

// The inline line gives what JUCE's delay line without interpolation gives for one push and one pop per
// sample, per channel, across delay changes, clamping and growth.
TEST (CompensationDelay, GivesWhatJucesDelayLineGives)
{
    constexpr int length = 300;

    for (const auto& c : delayCases)
    {
        SCOPED_TRACE (c.name);
        juce::dsp::DelayLine<double, juce::dsp::DelayLineInterpolationTypes::None> reference (c.capacity);
        reference.prepare ({ 48000.0, 64, 2 });
        CompensationDelay<double> line (c.capacity);
        line.prepare (48000.0, 64, 2);
        EXPECT_EQ (line.getCapacity(), reference.getMaximumDelayInSamples());

        int mismatches = 0;

        for (int i = 0; i < length; ++i)
        {
            if (i % (length / 3) == 0)
            {
                const int delay = c.delays[i / (length / 3)];
                reference.setDelay ((double) juce::jmin (delay, reference.getMaximumDelayInSamples()));
                line.setDelay (delay);
            }

            if (i == length / 2 && c.grownCapacity > 0)
            {
                reference.setMaximumDelayInSamples (c.grownCapacity);
                reference.setDelay ((double) line.getDelay());
                line.ensureCapacity (c.grownCapacity);
                EXPECT_EQ (line.getCapacity(), reference.getMaximumDelayInSamples());
            }

            for (int ch = 0; ch < 2; ++ch)
            {
                const double x = (double) (1000 * ch + i + 1);
                reference.pushSample (ch, x);
                const double expected = reference.popSample (ch);
                mismatches += line.process (ch, x) == expected ? 0 : 1;
            }
        }

        EXPECT_EQ (mismatches, 0);
    }
}
