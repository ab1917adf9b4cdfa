#include <gtest/gtest.h>

#include "engine/LagrangeDelayLine.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

namespace
{
bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

struct LagrangeCase
{
    const char* name;
    int maximumDelay;
    std::function<float (int)> delayAt;  // the delay read with sample i
};

const float notANumber = std::numeric_limits<float>::quiet_NaN();

const LagrangeCase lagrangeCases[] = {
    { "a slow wobble", 128, [] (int i) { return 1.0f + 12.0f * (0.5f + 0.5f * std::sin (0.003f * (float) i)); } },
    { "whole and fractional steps up to the end", 128,
      [] (int i) { const float steps[] = { 0.0f, 0.5f, 1.0f, 1.25f, 2.0f, 2.999f, 64.5f, 127.9f, 128.0f }; return steps[(i / 7) % 9]; } },
    { "delays beyond the limits or not a number", 16,
      [] (int i) { const float steps[] = { 3.5f, -1.0f, 40.0f, notANumber, 0.25f, 16.0f }; return steps[(i / 5) % 6]; } },
    { "the smallest line", 2, [] (int i) { return 3.0f * (0.5f + 0.5f * std::sin (0.05f * (float) i)); } },
};
} // namespace

// The inline line gives the bits of JUCE's Lagrange delay line for a push and a pop per sample, across
// every delay range, the limits, a stretch that only writes (JUCE: pops at delay 1) and a reset.
TEST (LagrangeDelayLine, GivesTheBitsOfJucesLagrangeDelayLine)
{
    constexpr int length = 2000;
    std::mt19937 random (11);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    for (const auto& c : lagrangeCases)
    {
        SCOPED_TRACE (c.name);
        juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Lagrange3rd> reference;
        reference.prepare ({ 48000.0, 512, 1 });
        reference.setMaximumDelayInSamples (c.maximumDelay);
        LagrangeDelayLine line;
        line.setMaximumDelay (c.maximumDelay);
        EXPECT_EQ (line.getMaximumDelay(), reference.getMaximumDelayInSamples());

        int mismatches = 0;

        for (int i = 0; i < length; ++i)
        {
            if (i == 3 * length / 4)
            {
                reference.reset();
                line.reset();
            }

            const float x = (0.7f * std::sin (0.021f * (float) i) + 0.3f * noise (random)) * (i % 97 == 0 ? 1.0e30f : 1.0f);
            reference.pushSample (0, x);

            if (i >= length / 2 && i < length / 2 + 150)
            {
                reference.popSample (0, 1.0f, true);
                line.write (x);
                continue;
            }

            // JUCE asserts on a delay past its end; it limits it the same way.
            const float delay = c.delayAt (i);
            const auto end = (float) reference.getMaximumDelayInSamples();
            const float referenceDelay = delay > end ? end : delay;
            mismatches += sameBits (line.process (x, delay), reference.popSample (0, referenceDelay, true)) ? 0 : 1;
        }

        EXPECT_EQ (mismatches, 0);
    }
}
