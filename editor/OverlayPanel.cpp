/*
 * Draws the frame behind an overlay's content: a shadow kept as an image, then the filled and
 * outlined panel, then the subclass's content. The shadow works in pixels and the rest in panel
 * units, so paint adds its transform only between the two.
 */
#include "editor/OverlayPanel.h"

void drawPanelShadow (juce::Graphics& g, juce::Image& image, int width, int height, juce::Rectangle<float> panel,
                      const DropShadow& shadow)
{
    if (width <= 0 || height <= 0)
        return;

    // Only the size is compared, so a caller that changes the shadow or the scale must clear the
    // image itself, as paint does.
    if (! image.isValid() || image.getWidth() != width || image.getHeight() != height)
    {
        image = juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
        juce::Graphics imageGraphics (image);
        juce::Path shape;
        shape.addRoundedRectangle (panel, 6.0f);
        shadow.render (imageGraphics, shape);
    }

    if (! g.getClipBounds().isEmpty())
        g.drawImageAt (image, 0, 0);
}

OverlayPanel::OverlayPanel()
{
    setInterceptsMouseClicks (false, false);
}

void OverlayPanel::setScale (float newScale)
{
    // Zero, negative and NaN scales become 1, because paint divides by the scale.
    scale = newScale > 0.0f ? newScale : 1.0f;
    repaint();
}

juce::Font OverlayPanel::fontOfHeight (float height) const
{
    return typeface != nullptr ? juce::Font (typeface).withHeight (height) : juce::Font (height);
}

void OverlayPanel::drawText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> box,
                             juce::Colour colour, float height) const
{
    g.setColour (colour);
    g.setFont (fontOfHeight (height));
    g.drawText (text, box, juce::Justification::centred, false);
}

void OverlayPanel::paint (juce::Graphics& g)
{
    const auto s = scale;
    // A 436 pixel wide component at scale 2 gives 218 - 36 = 182 units, leaving 18 units free on
    // each side.
    const auto panelWidth = juce::jmax (0.0f, (float) getWidth() / s - 36.0f);
    const auto panelHeight = juce::jmax (0.0f, (float) getHeight() / s - 36.0f);

    // The shadow is rendered at the pixel size of the component; its blur and offset scale with the window.
    if (std::abs (shadowScale - s) > 1.0e-4f)
    {
        shadow = DropShadow (juce::Colours::black.withAlpha ((juce::uint8) 76), juce::roundToInt (12.0f * s),
                             { 0, juce::roundToInt (6.0f * s) });
        // The scale can change while the pixel size stays the same, which drawPanelShadow would
        // not notice.
        shadowImage = {};
        shadowScale = s;
    }

    drawPanelShadow (g, shadowImage, getWidth(), getHeight(),
                     juce::Rectangle<float> (18.0f, 18.0f, panelWidth, panelHeight) * s, shadow);

    // Translation comes before scaling, so the origin lands at 18 * s pixels, exactly where the
    // shadow's rectangle starts. The transform stays in force for paintContent.
    g.addTransform (juce::AffineTransform::translation (18.0f, 18.0f).scaled (s));
    g.setColour (juce::Colour (0xeb101020));
    g.fillRoundedRectangle (0.0f, 0.0f, panelWidth, panelHeight, 4.0f);
    g.setColour (juce::Colour (0xff4fc3f7).withAlpha ((juce::uint8) 76));
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (0.0f, panelWidth - 1.0f), juce::jmax (0.0f, panelHeight - 1.0f),
                            4.0f, 1.0f);

    paintContent (g, panelWidth, panelHeight);
}
