/*
 * Turns a two-language help text into a drawn bubble. The text is first cut into runs by typeface,
 * then line breaks are put into the paragraphs after the first, and the result becomes an
 * attributed string that is laid out at a given width. The same steps serve both measuring and
 * drawing, so the label's bounds and the painted text agree as long as both use the same
 * proportions. The shadow image and its render count are the state kept between paints.
 */
#include "editor/HelpPopup.h"

#include "editor/CustomLookAndFeel.h"
#include "editor/DropShadow.h"
#include "editor/Theme.h"

namespace
{
// Built on the first call and kept until the program ends, so the returned reference stays valid.
const DropShadow& helpShadow()
{
    static const DropShadow shadow { juce::Colours::black.withAlpha (0.3f), 12, { 0, 6 } };
    return shadow;
}

juce::uint8 alphaOf (float value) noexcept
{
    // Clamped before the conversion, because a value outside 0 to 1 would wrap round in a byte.
    // For example 0.85 gives 216.75, which rounds to 217.
    return value <= 0.0f ? 0 : value >= 1.0f ? 255 : (juce::uint8) juce::roundToInt (value * 255.0f);
}

// A null typeface falls back to JUCE's default font at the same height, so the text is still
// drawn.
juce::Font faceAt (juce::Typeface::Ptr face, float height)
{
    return face != nullptr ? juce::Font (face).withHeight (height) : juce::Font (height);
}

bool isCjk (juce::juce_wchar c) noexcept
{
    // A plain threshold: kana, ideographs and full-width punctuation lie above it, and so does
    // every higher code point.
    return c >= 0x2e80;
}

// Characters a line may not begin with, and those it may not end with (the common line-breaking rules of
// Japanese text).
bool mayNotBeginALine (juce::juce_wchar c) noexcept
{
    static const juce::String characters (L"\u3001\u3002\uff0c\uff0e\uff09\u300d\u300f\u3011\u30fc\u30fb\uff1a"
                                          L"\uff1b\uff1f\uff01\u3041\u3043\u3045\u3047\u3049\u3063\u3083\u3085"
                                          L"\u3087\u30a1\u30a3\u30a5\u30a7\u30a9\u30c3\u30e3\u30e5\u30e7\u3005"
                                          L")]}.,:;!?%");
    return characters.containsChar (c);
}

bool mayNotEndALine (juce::juce_wchar c) noexcept
{
    static const juce::String characters (L"\uff08\u300c\u300e\u3010([{");
    return characters.containsChar (c);
}

// JUCE 7 breaks lines only at spaces, and a Japanese paragraph has none: in the paragraphs after the first
// (the Japanese text) line breaks go in here, where the next character would pass the width, between two
// characters of which one is Japanese or after a space. The first paragraph JUCE wraps by its words.
std::vector<HelpPopup::Run> withLineBreaks (const std::vector<HelpPopup::Run>& runs, float width,
                                            const juce::Font& latin, const juce::Font& japanese)
{
    struct Glyph
    {
        juce::juce_wchar c;
        bool japaneseFace;
        float width;
    };

    std::vector<Glyph> glyphs;

    for (const auto& run : runs)
        for (auto p = run.text.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();
            const auto& font = run.japaneseFace ? japanese : latin;
            // Each character is measured alone in its own face, so the sums below leave out
            // kerning between neighbours.
            glyphs.push_back ({ c, run.japaneseFace, font.getStringWidthFloat (juce::String::charToString (c)) });
        }

    std::vector<bool> breakBefore (glyphs.size(), false);
    size_t lineStart = 0, candidate = 0;
    auto lineWidth = 0.0f;
    auto firstParagraph = true;
    width -= 1.0f; // what JUCE's own measuring of a line may add

    for (size_t i = 0; i < glyphs.size(); ++i)
    {
        const auto c = glyphs[i].c;

        if (c == '\n')
        {
            // The next line starts after the line break itself, and with candidate equal to
            // lineStart no break is possible until a new place for one is found.
            lineStart = candidate = i + 1;
            lineWidth = 0.0f;
            firstParagraph = false;
            continue;
        }

        if (firstParagraph)
            continue;

        if (i > lineStart)
        {
            const auto previous = glyphs[i - 1].c;

            // Remembers the latest place where a break is allowed. With a full stop U+3002 at i
            // the candidate stays where it was, so the character before the stop moves to the next
            // line together with it.
            if (previous == ' '
                || ((isCjk (c) || isCjk (previous)) && ! mayNotBeginALine (c) && ! mayNotEndALine (previous)))
                candidate = i;
        }

        lineWidth += glyphs[i].width;

        // With glyphs 10 wide and a width of 36 (35 after the allowance), the fourth glyph brings
        // the line to 40 and the break goes before it. A stretch without a candidate is left too
        // long here, for JUCE to wrap.
        if (lineWidth > width && candidate > lineStart)
        {
            breakBefore[candidate] = true;
            lineStart = candidate;
            lineWidth = 0.0f;

            // The glyphs from the break up to this one already belong to the new line, so their
            // widths are added up again.
            for (auto j = candidate; j <= i; ++j)
                lineWidth += glyphs[j].width;
        }
    }

    std::vector<HelpPopup::Run> broken;

    for (size_t i = 0; i < glyphs.size(); ++i)
    {
        // A new run starts only where the face changes, so an added line break stays inside the
        // run of the character it precedes.
        if (broken.empty() || broken.back().japaneseFace != glyphs[i].japaneseFace)
            broken.push_back ({ {}, glyphs[i].japaneseFace });

        if (breakBefore[i])
            broken.back().text += "\n";

        broken.back().text += juce::String::charToString (glyphs[i].c);
    }

    return broken;
}

// The wrapped layout of a text at a width.
juce::TextLayout textLayoutOf (const juce::AttributedString& text, float width)
{
    juce::TextLayout layout;
    // The huge height limit keeps the layout from being cut off, so its height can be used to size
    // the label.
    layout.createLayout (text, width, 10000000.0f);
    return layout;
}
} // namespace

// Works character by character: the paragraph decides the preferred face, and the coverage of both
// faces decides the exceptions. Neighbours with the same face are joined into one run, and an
// empty text gives no runs.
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

    // The first line break separates the paragraphs; a text without one is handled wholly as the
    // Latin part.
    const auto latinPart = lineBreak < 0 ? text : text.substring (0, lineBreak) + "\n\n";
    const auto japanesePart = lineBreak < 0 ? juce::String() : text.substring (lineBreak + 1);

    for (auto p = latinPart.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        // The Japanese face is used only when the Latin face lacks the character and the Japanese
        // one has it; a character that both lack stays in the Latin face.
        append (c, ! latin.coversAll (juce::String::charToString (c)) && japanese.covers (c));
    }

    for (auto p = japanesePart.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        // The reverse preference: a character that both faces lack stays in the Japanese face.
        append (c, japanese.coversAll (juce::String::charToString (c)) || ! latin.covers (c));
    }

    return runs;
}

juce::AttributedString HelpPopup::layoutText (const juce::String& text, float scale, float width,
                                              CustomLookAndFeel& lookAndFeel, juce::Colour colour)
{
    const auto latinFont = faceAt (lookAndFeel.getPlayTypeface(), 13.0f * scale);
    const auto japaneseFont = faceAt (lookAndFeel.getJapaneseTypeface(), 15.0f * scale);

    juce::AttributedString attributed;
    attributed.setJustification (juce::Justification::topLeft);
    attributed.setWordWrap (juce::AttributedString::byWord);
    attributed.setLineSpacing (0.0f);

    for (const auto& run : withLineBreaks (splitIntoRuns (text, lookAndFeel), width, latinFont, japaneseFont))
        attributed.append (run.text, run.japaneseFace ? japaneseFont : latinFont, colour);

    return attributed;
}

// The measures are fractions of the window width. At 1078 pixels the scale is 1, the body 300
// wide, the side padding 12, the margin 18 and the vertical padding 8. The text then wraps at 300
// - 24 = 276, the label is 336 wide and its x is 371.
juce::Rectangle<int> HelpPopup::labelBoundsFor (const juce::String& text, int windowWidth, int meterLabelBottom,
                                                CustomLookAndFeel& lookAndFeel)
{
    const auto w = (float) windowWidth;
    const auto s = w * 0.0009276438f;
    const auto bodyWidth = juce::roundToInt (0.27829313f * w);
    const auto sidePadding = juce::roundToInt (0.011131725f * w);
    const auto margin = juce::roundToInt (0.016697587f * w);
    const auto verticalPadding = juce::roundToInt (0.0074211503f * w);

    const auto wrapWidth = (float) (bodyWidth - 2 * sidePadding);
    // The colour has no influence on the measured size.
    const auto layout = textLayoutOf (layoutText (text, s, wrapWidth, lookAndFeel, Theme::text), wrapWidth);
    const auto width = bodyWidth + 2 * margin;
    const auto height = 2 * margin + (int) std::ceil (layout.getHeight()) + 2 * verticalPadding;
    // The label begins one margin higher than meterLabelBottom, so the body inside it starts level
    // with that line.
    return { (windowWidth - width) / 2, meterLabelBottom - margin, width, height };
}

void HelpPopup::paint (juce::Graphics& g, juce::Rectangle<float> labelBounds, const juce::String& text, float opacity,
                       float scale, CustomLookAndFeel& lookAndFeel)
{
    const auto margin = 18.0f * scale;
    // The margin here and the 12 and 8 units of padding below must match the fractions in
    // labelBoundsFor, or the text would wrap differently from how it was measured.
    const auto body = labelBounds.reduced (margin);
    const auto imageWidth = juce::roundToInt (labelBounds.getWidth());
    const auto imageHeight = juce::roundToInt (labelBounds.getHeight());

    if (imageWidth <= 0 || imageHeight <= 0)
        return;

    // The size alone decides whether the shadow is drawn anew. Opacity is applied when the image
    // is drawn, so a fade reuses the same image.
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
    textLayoutOf (layoutText (text, scale, textArea.getWidth(), lookAndFeel, Theme::text.withAlpha (alphaOf (opacity))),
                  textArea.getWidth())
        .draw (g, textArea);

    g.setColour (Theme::accent.withAlpha (alphaOf (0.3f * opacity)));
    // Moved in by half a pixel so that the one-pixel stroke lies wholly inside the body's edge.
    g.drawRoundedRectangle (body.reduced (0.5f), 6.0f, 1.0f);
}
