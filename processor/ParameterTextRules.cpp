/*
 * Turns parameter values into one-decimal display text and typed text back into values, with the
 * clip ceiling also converted between its 0 to 100 scale and dBFS.
 */
#include "processor/ParameterTextRules.h"

namespace ParameterTextRules
{
juce::String decimalText (float value)
{
    return juce::String (value, 1);
}

juce::String percentText (float value)
{
    return decimalText (value) + " %";
}

juce::String decibelText (float value)
{
    return decimalText (value) + " dB";
}

juce::String ceilingText (float value)
{
    // Maps 0 to 100 linearly onto -24 to 0 dBFS: 75 gives -6.
    const float dbfs = value * 0.24f - 24.0f;

    // Values within a rounding step of the top read as exactly 0 dBFS rather than "-0.0".
    if (dbfs > -0.05f)
        return "0.0 dBFS";

    return decimalText (dbfs) + " dBFS";
}

float numberParse (const juce::String& text)
{
    // Reads the leading number and ignores a unit after it; text without a number gives 0.
    return text.getFloatValue();
}

float characterParse (const juce::String& text)
{
    const auto trimmed = text.trim();

    if (trimmed.equalsIgnoreCase ("Cold"))
        return 0.0f;

    if (trimmed.equalsIgnoreCase ("Hot"))
        return 10.0f;

    return trimmed.getFloatValue();
}

float ceilingParse (const juce::String& text)
{
    const float dbfs = juce::jlimit (-24.0f, 0.0f, text.trim().getFloatValue());
    // Inverse of ceilingText: "-12 dBFS" gives about 50.
    return dbfs * 4.166667f + 100.0f;
}
} // namespace ParameterTextRules
