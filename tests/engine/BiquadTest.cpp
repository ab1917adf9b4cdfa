#include <gtest/gtest.h>

#include "engine/Biquad.h"
#include "engine/ShelfDesign.h"

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace
{
using Design = std::array<double, 6>;
using Designs = juce::dsp::IIR::ArrayCoefficients<double>;

bool sameBits (double a, double b)
{
    return std::memcmp (&a, &b, sizeof (double)) == 0;
}

// Music-like material with stretches near silence (where the states become tiny) and near the float limit.
std::vector<double> material (int length, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<double> noise (-1.0, 1.0);
    std::vector<double> x ((size_t) length);

    for (int i = 0; i < length; ++i)
    {
        const double scale = i < length / 4 ? 1.0 : i < length / 2 ? 1.0e-30 : i < 3 * length / 4 ? 3.0e38 : 0.0;
        x[(size_t) i] = scale * (0.6 * std::sin (0.013 * i) + 0.4 * noise (random));
    }

    return x;
}

struct BiquadCase
{
    const char* name;
    Design first, second;  // the second replaces the first halfway, with the states kept
};

const BiquadCase biquadCases[] = {
    { "low-pass near Nyquist, then low", Designs::makeLowPass (48000.0, 20000.0, 2.5), Designs::makeLowPass (48000.0, 300.0, 0.707) },
    { "high-pass far below the rate", Designs::makeHighPass (1536000.0, 31.5, 0.707), Designs::makeHighPass (96000.0, 30.0, 1.2) },
    { "shelves", ShelfDesign::lowShelfForGain (96000.0, 9.0f), ShelfDesign::highShelfForGain (96000.0, -12.0f) },
    { "unnormalised design", Design { 0.3, -0.2, 0.1, 2.5, -1.1, 0.3 }, Design { 1.0, 2.0, 1.0, 4.0, 0.0, 0.5 } },
};
} // namespace

// The inline section gives the bits of JUCE's per-sample filter for every design, across a redesign in
// place, a reset and a snap of small states.
TEST (Biquad, GivesTheBitsOfJucesPerSampleFilter)
{
    const auto input = material (8192, 7);
    const auto half = input.size() / 2;

    for (const auto& c : biquadCases)
    {
        SCOPED_TRACE (c.name);
        juce::dsp::IIR::Filter<double> reference;
        reference.coefficients = new juce::dsp::IIR::Coefficients<double> (c.first);
        reference.reset();
        Biquad biquad;
        biquad.setDesign (c.first);

        int mismatches = 0;

        for (size_t i = 0; i < input.size(); ++i)
        {
            if (i == half)
            {
                *reference.coefficients = c.second;
                biquad.setDesign (c.second);
            }

            if (i % 1000 == 999)
            {
                reference.snapToZero();
                biquad.snapToZero();
            }

            if (i == 3 * input.size() / 4 + 5)
            {
                reference.reset();
                biquad.reset();
            }

            const double expected = reference.processSample (input[i]);
            const double actual = biquad.processSample (input[i]);

            if (! sameBits (expected, actual) && mismatches++ < 3)
                ADD_FAILURE() << "sample " << i << ": " << actual << " instead of " << expected;
        }

        EXPECT_EQ (mismatches, 0);
        EXPECT_EQ (biquad.getCoefficients()->coefficients, reference.coefficients->coefficients);
    }
}

// Each lane of the stereo section gives the bits of a Biquad of its own, stepped with the other lane in
// one vector or alone, across a redesign in place, a snap of small states and a reset of one lane.
TEST (StereoBiquad, EachLaneGivesTheBitsOfABiquad)
{
    const auto left = material (8192, 11);
    const auto right = material (8192, 12);
    const auto half = left.size() / 2;

    for (const auto& c : biquadCases)
    {
        SCOPED_TRACE (c.name);
        Biquad reference[2];
        StereoBiquad stereo;
        stereo.setDesign (c.first);

        for (auto& r : reference)
            r.setDesign (c.first);

        int mismatches = 0;

        for (size_t i = 0; i < left.size(); ++i)
        {
            if (i == half)
            {
                stereo.setDesign (c.second);

                for (auto& r : reference)
                    r.setDesign (c.second);
            }

            if (i % 1000 == 999)
            {
                stereo.snapToZero();

                for (auto& r : reference)
                    r.snapToZero();
            }

            if (i == 3 * left.size() / 4 + 5)
            {
                stereo.reset (1);
                reference[1].reset();
            }

            const double expected[2] { reference[0].processSample (left[i]), reference[1].processSample (right[i]) };
            double actual[2];

            // Stretches of the pair step and of the lanes stepped one at a time, in either order.
            switch ((i / 37) % 3)
            {
                case 0:
                {
                    const auto y = AmalgoraEngine::AMALGORA_ENGINE_BUILD::stepStereoBiquad (stereo, StereoBiquad::Lanes { left[i], right[i] });
                    actual[0] = y[0];
                    actual[1] = y[1];
                    break;
                }
                case 1:
                    actual[0] = stereo.processSample (0, left[i]);
                    actual[1] = stereo.processSample (1, right[i]);
                    break;
                default:
                    actual[1] = stereo.processSample (1, right[i]);
                    actual[0] = stereo.processSample (0, left[i]);
                    break;
            }

            for (int k = 0; k < 2; ++k)
                if (! sameBits (expected[k], actual[k]) && mismatches++ < 3)
                    ADD_FAILURE() << "lane " << k << ", sample " << i << ": " << actual[k] << " instead of " << expected[k];
        }

        EXPECT_EQ (mismatches, 0);
    }
}
