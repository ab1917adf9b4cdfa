#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/DropShadow.h"

// Draws the cached shadow of a rounded panel (corner 6): the image is rendered again only when its size
// changes, and drawn at the graphics context's origin.
void drawPanelShadow (juce::Graphics& g, juce::Image& image, int width, int height, juce::Rectangle<float> panel,
                      const DropShadow& shadow);

// The frame the two display overlays share: a dark, outlined panel inset by 18 units with its shadow, drawn
// at the window's scale. It takes no mouse input. Subclasses draw their content in panel units.
class OverlayPanel : public juce::Component
{
public:
    OverlayPanel();

    // The window scale; the content is laid out at 1 / scale of the component's size and drawn scaled.
    void setScale (float newScale);
    float getScale() const noexcept { return scale; }

    // The face of the overlay's texts (the default font when none is set).
    void setTypeface (juce::Typeface::Ptr face) { typeface = std::move (face); }

    void paint (juce::Graphics& g) final;

protected:
    // Draws the content inside a panel of width by height units whose top left is the origin.
    virtual void paintContent (juce::Graphics& g, float width, float height) = 0;

    juce::Font fontOfHeight (float height) const;
    // A text centred in a box, without ellipsis.
    void drawText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> box, juce::Colour colour,
                   float height) const;

private:
    float scale = 1.0f;
    juce::Typeface::Ptr typeface;
    DropShadow shadow;
    juce::Image shadowImage;
    float shadowScale = 0.0f;
};
