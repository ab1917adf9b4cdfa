/*
 * Gives the logger tests a fixture and helpers that read log files back. Files are read as raw
 * bytes, cut into lines that remember their endings, then split into fields and filtered by prefix
 * or event category. A typical test calls startRun(), offers data, calls pass() and reads
 * currentLines(); after a stop it goes through logFiles() instead. The fixture works on the
 * process-wide logger, so its state is cleared around each test.
 */
#pragma once

#include <gtest/gtest.h>

#include "diagnostics/DiagnosticsLogger.h"
#include "support/TestHome.h"

#include <string>
#include <vector>

namespace DiagTest
{
// One line of a log file with the way it ended.
struct Line
{
    std::string text;
    bool crlf = false;
    // False only for a last line without a newline, which shows a write that broke off.
    bool terminated = false;
};

inline juce::File productFolder()
{
    return TestHome::appDataFolder().getChildFile ("Orvelle").getChildFile ("VRX-707");
}

inline juce::File logFolder()
{
    return productFolder().getChildFile ("Logs");
}

// Log files in the log folder, oldest name first (names start with the opening time).
inline std::vector<juce::File> logFiles()
{
    auto found = logFolder().findChildFiles (juce::File::findFiles, false, "VRX707_diag_*.csv",
                                             juce::File::FollowSymlinks::no);
    found.sort();
    return { found.begin(), found.end() };
}

inline std::string readBytes (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    // The length is passed explicitly, so zero bytes in the file do not cut the text short.
    return { static_cast<const char*> (data.getData()), data.getSize() };
}

inline std::vector<Line> readLines (const juce::File& file)
{
    const auto bytes = readBytes (file);
    std::vector<Line> lines;
    size_t begin = 0;

    // "a\r\nb" gives "a" with crlf and terminated set, then "b" with neither. A file that ends in
    // a newline adds no empty last line.
    while (begin < bytes.size())
    {
        const auto end = bytes.find ('\n', begin);

        if (end == std::string::npos)
        {
            lines.push_back ({ bytes.substr (begin), false, false });
            break;
        }

        Line line;
        line.terminated = true;
        // The end > begin test keeps an empty line from looking at the byte before it, which would
        // be out of range at the start of the file.
        line.crlf = end > begin && bytes[end - 1] == '\r';
        line.text = bytes.substr (begin, end - begin - (line.crlf ? 1 : 0));
        lines.push_back (line);
        begin = end + 1;
    }

    return lines;
}

// Empty fields are kept: "a,,b" gives three. Empty text gives one empty field, so index 0 is
// always valid.
inline std::vector<std::string> splitFields (const std::string& text, char separator = ',')
{
    std::vector<std::string> fields;
    size_t begin = 0;

    for (;;)
    {
        const auto end = text.find (separator, begin);
        fields.push_back (text.substr (begin, end == std::string::npos ? std::string::npos : end - begin));

        if (end == std::string::npos)
            return fields;

        begin = end + 1;
    }
}

inline bool startsWith (const std::string& text, const std::string& prefix)
{
    return text.compare (0, prefix.size(), prefix) == 0;
}

inline std::vector<Line> linesStartingWith (const std::vector<Line>& lines, const std::string& prefix)
{
    std::vector<Line> result;

    for (const auto& line : lines)
        if (startsWith (line.text, prefix))
            result.push_back (line);

    return result;
}

// EVENT lines of one category.
inline std::vector<Line> eventLines (const std::vector<Line>& lines, const std::string& category)
{
    std::vector<Line> result;

    for (const auto& line : lines)
    {
        const auto fields = splitFields (line.text);

        // The size is tested first, since header lines and short lines have no third field.
        if (fields.size() >= 3 && fields[0] == "EVENT" && fields[2] == category)
            result.push_back (line);
    }

    return result;
}

// Every test starts with a stopped logger in a new user's home and leaves it stopped.
class LoggerTest : public ::testing::Test
{
protected:
    void SetUp() override { resetAll(); }
    void TearDown() override { resetAll(); }

    static void resetAll()
    {
        auto& logger = DiagnosticsLogger::getInstance();
        // Stopping comes first, so that no run is still writing when the state is reset and the
        // home folder is wiped.
        logger.stop();
        logger.resetForTesting();
        TestHome::wipe();
    }

    // A logging run whose writer passes the test runs itself.
    void startRun()
    {
        logger.startWithoutWriterThreadForTesting();
        // A failed ASSERT leaves only this function; the calling test carries on.
        ASSERT_TRUE (logger.enabled.load());
    }

    // With force, records below their thresholds get DETAIL lines too.
    void pass (bool force = false) { logger.runWriterPassForTesting (force); }

    std::vector<Line> currentLines() const { return readLines (logger.getCurrentLogFile()); }

    DiagnosticsLogger& logger = DiagnosticsLogger::getInstance();
};
} // namespace DiagTest
