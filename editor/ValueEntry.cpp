/*
 * Turns typed text into a parameter or knob value by way of a short-lived text field in a call-out
 * box. open builds the field, gives its ownership to the box and ties Return to the caller's
 * commit function followed by dismiss. The two commit functions both go through parse and return
 * false, leaving their target untouched, when the text yields no number.
 */
#include "editor/ValueEntry.h"

#include "editor/Theme.h"

namespace ValueEntry
{
std::optional<double> parse (const juce::String& text)
{
    auto p = text.getCharPointer();
    juce::String number;

    // One sign at most is taken here, so "+-3" stops at the second sign before any digit and gives
    // no value.
    if (*p == '+' || *p == '-')
        number += juce::String::charToString (p.getAndAdvance());

    bool digits = false, point = false;

    for (;; ++p)
    {
        const auto c = *p;

        if (c >= '0' && c <= '9')
            digits = true;
        else if (c == '.' && ! point)
            point = true;
        else
            break;

        number += juce::String::charToString (c);
    }

    // A lone "-" or "." would otherwise convert to 0 and be committed as if typed.
    if (! digits)
        return std::nullopt;

    return number.getDoubleValue();
}

void configureField (juce::TextEditor& field, float s, const juce::Font& font)
{
    field.setSize (juce::roundToInt (80.0f * s), juce::roundToInt (24.0f * s));
    field.setFont (font);
    field.setColour (juce::TextEditor::backgroundColourId, Theme::panel);
    field.setColour (juce::TextEditor::textColourId, Theme::accent);
    field.setColour (juce::TextEditor::outlineColourId, Theme::accent.withAlpha ((juce::uint8) 0x80));
    field.setColour (juce::TextEditor::highlightColourId, Theme::accent.withAlpha ((juce::uint8) 0x4c));
    field.setColour (juce::TextEditor::focusedOutlineColourId, Theme::accent);
    field.setColour (juce::CaretComponent::caretColourId, Theme::accent);

    if (field.getJustificationType() != juce::Justification::centred)
        field.setJustification (juce::Justification::centred);

    field.setInputRestrictions (12, "0123456789.-+");
}

bool commitToParameter (juce::RangedAudioParameter& parameter, const juce::String& text)
{
    const auto value = parse (text);

    if (! value)
        return false;

    // Snapping comes first because it also limits: in a range of 0 to 10, "25" becomes 10 before
    // it is normalised.
    const auto& range = parameter.getNormalisableRange();
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue ((float) *value)));
    parameter.endChangeGesture();
    return true;
}

bool commitToKnob (juce::Slider& knob, const juce::String& text)
{
    const auto value = parse (text);

    if (! value)
        return false;

    knob.setValue (juce::jlimit (knob.getMinimum(), knob.getMaximum(), *value), juce::sendNotificationAsync);
    return true;
}

juce::TextEditor& open (juce::Component& parent, juce::Rectangle<int> target, const juce::String& initialText,
                        float s, const juce::Font& font, std::function<void (const juce::String&)> commit)
{
    auto field = std::make_unique<juce::TextEditor>();
    configureField (*field, s, font);
    field->setText (initialText, false);
    field->selectAll();

    // The pointer outlives the move below, since the box takes over the same object.
    auto* raw = field.get();
    raw->onReturnKey = [raw, commit = std::move (commit)]
    {
        // commit returns nothing to test, so the box closes even when the text was rejected.
        commit (raw->getText());
        dismiss (*raw);
    };
    raw->onEscapeKey = [raw] { dismiss (*raw); };

    auto& box = juce::CallOutBox::launchAsynchronously (std::move (field), target, &parent);

    if (&box.getLookAndFeel() != &parent.getLookAndFeel())
        box.setLookAndFeel (&parent.getLookAndFeel());

    // Focus needs a field that is already on screen, hence after the launch.
    raw->grabKeyboardFocus();
    return *raw;
}

void dismiss (juce::TextEditor& field)
{
    // The box closes later from the message queue, so the field still exists when its key callback
    // returns.
    if (auto* box = field.findParentComponentOfClass<juce::CallOutBox>())
        box->dismiss();
}
} // namespace ValueEntry
