/*
 * Runs the logger's writer pass by hand and checks the lines it leaves in the log file. A test
 * starts a run, queues events or adds records, calls pass() and parses the current file; the file
 * keeps growing, so counts after a later pass include the lines of earlier ones. Time is moved
 * with advanceClockForTesting() instead of waiting. In a split line field 0 names the line, field
 * 1 is the time and the rest is what it reports. WriterPass covers what passes write,
 * DumpRateLimit how many dumps a minute allows and how refused ones are reported.
 */
#include "LoggerTestSupport.h"

using namespace DiagTest;

class WriterPass : public LoggerTest
{
protected:
    std::vector<Line> details() const { return linesStartingWith (currentLines(), "DETAIL,"); }
};

TEST_F (WriterPass, PassWithoutRecordsWritesTextLinesButNoSummaryEvenWhenForced)
{
    startRun();
    logger.logEvent ("editor", "open");
    logger.stateFlags.store (5);
    logger.setStatusProvider (0, [] { return juce::String ("blocks=3"); });
    pass (true);

    const auto lines = currentLines();
    EXPECT_EQ (eventLines (lines, "editor").size(), 1u);
    EXPECT_EQ (eventLines (lines, "state").size(), 1u);
    EXPECT_EQ (eventLines (lines, "gpuStat").size(), 1u);
    EXPECT_EQ (eventLines (lines, "clock").size(), 1u);
    EXPECT_TRUE (linesStartingWith (lines, "SUMMARY,").empty());
    EXPECT_TRUE (linesStartingWith (lines, "DEADLINE,").empty());
    EXPECT_TRUE (linesStartingWith (lines, "DETAIL,").empty());
}

TEST_F (WriterPass, StateLineOnlyWhenTheWordIsSetAndChanged)
{
    startRun();
    pass();
    EXPECT_TRUE (eventLines (currentLines(), "state").empty());

    logger.stateFlags.store (0b1010);
    pass();
    pass();
    // The two words are each other's complement, so each of the four fields is seen as 0 and as 1.
    // The repeated pass between them must add nothing.
    logger.stateFlags.store (0b0101);
    pass();

    const auto lines = eventLines (currentLines(), "state");
    ASSERT_EQ (lines.size(), 2u);
    EXPECT_EQ (splitFields (lines[0].text)[3], "bypassed=0;playing=1;editorOpen=0;gpu=1");
    EXPECT_EQ (splitFields (lines[1].text)[3], "bypassed=1;playing=0;editorOpen=1;gpu=0");
}

TEST_F (WriterPass, ClockLineOnTheFirstPassThenEveryMinute)
{
    startRun();
    pass();
    pass();
    EXPECT_EQ (eventLines (currentLines(), "clock").size(), 1u);

    logger.advanceClockForTesting (59.0);
    pass();
    EXPECT_EQ (eventLines (currentLines(), "clock").size(), 1u);

    // 59 + 1.5 = 60.5 s after the first clock line, so the minute is just over; at 59 s it was
    // not.
    logger.advanceClockForTesting (1.5);
    pass();
    const auto clocks = eventLines (currentLines(), "clock");
    ASSERT_EQ (clocks.size(), 2u);
    EXPECT_TRUE (clocks[1].crlf);
}

TEST_F (WriterPass, SummaryUsesValidRecordsOnlyInKindOrder)
{
    startRun();
    logger.record (DiagRecordKind::uiGap, 10.0f, 0.0f);
    logger.record (DiagRecordKind::uiGap, 20.0f, 0.0f);
    logger.record (DiagRecordKind::uiGap, 30.0f, 0.0f);
    logger.record (DiagRecordKind::audioBlock, 0.25f, 64.0f);
    // Kinds outside the valid ones must not get a summary line or distort another's; 999 would
    // stand out as a maximum.
    logger.record (static_cast<DiagRecordKind> (0), 999.0f, 0.0f);
    logger.record (static_cast<DiagRecordKind> (14), 999.0f, 0.0f);
    logger.record (static_cast<DiagRecordKind> (200), 999.0f, 0.0f);
    pass();

    const auto summaries = linesStartingWith (currentLines(), "SUMMARY,");
    ASSERT_EQ (summaries.size(), 2u);
    const auto audio = splitFields (summaries[0].text);
    const auto gap = splitFields (summaries[1].text);
    EXPECT_EQ (std::vector<std::string> (audio.begin() + 2, audio.end()), (std::vector<std::string> { "audioBlock", "1", "0.250", "0.250" }));
    // Of 10, 20 and 30 the line gives the count 3, the middle 20.000 and the largest 30.000.
    EXPECT_EQ (std::vector<std::string> (gap.begin() + 2, gap.end()), (std::vector<std::string> { "uiGap", "3", "20.000", "30.000" }));
    EXPECT_EQ (audio[1], gap[1]) << "all summary lines of a pass share one time stamp";
    EXPECT_FALSE (summaries[0].crlf);

    // The next pass starts where this one ended.
    logger.record (DiagRecordKind::uiGap, 40.0f, 0.0f);
    pass();
    const auto next = linesStartingWith (currentLines(), "SUMMARY,");
    ASSERT_EQ (next.size(), 3u);
    // The third line in the file is the second pass's; it counts its one new record, not 4.
    EXPECT_EQ (splitFields (next[2].text)[3], "1");
}

TEST_F (WriterPass, DumpThresholdsAreStrict)
{
    struct Case
    {
        DiagRecordKind kind;
        float quiet;    // the largest value that does not dump
        float loud;     // a value that does
    };

    // Kinds without a threshold of their own never dump, however large the value.
    const std::vector<Case> cases {
        { DiagRecordKind::uiTick, 20.0f, 20.5f },      { DiagRecordKind::uiGap, 100.0f, 100.5f },
        { DiagRecordKind::paint, 16.0f, 16.5f },       { DiagRecordKind::watchdog, 50.0f, 50.5f },
        { DiagRecordKind::filmWait, 5.0f, 5.5f },      { DiagRecordKind::gpuEncode, 2.0f, 2.5f },
        { DiagRecordKind::gpuWait, 1.0f, 1.5f },       { DiagRecordKind::postPaint, 50.0f, 50.5f },
        { DiagRecordKind::audioBlock, 1.0e6f, -1.0f }, { DiagRecordKind::audioGap, 1.0e6f, -1.0f },
        { DiagRecordKind::audioCore, 1.0e6f, -1.0f },  { DiagRecordKind::mouse, 1.0e6f, -1.0f },
        { DiagRecordKind::paintArea, 1.0e6f, -1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (static_cast<int> (c.kind));
        // Eight kinds dump in this loop, more than the six dumps a minute allows, so each kind
        // needs a fresh logger; details() would also add up.
        resetAll();
        startRun();

        for (int i = 0; i < 20; ++i)
            logger.record (c.kind, c.quiet, 0.0f);

        pass();
        EXPECT_TRUE (details().empty());

        // A negative loud value marks the kinds without a threshold, for which there is no dump to
        // check.
        if (c.loud < 0.0f)
            continue;

        logger.record (c.kind, c.loud, 7.0f);
        pass();
        const auto dumped = details();

        // Every record of the last 3 s not dumped before: the 20 quiet ones and the loud one.
        ASSERT_EQ (dumped.size(), 21u);
        const auto last = splitFields (dumped.back().text);
        ASSERT_EQ (last.size(), 5u);
        EXPECT_EQ (last[3], juce::String (c.loud, 3).toStdString());
        EXPECT_EQ (last[4], "7.000");
        // For 12.3456 the length is 7 and the point is at 2, and 7 - 2 - 1 leaves 4 decimals.
        EXPECT_EQ (last[1].size() - last[1].find ('.') - 1, 4u) << "detail times have four decimals";
        EXPECT_TRUE (dumped.back().crlf);
    }
}

TEST_F (WriterPass, DumpShowsOnlyTheLastThreeSecondsAndEachRecordOnce)
{
    startRun();
    logger.record (DiagRecordKind::mouse, 1.0f, 0.0f);
    logger.advanceClockForTesting (3.5);
    logger.record (DiagRecordKind::mouse, 2.0f, 0.0f);
    // 6.0 is over the 5.0 limit of filmWait and sets off the dump. The first mouse record is then
    // 3.5 s old and stays out; the second goes along although mouse never dumps by itself.
    logger.record (DiagRecordKind::filmWait, 6.0f, 0.0f);
    pass();

    auto dumped = details();
    ASSERT_EQ (dumped.size(), 2u);
    EXPECT_EQ (splitFields (dumped[0].text)[3], "2.000");
    EXPECT_EQ (splitFields (dumped[1].text)[2], "filmWait");

    logger.record (DiagRecordKind::filmWait, 7.0f, 0.0f);
    pass();
    dumped = details();
    // Two lines from the first dump and one new: the records already shown are still within 3 s
    // but are not repeated.
    ASSERT_EQ (dumped.size(), 3u);
    EXPECT_EQ (splitFields (dumped[2].text)[3], "7.000");
}

TEST_F (WriterPass, DeadlineLineCountsMissedBlocksAndGaps)
{
    struct Case
    {
        float gap;
        const char* missedGaps;
    };

    // A gap of exactly twice the deadline is still in time.
    for (const auto& c : { Case { 20.0f, "0" }, Case { 20.01f, "1" } })
    {
        SCOPED_TRACE (c.gap);
        resetAll();
        startRun();
        // With 10 ms the blocks of 5 and 10 are both in time, since only a longer one is a miss,
        // and a gap is missed from above 2 * 10 = 20.
        logger.deadlineMs.store (10.0);
        logger.record (DiagRecordKind::audioBlock, 5.0f, 480.0f);
        logger.record (DiagRecordKind::audioBlock, 10.0f, 480.0f);
        logger.record (DiagRecordKind::audioGap, c.gap, 480.0f);
        pass();

        const auto deadlines = linesStartingWith (currentLines(), "DEADLINE,");
        ASSERT_EQ (deadlines.size(), 1u);
        const auto fields = splitFields (deadlines[0].text);
        // The fields are the deadline, the blocks, the missed blocks and the missed gaps.
        EXPECT_EQ (std::vector<std::string> (fields.begin() + 2, fields.end()), (std::vector<std::string> { "10.000", "2", "0", c.missedGaps }));
        EXPECT_TRUE (deadlines[0].crlf);
        EXPECT_EQ (details().empty(), std::string (c.missedGaps) == "0");

        logger.record (DiagRecordKind::audioBlock, 10.5f, 480.0f);
        pass();
        const auto second = linesStartingWith (currentLines(), "DEADLINE,");
        ASSERT_EQ (second.size(), 2u);
        EXPECT_EQ (splitFields (second[1].text)[4], "1");
        EXPECT_FALSE (details().empty());
    }
}

TEST_F (WriterPass, NoDeadlineLineWithoutDeadlineOrBlocks)
{
    startRun();
    // No deadline is set yet, so this block is neither judged nor dumped, long as it is; it is
    // still waiting when the gap of 50 exceeds 20.
    logger.record (DiagRecordKind::audioBlock, 50.0f, 480.0f);
    pass();
    logger.deadlineMs.store (10.0);
    logger.record (DiagRecordKind::audioGap, 50.0f, 480.0f);
    pass();

    const auto lines = currentLines();
    EXPECT_TRUE (linesStartingWith (lines, "DEADLINE,").empty());
    // The late gap still counts as a miss and dumps the last 3 s, the first pass's block included.
    EXPECT_EQ (linesStartingWith (lines, "DETAIL,").size(), 2u);
}

TEST_F (WriterPass, RingOverrunDropsTheOldestAndReportsIt)
{
    startRun();

    // One more than the ring holds. Only the first record is 100, so a largest value of 1.000
    // proves that it was the one overwritten.
    for (std::uint64_t i = 0; i < DiagnosticsLogger::ringSize + 1; ++i)
        logger.record (DiagRecordKind::mouse, i == 0 ? 100.0f : 1.0f, 0.0f);

    pass();
    const auto lines = currentLines();
    const auto dropped = eventLines (lines, "diag");
    ASSERT_EQ (dropped.size(), 1u);
    EXPECT_EQ (splitFields (dropped[0].text)[3], "dropped=1");
    EXPECT_FALSE (dropped[0].crlf);

    const auto summaries = linesStartingWith (lines, "SUMMARY,");
    ASSERT_EQ (summaries.size(), 1u);
    const auto fields = splitFields (summaries[0].text);
    EXPECT_EQ (fields[3], "16384");
    EXPECT_EQ (fields[5], "1.000") << "the overwritten first record must not be counted";
}

TEST_F (WriterPass, QueueHoldsAtMost501EventsBetweenPasses)
{
    startRun();

    for (int i = 0; i < 502; ++i)
        logger.logEvent ("flood", juce::String (i));

    pass();
    auto floods = eventLines (currentLines(), "flood");
    ASSERT_EQ (floods.size(), 501u);
    // Numbers 0 to 500 are the 501 that fitted; a full queue turns the newest away, unlike the
    // record ring, which gives up its oldest.
    EXPECT_EQ (splitFields (floods.back().text)[3], "500");

    logger.logEvent ("flood", "after");
    pass();
    floods = eventLines (currentLines(), "flood");
    ASSERT_EQ (floods.size(), 502u);
    EXPECT_EQ (splitFields (floods.back().text)[3], "after");
}

TEST_F (WriterPass, EventTimeIsTakenWhenQueued)
{
    startRun();
    const auto before = logger.now();
    logger.logEvent ("queued", "early");
    logger.advanceClockForTesting (30.0);
    pass();

    const auto lines = eventLines (currentLines(), "queued");
    ASSERT_EQ (lines.size(), 1u);
    const auto t = std::stod (splitFields (lines[0].text)[1]);
    EXPECT_GE (t, before - 0.001);
    // Taken at writing, the time would be at least 30 s past before, so a bound of 20 s tells the
    // two apart. The millisecond in the lower bound allows for rounding in the text.
    EXPECT_LT (t, before + 20.0);
}

TEST_F (WriterPass, TextFieldsCannotBreakTheCsvLine)
{
    startRun();
    logger.logEvent ("cat,egory\n", "a,b\r\nEVENT,1.000,fake,line");
    logger.setStatusProvider (1, [] { return juce::String ("dev=Adapter, Inc.\nline2"); });
    logger.addHeaderInfo ("host", "Some Host\n# injected=1");
    logger.logEvent (juce::String::fromUTF8 ("\xe6\x97\xa5\xe6\x9c\xac"), "ok");
    pass();

    const auto lines = currentLines();

    for (const auto& line : lines)
    {
        if (startsWith (line.text, "# "))
            continue;

        EXPECT_TRUE (startsWith (line.text, "EVENT,")) << line.text;
        EXPECT_EQ (splitFields (line.text).size(), 4u) << line.text;
    }

    const auto injected = eventLines (lines, "cat|egory ");
    ASSERT_EQ (injected.size(), 1u);
    // Each comma becomes | and each line-end character a space of its own, so \r\n leaves two. A
    // comma kept would add a field, and a line end would start a forged line.
    EXPECT_EQ (splitFields (injected[0].text)[3], "a|b  EVENT|1.000|fake|line");
    EXPECT_EQ (splitFields (eventLines (lines, "gpuStat").at (0).text)[3], "dev=Adapter| Inc. line2");
    EXPECT_EQ (linesStartingWith (lines, "# host=").at (0).text, "# host=Some Host # injected=1");
    EXPECT_TRUE (linesStartingWith (lines, "# injected").empty());
    EXPECT_EQ (eventLines (lines, "\xe6\x97\xa5\xe6\x9c\xac").size(), 1u);
}

//==============================================================================
class DumpRateLimit : public LoggerTest
{
protected:
    void dumpDecisions (int count)
    {
        for (int i = 0; i < count; ++i)
        {
            // 3.0 is over the 1.0 limit of gpuWait, and a pass after each record makes each one a
            // separate decision.
            logger.record (DiagRecordKind::gpuWait, 3.0f, 128.0f);
            pass();
        }
    }

    size_t dumpedPasses() const
    {
        // Each decision records one loud record, so each dump shows exactly one DETAIL line.
        return details().size();
    }

    std::vector<Line> details() const { return linesStartingWith (currentLines(), "DETAIL,"); }
};

TEST_F (DumpRateLimit, SeventhDumpInAMinuteIsReportedOnStop)
{
    startRun();
    dumpDecisions (7);
    EXPECT_EQ (dumpedPasses(), 6u);

    // The final report belongs to a pass with records; one without any stops before it.
    const auto file = logger.getCurrentLogFile();
    logger.record (DiagRecordKind::mouse, 1.0f, 0.0f);
    logger.stop();

    const auto reports = eventLines (readLines (file), "diag");
    ASSERT_EQ (reports.size(), 1u);
    EXPECT_EQ (splitFields (reports[0].text)[3], "suppressedDumps=1");
    EXPECT_TRUE (reports[0].crlf);
}

TEST_F (DumpRateLimit, SuppressedDumpsAreReportedWhenTheNextWindowBegins)
{
    startRun();
    dumpDecisions (8);
    EXPECT_EQ (dumpedPasses(), 6u);

    // A full minute opens a new window. The two refused records are then older than the 3 s a dump
    // reaches back, so the next dump adds one line, not three.
    logger.advanceClockForTesting (60.0);
    dumpDecisions (1);
    EXPECT_EQ (dumpedPasses(), 7u);
    EXPECT_TRUE (eventLines (currentLines(), "diag").empty()) << "the report is queued, not written in its own pass";

    pass();
    const auto reports = eventLines (currentLines(), "diag");
    ASSERT_EQ (reports.size(), 1u);
    EXPECT_EQ (splitFields (reports[0].text)[3], "suppressedDumps=2");
    EXPECT_FALSE (reports[0].crlf);

    // A forced pass is never refused and never counted.
    const auto file = logger.getCurrentLogFile();
    logger.record (DiagRecordKind::mouse, 1.0f, 0.0f);
    // stop() ends with a forced pass that dumps the mouse record, though mouse has no threshold: 7
    // + 1 = 8 lines. With nothing refused since, no second report follows.
    logger.stop();
    EXPECT_EQ (linesStartingWith (readLines (file), "DETAIL,").size(), 8u);
    EXPECT_EQ (eventLines (readLines (file), "diag").size(), 1u);
}
