/*
 * Renders numbers, timestamps and JUCE strings as plain text by appending to a std::string. The
 * number writers go through std::to_chars with a stack buffer, so they need no stream. Both time
 * functions split the timestamp in one shared helper and then pad each field to a fixed width,
 * which lets a reader cut the result by position. The two text filters share one byte-wise
 * replacement that leaves the length unchanged.
 */
#include "diagnostics/DiagnosticsText.h"

#include <charconv>
#include <cmath>
#include <ctime>

namespace DiagnosticsText
{
namespace
{
    // The digits go to a scratch buffer first because their count decides how many zeros precede
    // them: 7 with three digits becomes "007". A value wider than asked is written whole, not cut.
    void appendPadded (std::string& out, int value, int digits)
    {
        char buffer[16];
        const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value);
        const auto length = static_cast<int> (result.ptr - buffer);

        for (int i = length; i < digits; ++i)
            out.push_back ('0');

        out.append (buffer, result.ptr);
    }

    struct LocalTime
    {
        std::tm fields {};
        int milliseconds = 0;
        long offsetSeconds = 0;
    };

    LocalTime toLocalTime (std::int64_t millisecondsSinceEpoch)
    {
        auto seconds = millisecondsSinceEpoch / 1000;
        auto millis = millisecondsSinceEpoch % 1000;

        // Division truncates towards zero, so times before 1970 leave a negative remainder: -250
        // splits into 0 s and -250 ms, which becomes -1 s and 750 ms.
        if (millis < 0)
        {
            millis += 1000;
            --seconds;
        }

        LocalTime local;
        const auto asTimeT = static_cast<std::time_t> (seconds);
        // localtime_r fills the caller's struct, so threads do not share the static buffer that
        // localtime uses.
        localtime_r (&asTimeT, &local.fields);
        local.milliseconds = static_cast<int> (millis);
        local.offsetSeconds = local.fields.tm_gmtoff;
        return local;
    }

    std::string replaceCharacters (const juce::String& text, bool replaceCommas)
    {
        std::string result (text.toRawUTF8());

        for (auto& c : result)
        {
            // Without the cast, a signed char holding a UTF-8 byte of 0x80 or more would be
            // negative, fall below 0x20 and be blanked.
            const auto byte = static_cast<unsigned char> (c);

            if (byte < 0x20 || byte == 0x7f)
                c = ' ';
            else if (replaceCommas && c == ',')
                c = '|';
        }

        return result;
    }
} // namespace

void appendFixed (std::string& out, double value, int decimals)
{
    char buffer[64];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, decimals);

    // A number can outgrow the buffer: 1e70 has 71 digits before the point, so to_chars reports an
    // error and "nan" is written.
    if (result.ec == std::errc())
        out.append (buffer, result.ptr);
    else
        out.append ("nan");
}

void appendInteger (std::string& out, std::int64_t value)
{
    // The longest 64-bit integer takes 20 characters, so the conversion cannot fail.
    char buffer[24];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value);
    out.append (buffer, result.ptr);
}

void appendUnsigned (std::string& out, std::uint64_t value)
{
    char buffer[24];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value);
    out.append (buffer, result.ptr);
}

std::string isoLocalTime (std::int64_t millisecondsSinceEpoch)
{
    const auto local = toLocalTime (millisecondsSinceEpoch);
    std::string out;
    out.reserve (32);

    // tm_year counts from 1900 and tm_mon from 0.
    appendPadded (out, local.fields.tm_year + 1900, 4);
    out.push_back ('-');
    appendPadded (out, local.fields.tm_mon + 1, 2);
    out.push_back ('-');
    appendPadded (out, local.fields.tm_mday, 2);
    out.push_back ('T');
    appendPadded (out, local.fields.tm_hour, 2);
    out.push_back (':');
    appendPadded (out, local.fields.tm_min, 2);
    out.push_back (':');
    appendPadded (out, local.fields.tm_sec, 2);
    out.push_back ('.');
    appendPadded (out, local.milliseconds, 3);

    if (local.offsetSeconds == 0)
    {
        out.push_back ('Z');
        return out;
    }

    // The sign is written separately, so the split works on the magnitude: -12600 s is 210 minutes
    // and gives "-03:30".
    const auto offsetMinutes = std::labs (local.offsetSeconds) / 60;
    out.push_back (local.offsetSeconds < 0 ? '-' : '+');
    appendPadded (out, static_cast<int> (offsetMinutes / 60), 2);
    out.push_back (':');
    appendPadded (out, static_cast<int> (offsetMinutes % 60), 2);
    return out;
}

std::string compactLocalTime (std::int64_t millisecondsSinceEpoch)
{
    const auto local = toLocalTime (millisecondsSinceEpoch);
    std::string out;
    out.reserve (16);

    appendPadded (out, local.fields.tm_year + 1900, 4);
    appendPadded (out, local.fields.tm_mon + 1, 2);
    appendPadded (out, local.fields.tm_mday, 2);
    out.push_back ('_');
    appendPadded (out, local.fields.tm_hour, 2);
    appendPadded (out, local.fields.tm_min, 2);
    appendPadded (out, local.fields.tm_sec, 2);
    return out;
}

std::string csvField (const juce::String& text)
{
    return replaceCharacters (text, true);
}

std::string headerText (const juce::String& text)
{
    return replaceCharacters (text, false);
}
} // namespace DiagnosticsText
