#include "editor/HelpPopup.h"

#include "editor/CustomLookAndFeel.h"
#include "editor/DropShadow.h"
#include "editor/Theme.h"

namespace
{
const DropShadow& helpShadow()
{
    static const DropShadow shadow { juce::Colours::black.withAlpha (0.3f), 12, { 0, 6 } };
    return shadow;
}

juce::uint8 alphaOf (float value) noexcept
{
    return value <= 0.0f ? 0 : value >= 1.0f ? 255 : (juce::uint8) juce::roundToInt (value * 255.0f);
}

juce::Font faceAt (juce::Typeface::Ptr face, float height)
{
    return face != nullptr ? juce::Font (face).withHeight (height) : juce::Font (height);
}

// The wrapped layout of a text at a width.
juce::TextLayout textLayoutOf (const juce::AttributedString& text, float width)
{
    juce::TextLayout layout;
    layout.createLayout (text, width, 10000000.0f);
    return layout;
}
} // namespace

std::vector<HelpPopup::Run> HelpPopup::splitIntoRuns (const juce::String& text, const CustomLookAndFeel& lookAndFeel)
{
    const auto lineBreak = text.indexOfChar ('\n');
    const auto& latin = lookAndFeel.getCoverage (false);
    const auto& japanese = lookAndFeel.getCoverage (true);

    // The English paragraph and the blank line in the Latin face, the rest in the Japanese face.
    std::vector<Run> runs;
    auto append = [&runs] (juce::juce_wchar c, bool japaneseFace)
    {
        if (runs.empty() || runs.back().japaneseFace != japaneseFace)
            runs.push_back ({ {}, japaneseFace });

        runs.back().text += juce::String::charToString (c);
    };

    const auto latinPart = lineBreak < 0 ? text : text.substring (0, lineBreak) + "\n\n";
    const auto japanesePart = lineBreak < 0 ? juce::String() : text.substring (lineBreak + 1);

    for (auto p = latinPart.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        append (c, ! latin.coversAll (juce::String::charToString (c)) && japanese.covers (c));
    }

    for (auto p = japanesePart.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        append (c, japanese.coversAll (juce::String::charToString (c)) || ! latin.covers (c));
    }

    return runs;
}

juce::AttributedString HelpPopup::layoutText (const juce::String& text, float scale, CustomLookAndFeel& lookAndFeel,
                                              juce::Colour colour)
{
    const auto latinFont = faceAt (lookAndFeel.getPlayTypeface(), 13.0f * scale);
    const auto japaneseFont = faceAt (lookAndFeel.getJapaneseTypeface(), 15.0f * scale);

    juce::AttributedString attributed;
    attributed.setJustification (juce::Justification::topLeft);
    attributed.setWordWrap (juce::AttributedString::byWord);
    attributed.setLineSpacing (0.0f);

    for (const auto& run : splitIntoRuns (text, lookAndFeel))
        attributed.append (run.text, run.japaneseFace ? japaneseFont : latinFont, colour);

    return attributed;
}

juce::Rectangle<int> HelpPopup::labelBoundsFor (const juce::String& text, int windowWidth, int meterLabelBottom,
                                                CustomLookAndFeel& lookAndFeel)
{
    const auto w = (float) windowWidth;
    const auto s = w * 0.0009276438f;
    const auto bodyWidth = juce::roundToInt (0.27829313f * w);
    const auto sidePadding = juce::roundToInt (0.011131725f * w);
    const auto margin = juce::roundToInt (0.016697587f * w);
    const auto verticalPadding = juce::roundToInt (0.0074211503f * w);

    const auto layout = textLayoutOf (layoutText (text, s, lookAndFeel, Theme::text), (float) (bodyWidth - 2 * sidePadding));
    const auto width = bodyWidth + 2 * margin;
    const auto height = 2 * margin + (int) std::ceil (layout.getHeight()) + 2 * verticalPadding;
    return { (windowWidth - width) / 2, meterLabelBottom - margin, width, height };
}

void HelpPopup::paint (juce::Graphics& g, juce::Rectangle<float> labelBounds, const juce::String& text, float opacity,
                       float scale, CustomLookAndFeel& lookAndFeel)
{
    const auto margin = 18.0f * scale;
    const auto body = labelBounds.reduced (margin);
    const auto imageWidth = juce::roundToInt (labelBounds.getWidth());
    const auto imageHeight = juce::roundToInt (labelBounds.getHeight());

    if (imageWidth <= 0 || imageHeight <= 0)
        return;

    if (! shadowImage.isValid() || shadowImage.getWidth() != imageWidth || shadowImage.getHeight() != imageHeight)
    {
        shadowImage = juce::Image (juce::Image::ARGB, imageWidth, imageHeight, true, juce::SoftwareImageType());
        juce::Graphics shadowGraphics (shadowImage);
        juce::Path shape;
        shape.addRoundedRectangle (margin, margin, body.getWidth(), body.getHeight(), 6.0f);
        helpShadow().render (shadowGraphics, shape);
        ++shadowRenderCount;
    }

    g.setOpacity (opacity);
    g.drawImageAt (shadowImage, juce::roundToInt (labelBounds.getX()), juce::roundToInt (labelBounds.getY()));
    g.setOpacity (1.0f);

    g.setColour (Theme::panel.withAlpha (alphaOf (0.85f * opacity)));
    g.fillRoundedRectangle (body, 6.0f);

    const auto textArea = body.reduced (12.0f * scale, 8.0f * scale);
    textLayoutOf (layoutText (text, scale, lookAndFeel, Theme::text.withAlpha (alphaOf (opacity))), textArea.getWidth())
        .draw (g, textArea);

    g.setColour (Theme::accent.withAlpha (alphaOf (0.3f * opacity)));
    g.drawRoundedRectangle (body.reduced (0.5f), 6.0f, 1.0f);
}
