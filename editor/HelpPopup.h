#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class CustomLookAndFeel;

// The hover help's bubble: a dark rounded body with a thin accent frame and a soft shadow, holding a help
// text whose English paragraph is set in the Latin face and whose Japanese paragraph in the Japanese face.
// A character that its paragraph's face lacks is set in the other face when that one has it (JUCE 7 draws
// no fallback glyphs of its own). Only the shadow is cached, while the bubble's size stays the same.
class HelpPopup
{
public:
    // A stretch of text set in one face.
    struct Run
    {
        juce::String text;
        bool japaneseFace = false;
    };

    static std::vector<Run> splitIntoRuns (const juce::String& text, const CustomLookAndFeel& lookAndFeel);
    // The text in its faces at a scale, with the line breaks of a paragraph that has no spaces put in where
    // the lines reach the width.
    static juce::AttributedString layoutText (const juce::String& text, float scale, float width,
                                              CustomLookAndFeel& lookAndFeel, juce::Colour colour);

    // The help label's bounds for a text in a window of the given width: the body centred horizontally, its
    // top 18 units above the bottom of the meter's value labels, with room for the shadow on every side.
    static juce::Rectangle<int> labelBoundsFor (const juce::String& text, int windowWidth, int meterLabelBottom,
                                                CustomLookAndFeel& lookAndFeel);

    // Draws the bubble inside a label's bounds (which include an 18-unit margin for the shadow).
    void paint (juce::Graphics& g, juce::Rectangle<float> labelBounds, const juce::String& text, float opacity,
                float scale, CustomLookAndFeel& lookAndFeel);

    int getShadowRenderCount() const noexcept { return shadowRenderCount; }

private:
    juce::Image shadowImage;
    int shadowRenderCount = 0;
};
