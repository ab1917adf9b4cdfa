/*
 * Checks how a level in decibels becomes a colour: fixed colours at the anchors, a power curve
 * between them, and a knob's 0 to 1 range laid over the same scale.
 */
#include <gtest/gtest.h>

#include "editor/CustomLookAndFeel.h"
#include "editor/LevelColour.h"

namespace
{
struct LevelCase
{
    float dB;
    juce::uint32 argb;
};
} // namespace

TEST (LevelColour, AnchorsOfTheScaleAndItsClampedEnds)
{
    // Levels below -36 dB take the colour of -36, and levels above 0 dB that of 0.
    const LevelCase cases[] {
        { -36.0f, 0xff4fc3f7 }, { -100.0f, 0xff4fc3f7 }, { -12.0f, 0xfffdd835 }, { -6.0f, 0xffe53935 },
        { 0.0f, 0xffff4444 },   { 3.0f, 0xffff4444 },   { 40.0f, 0xffff4444 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (levelToColour (c.dB).getARGB(), c.argb) << c.dB << " dB";
}

TEST (LevelColour, PiecesFollowTheTwoAndAHalfPowerCurve)
{
    // Halfway through the first piece (-24 dB) the blend is 0.5^2.5 of the way to yellow.
    const auto t = std::pow (0.5f, 2.5f);
    const auto expected = juce::Colour (0xff4fc3f7).interpolatedWith (juce::Colour (0xfffdd835), t);
    EXPECT_EQ (levelToColour (-24.0f).getARGB(), expected.getARGB());

    // -3 dB is halfway from -6 to 0, so the same t = 0.177 applies between this piece's own end
    // colours.
    const auto redPiece = juce::Colour (0xffe53935).interpolatedWith (juce::Colour (0xffff4444), t);
    EXPECT_EQ (levelToColour (-3.0f).getARGB(), redPiece.getARGB());
}

TEST (LevelColour, KnobProportionMapsOntoTheDecibelScale)
{
    // The level is -36 + 36 * proportion, so 0.5 gives -18 dB; proportions outside 0 to 1 act as
    // the nearer end.
    EXPECT_EQ (levelColourForProportion (0.0f), levelToColour (-36.0f));
    EXPECT_EQ (levelColourForProportion (1.0f), levelToColour (0.0f));
    EXPECT_EQ (levelColourForProportion (0.5f), levelToColour (-18.0f));
    EXPECT_EQ (levelColourForProportion (-2.0f), levelToColour (-36.0f));
    EXPECT_EQ (levelColourForProportion (7.0f), levelToColour (0.0f));
}
