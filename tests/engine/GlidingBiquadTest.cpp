#include <gtest/gtest.h>

#include "engine/GlidingBiquad.h"
#include "engine/ShelfDesign.h"

namespace
{
using Design = std::array<double, 6>;

std::array<double, 5> normalised (const Design& d)
{
    return { d[0] / d[3], d[1] / d[3], d[2] / d[3], d[4] / d[3], d[5] / d[3] };
}
} // namespace

// The glide ends exactly on the design (so a section at rest runs the coefficients a direct design gives),
// moves the coefficients a straight line on the way, and a move during a glide starts where that glide is.
TEST (GlidingBiquad, GlideLandsOnTheDesignAndRestartsFromWhereItIs)
{
    const double rate = 96000.0;
    const int samples = GlidingBiquad::glideSamples (rate);
    ASSERT_EQ (samples, 480);

    GlidingBiquad shelf;
    const auto flatDesign = ShelfDesign::highShelfForGain (rate, 0.0f);
    const auto boost = ShelfDesign::highShelfForGain (rate, 6.0f);
    const auto cut = ShelfDesign::highShelfForGain (rate, -4.0f);
    shelf.setDesign (flatDesign);
    const auto start = shelf.getNormalisedDesign();

    shelf.glideTo (boost, samples);
    EXPECT_EQ (shelf.getNormalisedDesign(), start);  // nothing moves before a sample runs
    EXPECT_NEAR (shelf.getCoefficients()->coefficients[0], normalised (boost)[0], 1.0e-12);

    for (int n = 0; n < samples / 2; ++n)
        shelf.processSample (0.0);

    const auto halfway = shelf.getNormalisedDesign();

    for (size_t i = 0; i < halfway.size(); ++i)
        EXPECT_NEAR (halfway[i], 0.5 * (start[i] + normalised (boost)[i]), 1.0e-12);

    shelf.glideTo (cut, samples);
    shelf.processSample (0.0);
    const auto restarted = shelf.getNormalisedDesign();

    for (size_t i = 0; i < restarted.size(); ++i)
        EXPECT_NEAR (restarted[i], halfway[i] + (normalised (cut)[i] - halfway[i]) / samples, 1.0e-12);

    for (int n = 1; n < samples; ++n)
    {
        EXPECT_TRUE (shelf.isGliding());
        shelf.processSample (0.0);
    }

    EXPECT_FALSE (shelf.isGliding());
    GlidingBiquad direct;
    direct.setDesign (cut);
    EXPECT_EQ (shelf.getNormalisedDesign(), direct.getNormalisedDesign());
}
