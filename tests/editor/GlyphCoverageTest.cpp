#include "EditorWindowTestSupport.h"
#include "editor/HelpPopup.h"
#include "editor/HelpTexts.h"
#include "editor/SlideToggle.h"

namespace
{
// A text the window draws and whether it is drawn in a fixed face (Latin) or by the look-and-feel's rule.
struct DrawnText
{
    juce::String text;
    juce::String where;
    bool fixedLatinFace = false;
};

void collectTexts (juce::Component& component, std::vector<DrawnText>& texts)
{
    const auto where = component.getName().isNotEmpty() ? component.getName()
                                                         : juce::String (typeid (component).name());

    if (auto* label = dynamic_cast<juce::Label*> (&component))
        texts.push_back ({ label->getText(), where });
    else if (auto* button = dynamic_cast<juce::Button*> (&component))
        texts.push_back ({ button->getButtonText(), where });
    else if (auto* box = dynamic_cast<juce::ComboBox*> (&component))
        for (int i = 0; i < box->getNumItems(); ++i)
            texts.push_back ({ box->getItemText (i), where });
    else if (auto* toggle = dynamic_cast<SlideToggle*> (&component))
        for (int i = 0; i < toggle->getNumPositions(); ++i)
            texts.push_back ({ toggle->getLabel (i), where, toggle->getTypeface() != nullptr });
    else if (auto* panel = dynamic_cast<OptionsPanel*> (&component))
        for (const auto& item : panel->getItems())
            texts.push_back ({ item.text, where });

    for (auto* child : component.getChildren())
        collectTexts (*child, texts);
}
} // namespace

TEST (GlyphCoverage, ReadsTheCharacterMapOfAFont)
{
    CustomLookAndFeel lookAndFeel;
    const auto& latin = lookAndFeel.getCoverage (false);
    EXPECT_TRUE (latin.coversAll (juce::String (juce::CharPointer_UTF8 ("Tube Drive -36 dB 100 % \xc2\xb0"))));
    EXPECT_FALSE (latin.covers (0x3042));
    EXPECT_TRUE (lookAndFeel.getCoverage (true).covers (0x3042));
    EXPECT_TRUE (GlyphCoverage (nullptr, 0).isEmpty());
    const char garbage[] = "not a font at all";
    EXPECT_TRUE (GlyphCoverage (garbage, sizeof (garbage)).isEmpty());
}

// JUCE 7 has no per-glyph fallback: a character missing from the face a text is drawn in shows as nothing.
TEST (GlyphCoverage, EveryTextTheWindowDrawsIsInItsFace)
{
    EditorTest::forgetLastWindowSettings();

    for (const bool extended : { false, true })
    {
        AmalgoraProcessor processor;
        processor.row2Expanded.store (extended);
        EditorTest::ShownEditor shown (processor);
        auto& lookAndFeel = shown.editor->getCustomLookAndFeel();

        std::vector<DrawnText> texts;
        collectTexts (*shown.editor, texts);

        // Drawn by the components themselves: the menu marks and arrows, the meter's scale.
        for (const auto* symbol : { "\xe2\x96\xb6", "\xe2\x97\x80", "\xe2\x97\x8f", "\xe2\x97\x8b", "\xe2\x96\xb2",
                                    "\xe2\x96\xbc" })
            texts.push_back ({ juce::String (juce::CharPointer_UTF8 (symbol)), "OptionsPanel marks" });

        for (int k = -36; k <= 0; k += 6)
            texts.push_back ({ juce::String (k), "RmsMeter scale", true });

        ASSERT_GT (texts.size(), 10u);

        for (const auto& drawn : texts)
        {
            const auto japanese = ! drawn.fixedLatinFace && lookAndFeel.drawsInJapaneseFace (drawn.text);
            EXPECT_TRUE (lookAndFeel.getCoverage (japanese).coversAll (drawn.text))
                << "\"" << drawn.text << "\" in " << drawn.where << " (" << (japanese ? "Japanese" : "Latin")
                << " face)";
        }
    }
}

// Every help text, in both languages, as the help bubble sets it: each run of it in a face that holds all of
// its characters (the Latin face lacks the arrow of "A→B", which the bubble sets in the Japanese face).
TEST (GlyphCoverage, EveryHelpTextIsInItsFaces)
{
    CustomLookAndFeel lookAndFeel;
    int latinRuns = 0, japaneseRuns = 0;

    for (const auto& [key, text] : helpTextTable())
    {
        juce::String joined;

        for (const auto& run : HelpPopup::splitIntoRuns (text, lookAndFeel))
        {
            EXPECT_TRUE (lookAndFeel.getCoverage (run.japaneseFace).coversAll (run.text))
                << key << ": \"" << run.text << "\" (" << (run.japaneseFace ? "Japanese" : "Latin") << " face)";
            ++(run.japaneseFace ? japaneseRuns : latinRuns);
            joined += run.text;
        }

        // The English paragraph and a blank line, then the rest of the text after its first line break.
        const auto lineBreak = text.indexOfChar ('\n');
        EXPECT_EQ (joined, text.substring (0, lineBreak) + "\n\n" + text.substring (lineBreak + 1)) << key;
    }

    EXPECT_GE (latinRuns, 52);
    EXPECT_GE (japaneseRuns, 52);

    const auto runs = HelpPopup::splitIntoRuns (helpTextTable().at ("presetCopy"), lookAndFeel);
    ASSERT_GE (runs.size(), 3u);
    EXPECT_FALSE (runs[0].japaneseFace);
    EXPECT_TRUE (runs[1].japaneseFace);
    EXPECT_EQ (runs[1].text, juce::String (juce::CharPointer_UTF8 ("\xe2\x86\x92")));
}
