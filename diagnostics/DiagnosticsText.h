#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>

// Text building for the diagnostics log. The log is read by tools, so numbers never follow the
// process locale (a host may install one with a decimal comma) and no field may split a CSV line.
namespace DiagnosticsText
{
    // Appends value in fixed-point notation with the given number of decimals, rounded to nearest.
    void appendFixed (std::string& out, double value, int decimals);

    void appendInteger (std::string& out, std::int64_t value);
    void appendUnsigned (std::string& out, std::uint64_t value);

    // ISO 8601 local time with milliseconds and UTC offset, e.g. "2025-03-01T14:15:03.250+01:00",
    // or a trailing "Z" when the local offset is zero.
    std::string isoLocalTime (std::int64_t millisecondsSinceEpoch);

    // "YYYYMMDD_HHMMSS" in local time, as used in log file names.
    std::string compactLocalTime (std::int64_t millisecondsSinceEpoch);

    // Text that goes into one CSV field: commas become '|' and line breaks and other control
    // characters become blanks, so the field can neither add columns nor end the line.
    std::string csvField (const juce::String& text);

    // Text that goes into one header line: line breaks and other control characters become blanks.
    std::string headerText (const juce::String& text);
}
