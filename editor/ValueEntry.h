#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <optional>

// Typed value entry: a small text field in a call-out box pointing at a control. Return commits the typed
// value, Escape or a click outside leaves the value as it was. Message thread only.
namespace ValueEntry
{
// The leading decimal number of a text (an optional sign, digits with at most one point): "12.5 dB" is 12.5,
// "1.2.3" is 1.2. Text that starts with no number has none, and then nothing is committed.
std::optional<double> parse (const juce::String& text);

// Sizes and colours a text field for entry at the window scale s; typing is limited to 12 characters of
// "0123456789.-+".
void configureField (juce::TextEditor& field, float s, const juce::Font& font);

// Sets a parameter to the typed value in its own units, limited and snapped to its range, in one gesture.
bool commitToParameter (juce::RangedAudioParameter& parameter, const juce::String& text);

// Sets a knob to the typed value, limited to its range; its attachment carries the value to its parameter.
bool commitToKnob (juce::Slider& knob, const juce::String& text);

// Opens the field, holding initialText all selected, in a modal call-out box on `parent` pointing at
// `target` (in parent coordinates). Return calls commit with the text, then closes the box.
juce::TextEditor& open (juce::Component& parent, juce::Rectangle<int> target, const juce::String& initialText,
                        float s, const juce::Font& font, std::function<void (const juce::String&)> commit);

// Closes the call-out box that holds a field, if any (asynchronously).
void dismiss (juce::TextEditor& field);
} // namespace ValueEntry
