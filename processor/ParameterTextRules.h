#pragma once

#include <juce_core/juce_core.h>

// Value-to-text and text-to-value rules shared by the float parameters. They are stateless and safe on
// any thread. Texts follow juce::String's one-decimal formatting so hosts show exactly what the editor shows.
namespace ParameterTextRules
{
    juce::String decimalText (float value);
    juce::String percentText (float value);
    juce::String decibelText (float value);
    juce::String ceilingText (float value);

    float numberParse (const juce::String& text);
    float characterParse (const juce::String& text);
    float ceilingParse (const juce::String& text);
}
