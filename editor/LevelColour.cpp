#include "editor/LevelColour.h"

#include <cmath>

namespace
{
// u^2.5 without pow: the scale is evaluated for every meter segment, tick and bar.
float powerTwoAndAHalf (float u) noexcept
{
    return std::sqrt (u) * u * u;
}
} // namespace

juce::Colour levelToColour (float dB) noexcept
{
    const juce::Colour lightBlue (0xff4fc3f7), yellow (0xfffdd835), red (0xffe53935), brightRed (0xffff4444);
    const auto x = juce::jlimit (-36.0f, 3.0f, dB);

    if (x < -12.0f)
        return lightBlue.interpolatedWith (yellow, powerTwoAndAHalf ((x + 36.0f) / 24.0f));

    if (x < -6.0f)
        return yellow.interpolatedWith (red, powerTwoAndAHalf ((x + 12.0f) / 6.0f));

    return red.interpolatedWith (brightRed, powerTwoAndAHalf (juce::jmin (1.0f, (x + 6.0f) / 6.0f)));
}
