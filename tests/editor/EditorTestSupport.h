#pragma once

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace EditorTest
{
// Paints a component with its children into an image of its size, as its window would show it.
inline juce::Image snapshot (juce::Component& component, float scale = 1.0f)
{
    const auto width = juce::jmax (1, juce::roundToInt ((float) component.getWidth() * scale));
    const auto height = juce::jmax (1, juce::roundToInt ((float) component.getHeight() * scale));
    juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    component.paintEntireComponent (g, true);
    return image;
}

// A mouse event at a position of a component, with modifiers (left button unless given otherwise).
inline juce::MouseEvent mouseEventAt (juce::Component& component, juce::Point<float> position,
                                      juce::ModifierKeys modifiers = juce::ModifierKeys::leftButtonModifier)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(),
             position,
             modifiers,
             juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation,
             juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY,
             &component,
             &component,
             now,
             position,
             now,
             1,
             false };
}

// Runs the message loop for a while so posted calls and timers run.
inline void pump (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

// The share of pixels in an area that differ from a colour by more than a tolerance per channel.
inline float shareDifferentFrom (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour,
                                 int tolerance = 8)
{
    int different = 0, total = 0;
    area = area.getIntersection (image.getBounds());

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            ++total;

            if (std::abs (c.getRed() - colour.getRed()) > tolerance
                || std::abs (c.getGreen() - colour.getGreen()) > tolerance
                || std::abs (c.getBlue() - colour.getBlue()) > tolerance)
                ++different;
        }

    return total == 0 ? 0.0f : (float) different / (float) total;
}
} // namespace EditorTest
