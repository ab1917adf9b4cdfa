#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A blurred shadow of a shape, given by colour, blur radius, offset and spread; an inner shadow shades the
// inside of the shape instead of the outside. Drawn with JUCE: the (offset, spread) shape is rendered into a
// one-channel mask, blurred and filled with the colour.
class DropShadow
{
public:
    DropShadow() = default;
    DropShadow (juce::Colour colour, int radius, juce::Point<int> offset = {}, int spread = 0, bool inner = false);

    void render (juce::Graphics& g, const juce::Path& shape) const;

    juce::Colour colour { juce::Colours::black };
    int radius = 0;
    juce::Point<int> offset;
    int spread = 0;
    bool inner = false;

    // Three box passes approximate a Gaussian whose standard deviation is about half the radius.
    static void blurMask (juce::Image& mask, int radius);
};
