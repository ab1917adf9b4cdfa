/*
 * Runs the logger against real files and checks what it leaves on disk: header, line endings,
 * deletion of old files, rotation by size and the shared start time. The tests start a run, feed
 * it events, records and header facts, and call pass() to have them written before they read the
 * file back. The order of these calls matters, since a header fact lands only in a header that is
 * still to be written.
 */
#include "LoggerTestSupport.h"

#include <map>
#include <regex>
#include <set>

using namespace DiagTest;

namespace
{
void queueLongEvents (DiagnosticsLogger& logger, int count, int detailLength)
{
    const auto detail = juce::String::repeatedString ("x", detailLength);

    for (int i = 0; i < count; ++i)
        logger.logEvent ("bulk", detail);
}
} // namespace

class LogFile : public LoggerTest
{
};

TEST_F (LogFile, NameAndHeader)
{
    startRun();
    EXPECT_EQ (logger.getLogFolder(), logFolder());
    logger.addHeaderInfo ("plugin", "VRX-707 1.7.0 build 438");
    logger.addHeaderInfo ("cpuFlags", "");
    pass();

    const auto file = logger.getCurrentLogFile();
    EXPECT_EQ (file.getParentDirectory(), logFolder());
    EXPECT_TRUE (std::regex_match (file.getFileName().toStdString(), std::regex (R"(VRX707_diag_\d{8}_\d{6}_[0-9a-f]{8}\.csv)")))
        << file.getFileName();

    const auto bytes = readBytes (file);
    ASSERT_TRUE (startsWith (bytes, "# VRX-707 diagnostic log\n")) << "no byte-order mark, title first";

    const auto lines = readLines (file);
    // The indexing below needs five lines: title, start time, the two facts in the order in which
    // they were added, then the columns. A fact with an empty value still gets its line.
    ASSERT_GE (lines.size(), 5u);
    EXPECT_TRUE (std::regex_match (lines[1].text, std::regex (R"(# started=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d))")))
        << lines[1].text;
    EXPECT_EQ (lines[2].text, "# plugin=VRX-707 1.7.0 build 438");
    EXPECT_EQ (lines[3].text, "# cpuFlags=");
    EXPECT_EQ (lines[4].text, "# columns: SUMMARY,t,kind,count,meanMs,maxMs | DEADLINE,t,deadlineMs,blocks,missedBlocks,missedGaps"
                              " | DETAIL,t,kind,v1,v2 | EVENT,t,category,detail");

    // Facts added once the header is written wait for the next file's header.
    logger.addHeaderInfo ("late", "1");
    pass();
    EXPECT_TRUE (linesStartingWith (readLines (file), "# late=").empty());
}

TEST_F (LogFile, EveryLineKindEndsAsSpecified)
{
    startRun();
    logger.addHeaderInfo ("host", "test");
    logger.logEvent ("editor", "open");
    // The steps up to stop have to produce all ten kinds of line; the count of seen kinds at the
    // end fails if one is missing.
    logger.stateFlags.store (1);
    logger.setStatusProvider (0, [] { return juce::String ("blocks=1"); });
    logger.deadlineMs.store (10.0);

    // Seven dump decisions within a minute: six dumps and one suppressed.
    for (int i = 0; i < 7; ++i)
    {
        logger.record (DiagRecordKind::gpuWait, 3.0f, 0.0f);
        pass();
    }

    // The loop includes ringSize itself, so it stores one record more than the ring's size with no
    // pass between. That overrun is what the "dropped=" line reports.
    for (std::uint64_t i = 0; i <= DiagnosticsLogger::ringSize; ++i)
        logger.record (DiagRecordKind::audioBlock, 1.0f, 64.0f);

    pass();
    logger.record (DiagRecordKind::audioBlock, 1.0f, 64.0f);
    const auto file = logger.getCurrentLogFile();
    logger.stop();

    enum class Kind
    {
        header, queuedEvent, state, status, clock, overrun, summary, deadline, detail, finalReport
    };

    // Prefixes settle the first four kinds. What is left is taken as an EVENT line of four fields
    // and told apart by its category; an unknown category counts as a queued event.
    const auto classify = [] (const std::string& text)
    {
        if (startsWith (text, "# "))
            return Kind::header;
        if (startsWith (text, "SUMMARY,"))
            return Kind::summary;
        if (startsWith (text, "DEADLINE,"))
            return Kind::deadline;
        if (startsWith (text, "DETAIL,"))
            return Kind::detail;

        const auto fields = splitFields (text);
        // EXPECT is needed here, as the ASSERT macros return without a value and do not compile in
        // a lambda that returns one.
        EXPECT_EQ (fields.size(), 4u) << text;
        if (fields[2] == "state")
            return Kind::state;
        if (fields[2] == "gpuStat")
            return Kind::status;
        if (fields[2] == "clock")
            return Kind::clock;
        if (fields[2] == "diag" && startsWith (fields[3], "dropped="))
            return Kind::overrun;
        if (fields[2] == "diag" && startsWith (fields[3], "suppressedDumps="))
            return Kind::finalReport;
        return Kind::queuedEvent;
    };

    // The format mixes line endings: true stands for CR LF and false for a bare LF. A change to
    // the ending of one kind in the writer has to be matched here.
    const std::map<Kind, bool> endsWithCrlf {
        { Kind::header, false }, { Kind::queuedEvent, false }, { Kind::state, true },     { Kind::status, true },
        { Kind::clock, true },   { Kind::overrun, false },     { Kind::summary, false },  { Kind::deadline, true },
        { Kind::detail, true },  { Kind::finalReport, true },
    };

    std::set<Kind> seen;

    for (const auto& line : readLines (file))
    {
        ASSERT_TRUE (line.terminated) << line.text;
        EXPECT_EQ (line.text.find ('\r'), std::string::npos) << line.text;
        const auto kind = classify (line.text);
        seen.insert (kind);
        EXPECT_EQ (line.crlf, endsWithCrlf.at (kind)) << line.text;
    }

    EXPECT_EQ (seen.size(), endsWithCrlf.size());
}

TEST_F (LogFile, RetentionKeepsTwoWeeksAndTwentyFiles)
{
    struct Case
    {
        const char* name;
        std::vector<double> agesInDays;     // one matching log file per entry
        std::set<size_t> expectDeleted;     // indices into agesInDays
    };

    const auto hours = [] (int n) { return n / 24.0; };
    std::vector<double> twentyFive;

    // Ages rise with the index, from 1 to 25 hours, so indices 20 to 24 are the five oldest files.
    for (int i = 0; i < 25; ++i)
        twentyFive.push_back (hours (i + 1));

    // Files 0 to 20 are 1 to 21 hours old and file 21 is 15 days old. Removing the old one leaves
    // 21, so file 20 has to go as well.
    std::vector<double> twentyOnePlusOld (twentyFive.begin(), twentyFive.begin() + 21);
    twentyOnePlusOld.push_back (15.0);

    const std::vector<Case> cases {
        { "25 recent files: the 5 oldest go", twentyFive, { 20, 21, 22, 23, 24 } },
        { "a 15-day-old file goes whatever the count", { 1.0, 15.0, 2.0 }, { 1 } },
        { "13.9 days is still kept", { 13.9 }, {} },
        { "the old file goes first, then the oldest beyond 20", twentyOnePlusOld, { 20, 21 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        resetAll();
        ASSERT_TRUE (logFolder().createDirectory().wasOk());
        const auto nowMs = juce::Time::currentTimeMillis();
        std::vector<juce::File> files;

        for (size_t i = 0; i < c.agesInDays.size(); ++i)
        {
            // These names all carry the same date, so the expected ages can come only from the
            // modification times.
            auto file = logFolder().getChildFile ("VRX707_diag_20240101_000000_" + juce::String::toHexString ((int) i).paddedLeft ('0', 8) + ".csv");
            ASSERT_TRUE (file.replaceWithText ("# VRX-707 diagnostic log\n"));
            // Set after the text is written, because writing renews the modification time.
            ASSERT_TRUE (file.setLastModificationTime (juce::Time (nowMs - (juce::int64) (c.agesInDays[i] * 86400000.0))));
            files.push_back (file);
        }

        // Neither other files nor folders are touched, however old.
        const auto otherFile = logFolder().getChildFile ("VRX707_diag_notes.txt");
        const auto folderWithLogName = logFolder().getChildFile ("VRX707_diag_old.csv");
        otherFile.replaceWithText ("keep");
        folderWithLogName.createDirectory();
        otherFile.setLastModificationTime (juce::Time (nowMs - 100LL * 86400000));
        folderWithLogName.setLastModificationTime (juce::Time (nowMs - 100LL * 86400000));

        startRun();

        // The new run's own file does not count towards the twenty: of 25 older files, 20 stay
        // beside it.
        for (size_t i = 0; i < files.size(); ++i)
            EXPECT_EQ (files[i].existsAsFile(), c.expectDeleted.count (i) == 0) << files[i].getFileName();

        EXPECT_TRUE (otherFile.existsAsFile());
        EXPECT_TRUE (folderWithLogName.isDirectory());
        EXPECT_TRUE (logger.getCurrentLogFile().existsAsFile());
    }
}

TEST_F (LogFile, RotatesPastEightMebibytesAndRepeatsTheHeader)
{
    startRun();
    logger.addHeaderInfo ("first", "1");
    pass();
    const auto firstFile = logger.getCurrentLogFile();
    logger.addHeaderInfo ("late", "2");

    // 501 details of 17000 characters make 8517000 bytes, past the 8388608 of eight mebibytes even
    // without the rest of each line.
    queueLongEvents (logger, 501, 17000);
    logger.record (DiagRecordKind::mouse, 1.0f, 0.0f);
    pass();

    const auto secondFile = logger.getCurrentLogFile();
    ASSERT_NE (secondFile, firstFile);
    EXPECT_GT (firstFile.getSize(), DiagnosticsLogger::rotationBytes);
    EXPECT_EQ (readBytes (firstFile).back(), '\n');
    EXPECT_EQ (logFiles().size(), 2u);

    // The header is written by the next pass, with the same start time as the first file's.
    logger.logEvent ("after", "rotation");
    pass();
    const auto first = readLines (firstFile);
    const auto second = readLines (secondFile);
    ASSERT_GE (second.size(), 5u);
    EXPECT_EQ (second[0].text, first[0].text);
    EXPECT_EQ (second[1].text, first[1].text);
    // The late fact stands where the first file had its own fact, and the columns line follows at
    // once, so a fact already written is not repeated in the next header.
    EXPECT_EQ (second[2].text, "# late=2");
    EXPECT_EQ (second[3].text, first[3].text);
    EXPECT_EQ (second[4].text, "EVENT," + splitFields (second[4].text)[1] + ",after,rotation");
    EXPECT_TRUE (eventLines (first, "after").empty());

    // A small file is not rotated.
    pass();
    EXPECT_EQ (logger.getCurrentLogFile(), secondFile);
}

TEST_F (LogFile, FailedRotationEndsTheFileWorkForTheRun)
{
    startRun();
    pass();
    const auto folder = logFolder();
    // With the folder gone there is nowhere to create the next file, so the rotation forced below
    // has to fail.
    ASSERT_TRUE (folder.deleteRecursively());

    queueLongEvents (logger, 501, 17000);
    logger.record (DiagRecordKind::mouse, 1.0f, 0.0f);
    pass();
    EXPECT_EQ (logger.getCurrentLogFile(), juce::File());

    // Events and records that arrive after the failure must be taken without bringing the folder
    // back, which is checked after stop.
    logger.logEvent ("still", "accepted");
    logger.record (DiagRecordKind::uiTick, 30.0f, 0.0f);
    pass();
    logger.stop();
    EXPECT_FALSE (folder.exists());
    EXPECT_FALSE (logger.enabled.load());
}

TEST_F (LogFile, EveryRunOfTheProcessSharesTheStartTime)
{
    startRun();
    pass();
    const auto firstFile = logger.getCurrentLogFile();
    logger.stop();
    startRun();
    pass();
    const auto secondFile = logger.getCurrentLogFile();
    logger.stop();

    // Two runs within the same second have the same date and time in their names, and then only
    // the eight hex digits keep the files apart.
    ASSERT_NE (firstFile, secondFile);
    EXPECT_EQ (readLines (firstFile).at (1).text, readLines (secondFile).at (1).text);
}
