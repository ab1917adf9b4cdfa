/*
 * Checks how typed text becomes a value: parse reads a number from the start of the text, and the
 * commit functions apply it to a parameter or a knob and return false, changing nothing, when
 * there is none.
 */
#include <gtest/gtest.h>

#include "editor/ValueEntry.h"
#include "processor/AmalgoraProcessor.h"

TEST (ValueEntry, ReadsTheLeadingNumberOrNothing)
{
    struct Case { const char* text; std::optional<double> value; };
    // Reading stops at the first character that can't continue the number, so "1.2.3" gives 1.2.
    // At least one digit is needed, and a leading space is not skipped.
    const Case cases[] { { "50", 50.0 },       { "-6.0 dB", -6.0 }, { "+3.5", 3.5 },   { "1.2.3", 1.2 },
                         { ".5", 0.5 },        { "7.", 7.0 },       { "12abc", 12.0 }, { "", std::nullopt },
                         { "abc", std::nullopt }, { "-", std::nullopt }, { ".", std::nullopt }, { "--5", std::nullopt },
                         { " 5", std::nullopt } };

    for (const auto& c : cases)
        EXPECT_EQ (ValueEntry::parse (c.text), c.value) << "\"" << c.text << "\"";
}

TEST (ValueEntry, CommitsParsedTextToAParameterAndLeavesItOtherwise)
{
    AmalgoraProcessor processor;
    auto& ceiling = *processor.parameters.getParameter ("analogClipCeil");
    // Starts away from 50, so the commit below has to make a real change.
    ceiling.setValueNotifyingHost (ceiling.convertTo0to1 (75.0f));

    EXPECT_TRUE (ValueEntry::commitToParameter (ceiling, "50"));
    EXPECT_FLOAT_EQ (ceiling.convertFrom0to1 (ceiling.getValue()), 50.0f);
    EXPECT_EQ (ceiling.getCurrentValueAsText(), ceiling.getText (ceiling.getValue(), 100));

    for (const auto* bad : { "", "abc", "dB", "-" })
    {
        EXPECT_FALSE (ValueEntry::commitToParameter (ceiling, bad)) << bad;
        EXPECT_FLOAT_EQ (ceiling.convertFrom0to1 (ceiling.getValue()), 50.0f) << bad;
    }

    // A number beyond the range is accepted and clamped to the top, not refused.
    EXPECT_TRUE (ValueEntry::commitToParameter (ceiling, "250"));
    EXPECT_FLOAT_EQ (ceiling.getValue(), 1.0f);

    // A choice parameter snaps to a choice.
    auto& oversample = *processor.parameters.getParameter ("oversample");
    EXPECT_TRUE (ValueEntry::commitToParameter (oversample, "1.4"));
    EXPECT_FLOAT_EQ (oversample.convertFrom0to1 (oversample.getValue()), 1.0f);
}

TEST (ValueEntry, KnobCommitClampsAndTheFieldTakesTwelveAllowedCharacters)
{
    juce::Slider knob;
    knob.setRange (-24.0, 24.0);
    EXPECT_TRUE (ValueEntry::commitToKnob (knob, "30"));
    EXPECT_DOUBLE_EQ (knob.getValue(), 24.0);
    EXPECT_FALSE (ValueEntry::commitToKnob (knob, "loud"));
    EXPECT_DOUBLE_EQ (knob.getValue(), 24.0);

    juce::TextEditor field;
    ValueEntry::configureField (field, 1.5f, juce::Font (16.0f));
    // 120 by 36 at scale 1.5 corresponds to 80 by 24 at scale 1.
    EXPECT_EQ (field.getWidth(), 120);
    EXPECT_EQ (field.getHeight(), 36);
    field.insertTextAtCaret ("12a.5-+x");
    // The filter checks single characters, not whether they form a number. Six are kept here, so
    // only six of the next ten fit.
    EXPECT_EQ (field.getText(), "12.5-+");
    field.insertTextAtCaret ("1234567890");
    EXPECT_EQ (field.getText().length(), 12);
}
