#pragma once

#include "LoggerTestSupport.h"
#include "support/StackSymbols.h"

#include <cstdint>
#include <string>
#include <vector>

namespace DiagTest
{
// One "uiStall" event of a log file, taken apart. The log turns the commas of a detail into '|', so
// the entries of at= arrive separated by '|'.
struct StallReport
{
    struct AtEntry
    {
        std::string module;
        int count = 0;
        bool hasOffset = false;
        std::uint64_t offset = 0;
    };

    struct Frame
    {
        std::string module; // empty: an address outside every module
        std::uint64_t offset = 0;
    };

    std::string text;
    double ms = -1.0;
    int samples = -1;
    std::vector<AtEntry> at;
    std::vector<Frame> stack;

    static StallReport parse (const std::string& detail)
    {
        StallReport report;
        report.text = detail;

        for (const auto& pair : splitFields (detail, ';'))
        {
            const auto equals = pair.find ('=');
            const auto key = pair.substr (0, equals);
            const auto value = equals == std::string::npos ? std::string() : pair.substr (equals + 1);

            if (key == "ms")
                report.ms = std::stod (value);
            else if (key == "samples")
                report.samples = std::stoi (value);
            else if (key == "at" && ! value.empty())
                for (const auto& entry : splitFields (value, '|'))
                    report.at.push_back (parseAtEntry (entry));
            else if (key == "stack")
                for (const auto& frame : splitFields (value, '<'))
                    report.stack.push_back (parseFrame (frame));
        }

        return report;
    }

    static std::vector<StallReport> allIn (const std::vector<juce::File>& files)
    {
        std::vector<StallReport> reports;

        for (const auto& file : files)
            for (const auto& line : eventLines (readLines (file), "uiStall"))
                reports.push_back (parse (splitFields (line.text)[3]));

        return reports;
    }

    // The functions the frames lie in, by their modules' symbol tables ("?" where none can say). The
    // first frame is a program counter, the others return addresses, looked up one byte earlier.
    static std::vector<std::string> functionsOf (const std::vector<Frame>& frames)
    {
        std::vector<StackSymbols::Location> locations;

        for (size_t i = 0; i < frames.size(); ++i)
            locations.push_back ({ frames[i].module, frames[i].offset - (i > 0 ? 1 : 0) });

        return StackSymbols::functionsAt (locations);
    }

private:
    static AtEntry parseAtEntry (const std::string& text)
    {
        AtEntry entry;
        const auto colon = text.rfind (':');
        entry.module = text.substr (0, colon);
        const auto rest = text.substr (colon + 1);
        const auto plus = rest.find ("+0x");
        entry.count = std::stoi (rest.substr (0, plus));

        if (plus != std::string::npos)
        {
            entry.hasOffset = true;
            entry.offset = std::stoull (rest.substr (plus + 3), nullptr, 16);
        }

        return entry;
    }

    static Frame parseFrame (const std::string& text)
    {
        Frame frame;
        const auto plus = text.rfind ("+0x");

        if (plus == std::string::npos)
        {
            frame.offset = std::stoull (text.substr (2), nullptr, 16);
            return frame;
        }

        frame.module = text.substr (0, plus);
        frame.offset = std::stoull (text.substr (plus + 3), nullptr, 16);
        return frame;
    }
};
} // namespace DiagTest
