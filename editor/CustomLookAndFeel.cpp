/*
 * Paints buttons, popup menus, combo boxes and knobs in one dark style and picks a font for each
 * text. Two embedded faces, Latin and Japanese, are loaded once at construction together with
 * their glyph coverage; sized fonts are made from them on first use after a scale change. Setting
 * the scale therefore drops the fonts and the knob shadows, and whatever is drawn next rebuilds
 * what it needs. Individual controls adjust their look through component properties such as a fill
 * colour or a level colour, read anew at each paint.
 */
#include "editor/CustomLookAndFeel.h"

#include "editor/LevelColour.h"
#include "models/EmbeddedResources.h"

#include <cmath>

namespace
{
const juce::Colour accentBlue (0xff4fc3f7);
const juce::Colour controlFill (0xff12122a);
const juce::Colour controlOutline (0xff2a2c36);
const juce::Colour popupBackground (0xff1a1d21);
const juce::Colour popupOutline (0xff32373e);
const juce::Colour popupHighlight (0xffff9000);
const juce::Colour knobCyan (0xff00e5ff);

struct BuiltInFace
{
    juce::Typeface::Ptr typeface;
    GlyphCoverage coverage;
};

// A missing or empty resource gives a null typeface and a default coverage; fontOf and the face
// choice below both cope with that.
BuiltInFace loadBuiltInFace (const char* identifier)
{
    int32_t numBytes = 0;
    const auto* data = EmbeddedResources::find (identifier, numBytes);

    if (data == nullptr || numBytes <= 0)
        return {};

    return { juce::Typeface::createSystemTypefaceFor (data, (size_t) numBytes), { data, (size_t) numBytes } };
}

juce::Font fontOf (const juce::Typeface::Ptr& typeface, float height)
{
    if (typeface == nullptr)
        return juce::Font (height);

    // A font made from a typeface has a default height of its own, so the wanted one is set
    // afterwards.
    return juce::Font (typeface).withHeight (height);
}

// The accent outline, tint and top gloss of an active button or switch.
void drawActiveButtonChrome (juce::Graphics& g, juce::Rectangle<float> bounds, juce::Colour accent)
{
    g.setColour (accent.withAlpha (0.18f));
    g.fillRoundedRectangle (bounds, 4.0f);

    const auto strip = bounds.withHeight (bounds.getHeight() * 0.4f);
    g.setGradientFill (juce::ColourGradient (accent.withAlpha (0.1f), strip.getCentreX(), strip.getY(),
                                             juce::Colours::transparentBlack, strip.getCentreX(), strip.getBottom(),
                                             false));
    g.fillRoundedRectangle (strip, 4.0f);
}

void drawButtonOutline (juce::Graphics& g, juce::Rectangle<float> bounds, juce::Colour colour)
{
    g.setColour (colour);
    // Without the half-pixel inset, half of the 1-pixel line would fall outside the component and
    // be clipped.
    g.drawRoundedRectangle (bounds.reduced (0.5f), 4.0f, 1.0f);
}
} // namespace

// The property lets a control look greyed while it stays enabled; a disabled control or one in a
// disabled parent counts too. ControlPainters and ControlOverlay ask this as well, so knob, ring
// and icon dim by the same rule.
bool isVisuallyDisabled (const juce::Component& component)
{
    return ! component.isEnabled() || (bool) component.getProperties().getWithDefault ("visuallyDisabled", false);
}

juce::Colour levelColourForProportion (float proportion) noexcept
{
    // Maps 0 to -36 dB, 0.25 to -27 and 1 to 0; values outside 0 ... 1 take the nearer end.
    return levelToColour (juce::jlimit (0.0f, 1.0f, proportion) * 36.0f - 36.0f);
}

CustomLookAndFeel::CustomLookAndFeel()
{
    auto latin = loadBuiltInFace ("PlayRegular_ttf");
    auto japanese = loadBuiltInFace ("IBMPlexSansJPRegular_ttf");
    playTypeface = latin.typeface;
    latinCoverage = std::move (latin.coverage);
    japaneseTypeface = japanese.typeface;
    japaneseCoverage = std::move (japanese.coverage);

    setColour (juce::ResizableWindow::backgroundColourId, juce::Colour (0xff181a1d));
    setColour (juce::Slider::thumbColourId, juce::Colour (0xffe2e4e9));
    setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (0xffff9500));
    setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colour (0xff2d3139));
    setColour (juce::Label::textColourId, juce::Colour (0xffa1a6b4));
}

// Must run whenever the window scale changes, as fonts are kept at the size they were made for.
// Clearing the shadows also stops the cache from holding on to knob sizes that are no longer
// drawn.
void CustomLookAndFeel::setScale (float newScale)
{
    scale = newScale;
    fontsReady = false;
    knobShadowCache.clear();
}

void CustomLookAndFeel::ensureFonts()
{
    if (fontsReady)
        return;

    const auto height = 13.0f * scale;
    latinFont = fontOf (playTypeface, height);
    japaneseFont = fontOf (japaneseTypeface, height);
    fontsReady = true;
}

bool CustomLookAndFeel::needsJapaneseFont (const juce::String& text)
{
    // One character from these blocks is enough: kana at 3040 to 30ff, the common ideographs at
    // 4e00 to 9faf and the half- and full-width forms at ff00 to ffef. An empty text gives false.
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if ((c >= 0x3040 && c <= 0x30ff) || (c >= 0x4e00 && c <= 0x9faf) || (c >= 0xff00 && c <= 0xffef))
            return true;
    }

    return false;
}

bool CustomLookAndFeel::drawsInJapaneseFace (const juce::String& text) const
{
    if (needsJapaneseFont (text))
        return true;

    // For text outside those blocks the Japanese face is taken only when the Latin one lacks a
    // glyph and the Japanese one has them all; when neither is complete the Latin face stays. The
    // choice is for the whole text, so a single ideograph moves its Latin neighbours to the
    // Japanese face too.
    return ! latinCoverage.coversAll (text) && ! japaneseCoverage.isEmpty() && japaneseCoverage.coversAll (text);
}

juce::Typeface::Ptr CustomLookAndFeel::getTypefaceFor (const juce::String& text) const
{
    return drawsInJapaneseFace (text) ? japaneseTypeface : playTypeface;
}

juce::Font CustomLookAndFeel::getFontFor (const juce::String& text)
{
    ensureFonts();
    return drawsInJapaneseFace (text) ? japaneseFont : latinFont;
}

//==================================================================================================
void CustomLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                              const juce::Colour& backgroundColour, bool, bool isDown)
{
    const auto bounds = button.getLocalBounds().toFloat();
    // A bright background colour acts as the button's own accent, so such a button shows the
    // active look even while off.
    const auto bright = backgroundColour.getBrightness() > 0.4f;
    const auto& properties = button.getProperties();

    // Colours are stored in properties as signed integers. An opaque ARGB value such as 0xff12122a
    // is negative there, and the two casts bring back the same bits.
    g.setColour (properties.contains ("fillColour") ? juce::Colour ((juce::uint32) (int) properties["fillColour"])
                                                    : controlFill);
    g.fillRoundedRectangle (bounds, 4.0f);

    bool active = false;
    juce::Colour accent;

    // Toggled on wins over pressed, and pressed over merely bright. A fully transparent "on"
    // colour counts as not set and falls back to the blue accent.
    if (button.getToggleState())
    {
        active = true;
        accent = button.findColour (juce::TextButton::buttonOnColourId);

        if (accent.getAlpha() == 0)
            accent = accentBlue;
    }
    else if (isDown)
    {
        active = true;
        accent = bright ? backgroundColour : accentBlue;
    }
    else if (bright)
    {
        active = true;
        accent = backgroundColour;
    }

    const auto outline = active ? accent.withAlpha (0.7f)
                                : properties.contains ("outlineColour")
                                      ? juce::Colour ((juce::uint32) (int) properties["outlineColour"])
                                      : controlOutline;
    drawButtonOutline (g, bounds, outline);

    if (active)
        drawActiveButtonChrome (g, bounds, accent);
}

juce::Font CustomLookAndFeel::getTextButtonFont (juce::TextButton& button, int)
{
    auto font = getFontFor (button.getButtonText());

    // The height is used as given, without the scale, so the property has to hold the final size.
    if (button.getProperties().contains ("fontHeight"))
        font = font.withHeight ((float) (double) button.getProperties()["fontHeight"]);

    return font;
}

void CustomLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool isDown)
{
    auto tick = button.findColour (juce::ToggleButton::tickColourId);

    if (tick.getAlpha() == 0)
        tick = accentBlue;

    const auto bounds = button.getLocalBounds().toFloat();
    g.setColour (controlFill);
    g.fillRoundedRectangle (bounds, 4.0f);

    // A press lights the button even before its toggle state has changed.
    const auto active = button.getToggleState() || isDown;
    drawButtonOutline (g, bounds, active ? tick.withAlpha (0.7f) : controlOutline);

    if (active)
        drawActiveButtonChrome (g, bounds, tick);

    g.setColour (isVisuallyDisabled (button) ? juce::Colour (0xff808080)
                                             : button.findColour (juce::ToggleButton::textColourId));
    // The built-in face of the text rather than the context's font: the system's default face may lack
    // glyphs the window draws.
    g.setFont (getFontFor (button.getButtonText()).withHeight (13.0f * scale));
    g.drawText (button.getButtonText(), button.getLocalBounds().reduced (2, 0), juce::Justification::centred, true);
}

//==================================================================================================
juce::Font CustomLookAndFeel::alertFont (float height, bool bold) const
{
    if (playTypeface == nullptr)
        return juce::Font (height, bold ? juce::Font::bold : juce::Font::plain);

    return juce::Font (playTypeface).withHeight (height);
}

juce::Font CustomLookAndFeel::getAlertWindowTitleFont()
{
    return alertFont (16.0f * scale, true);
}

// An alert lays its whole message out in one font, and the notices are English followed by Japanese: the
// Japanese face holds the Latin glyphs as well, so the message is set in it.
juce::Font CustomLookAndFeel::getAlertWindowMessageFont()
{
    if (japaneseTypeface != nullptr)
        return juce::Font (japaneseTypeface).withHeight (14.0f * scale);

    return alertFont (14.0f * scale, false);
}

juce::Font CustomLookAndFeel::getAlertWindowFont()
{
    return alertFont (13.0f * scale, false);
}

//==================================================================================================
void CustomLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    juce::Path outline;
    outline.addRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 4.0f);
    // The clip comes first, since fillAll would otherwise paint the square corners too.
    g.reduceClipRegion (outline);
    g.fillAll (popupBackground);
    g.setColour (popupOutline);
    g.drawRoundedRectangle (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f, 4.0f, 1.0f);
}

void CustomLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                           bool isActive, bool isHighlighted, bool, bool, const juce::String& text,
                                           const juce::String&, const juce::Drawable*, const juce::Colour*)
{
    if (isSeparator)
    {
        const auto y = (float) (area.getY() + area.getHeight() / 2);
        g.setColour (popupOutline);
        g.drawLine ((float) area.getX(), y, (float) area.getRight(), y, 1.0f);
        return;
    }

    if (isHighlighted)
    {
        g.setColour (popupHighlight.withAlpha (0.2f));
        g.fillRect (area);
        g.setColour (popupHighlight);
        g.drawRect (area, 1);
    }

    g.setColour (isActive ? juce::Colours::white : juce::Colour (0xff808080));
    g.setFont (getPopupMenuFont());
    g.drawText (text, area.reduced (10, 0), juce::Justification::centredLeft, true);
}

juce::Font CustomLookAndFeel::getPopupMenuFont()
{
    ensureFonts();
    return latinFont;
}

void CustomLookAndFeel::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int,
                                                   int& idealWidth, int& idealHeight)
{
    if (isSeparator)
    {
        idealWidth = 50;
        idealHeight = 8;
        return;
    }

    const auto font = getPopupMenuFont();
    // The text is drawn inset by 10 on each side, so 32 leaves 12 pixels to spare before it would
    // be shortened. At scale 1 the font is 13 high and the row 21.
    idealWidth = (int) std::ceil (font.getStringWidthFloat (text)) + 32;
    idealHeight = juce::roundToInt (1.6f * font.getHeight());
}

juce::Component* CustomLookAndFeel::getParentComponentForMenuOptions (const juce::PopupMenu::Options& options)
{
    // A modal component comes first: a menu placed in the window beneath it would be hidden or
    // blocked. With a parent returned, the menu becomes its child rather than a desktop window of
    // its own.
    if (auto* modalManager = juce::ModalComponentManager::getInstanceWithoutCreating())
        if (modalManager->getNumModalComponents() > 0)
            return modalManager->getModalComponent (0);

    if (editor != nullptr)
        return editor->getTopLevelComponent();

    return options.getParentComponent();
}

//==================================================================================================
void CustomLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                      juce::ComboBox& box)
{
    const juce::Rectangle<float> area (1.0f, 1.0f, (float) width - 2.0f, (float) height - 2.0f);
    g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle (area, 4.0f);
    g.setColour (box.findColour (juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle (area, 4.0f, 1.0f);

    const auto midY = (float) height / 2.0f;
    juce::Path chevron;
    // Fixed pixel offsets: in a box 100 wide the arrow runs from x = 80 over 84 to 88.
    chevron.startNewSubPath ((float) width - 20.0f, midY - 2.0f);
    chevron.lineTo ((float) width - 16.0f, midY + 3.0f);
    chevron.lineTo ((float) width - 12.0f, midY - 2.0f);
    g.setColour (juce::Colours::white.withAlpha (0.6f));
    g.strokePath (chevron, { 1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt });
}

juce::Font CustomLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    return getFontFor (box.getText());
}

void CustomLookAndFeel::drawComboBoxTextWhenNothingSelected (juce::Graphics& g, juce::ComboBox& box,
                                                             juce::Label& label)
{
    g.setColour (box.findColour (juce::ComboBox::textColourId).withAlpha (1.0f));
    const auto font = getComboBoxFont (box);
    g.setFont (font);
    const auto area = getLabelBorderSize (label).subtractedFrom (label.getBounds());
    // At least one line is allowed even if the area is lower than the font; 30 pixels with a
    // 13-pixel font give two.
    g.drawFittedText (box.getTextWhenNothingSelected(), area, label.getJustificationType(),
                      juce::jmax (1, (int) ((float) area.getHeight() / font.getHeight())),
                      label.getMinimumHorizontalScale());
}

juce::Font CustomLookAndFeel::getLabelFont (juce::Label& label)
{
    return getFontFor (label.getText());
}

//==================================================================================================
void CustomLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    const auto s = scale;
    const auto& properties = slider.getProperties();
    juce::Colour colour;

    // An explicit level colour wins over the knob type; type 1 is coloured by its position, and
    // the rest are cyan. On an enabled knob the colour shows only in the pointer.
    if (properties.contains ("levelColour"))
        colour = juce::Colour ((juce::uint32) (int) properties["levelColour"]);
    else if ((int) properties.getWithDefault ("knobType", 0) == 1)
        colour = levelColourForProportion (sliderPos);
    else
        colour = knobCyan;

    const auto disabled = isVisuallyDisabled (slider);

    if (disabled)
    {
        const auto grey = colour.interpolatedWith (juce::Colours::darkgrey, 0.8f);
        colour = juce::Colour ((juce::uint8) (int) (grey.getRed() * 0.8333333f),
                               (juce::uint8) (int) (grey.getGreen() * 0.8333333f),
                               (juce::uint8) (int) (grey.getBlue() * 0.8333333f), grey.getAlpha());
    }

    auto bounds = juce::Rectangle<float> ((float) x, (float) y, (float) width, (float) height);
    // The margin of 10 units on each side is where the value ring goes;
    // ControlPainters::ringGeometryOf insets by the same amount, so change both together. The
    // limit of 0 keeps a tiny knob from getting a negative size.
    bounds = bounds.withSizeKeepingCentre (juce::jmax (0.0f, bounds.getWidth() - 20.0f * s),
                                           juce::jmax (0.0f, bounds.getHeight() - 20.0f * s));
    const auto side = juce::jmin (bounds.getWidth(), bounds.getHeight());
    const auto square = juce::Rectangle<float> (side, side).withCentre (bounds.getCentre());
    const auto cx = square.getCentreX();
    const auto cy = square.getCentreY();
    const auto r = side / 2.0f;

    // Rendering a blurred shadow is slow, so one image is kept per knob size in whole pixels and
    // shared by knobs of that size.
    const auto key = juce::roundToInt (side);
    auto cached = knobShadowCache.find (key);

    if (cached == knobShadowCache.end())
    {
        // The image leaves 12 pixels around the disc for the blur: a side of 80 gives 104 x 104.
        // The drawing position below is moved back by the same 12, so the two must change
        // together.
        juce::Image shadow (juce::Image::ARGB, key + 24, key + 24, true, juce::SoftwareImageType());
        juce::Graphics shadowContext (shadow);
        juce::Path disc;
        disc.addEllipse (12.0f, 12.0f, (float) key, (float) key);
        dropShadow.render (shadowContext, disc);
        cached = knobShadowCache.emplace (key, shadow).first;
    }

    g.drawImageAt (cached->second, juce::roundToInt (square.getX()) - 12, juce::roundToInt (square.getY()) - 12);

    g.setGradientFill (juce::ColourGradient (juce::Colour (disabled ? 0xff313540 : 0xff4a5060), cx, cy - r,
                                             juce::Colour (disabled ? 0xff0d0f11 : 0xff181b20), cx, cy + r, false));
    g.fillEllipse (square);
    g.setColour (juce::Colour (0xff2a2e36));
    g.drawEllipse (square, 1.2f * s);

    // Two thin rims: a highlight fading out at the centre height, then a shade growing from just
    // above the centre to the bottom.
    const auto inner = square.reduced (s / 2.0f);
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.18f), cx, cy - r,
                                             juce::Colours::white.withAlpha (0.0f), cx, cy, false));
    g.drawEllipse (inner, s);
    g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, cx, cy - 0.2f * r,
                                             juce::Colours::black.withAlpha (0.25f), cx, cy + r, false));
    g.drawEllipse (inner, 1.5f * s);

    juce::Path pointer;
    // The pointer is built upright around the origin, so that rotating turns it about the knob's
    // centre; only then is it moved there. At s = 1 and r = 40 it spans y = -36 to -8, and a
    // slider position of 0.5 turns it midway between the two end angles.
    pointer.addRoundedRectangle (-1.75f * s, 4.0f * s - r, 3.5f * s, 0.7f * r, 1.5f * s);
    pointer.applyTransform (juce::AffineTransform::rotation (rotaryStartAngle
                                                              + sliderPos * (rotaryEndAngle - rotaryStartAngle))
                                .translated (cx, cy));
    g.setColour (disabled ? juce::Colours::darkgrey.withAlpha (0.6f)
                          : colour.interpolatedWith (juce::Colours::white, 0.85f));
    g.fillPath (pointer);
}
