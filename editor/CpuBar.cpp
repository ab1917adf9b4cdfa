/*
 * Stores a proportion and paints it as a rounded fill over a faint track, leaving out fills of
 * half a pixel or less.
 */
#include "editor/CpuBar.h"

#include "editor/LevelColour.h"

#include <cmath>

void CpuBar::setValue (float v)
{
    // Negated so that NaN is rejected too.
    if (! (std::abs (v - value) >= 0.05f))
        return;

    value = v;
    repaint();
}

void CpuBar::paint (juce::Graphics& g)
{
    const auto width = (float) getWidth();
    const auto height = (float) getHeight();

    g.setColour (juce::Colour (0x20ffffff));
    g.fillRoundedRectangle (0.0f, 0.0f, width, height, 2.0f);

    const auto filled = value * height;

    if (filled > 0.5f)
    {
        g.setColour (levelToColour (juce::jlimit (0.0f, 1.0f, value) * 36.0f - 36.0f));
        g.fillRoundedRectangle (0.0f, height - filled, width, filled, 2.0f);
    }
}
