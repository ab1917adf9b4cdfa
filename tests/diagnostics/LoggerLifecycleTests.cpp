/*
 * Takes the one shared logger through start, stop and restart, and judges it by its public atomics
 * and by the log files read back from disk. Most tests open a run with startRun() and call pass()
 * themselves, so they decide when queued data reaches the file. Tests that need the logger's own
 * threads call start() or go through RegisteredInstance. The StatusProviders tests cover the
 * callbacks a pass asks for text, which appears as gpuStat events. Because the logger outlives
 * each test, the fixture resets it before and after.
 */
#include "LoggerTestSupport.h"

#include <algorithm>
#include <thread>

using namespace DiagTest;

namespace
{
// Registration as every processor performs it on its first preparation and in its destructor.
struct RegisteredInstance
{
    explicit RegisteredInstance (int id) : instanceId (id)
    {
        auto& logger = DiagnosticsLogger::getInstance();

        // fetch_add returns the count before the addition, so only the instance that takes it from
        // 0 to 1 starts the logger. A second one gets 1 back and joins the run.
        if (logger.instanceCount.fetch_add (1) == 0)
            logger.start();

        // The id is captured by value, so the callback holds no pointer to this object.
        logger.setStatusProvider (instanceId, [id] { return juce::String ("instance=") + juce::String (id); });
    }

    ~RegisteredInstance()
    {
        auto& logger = DiagnosticsLogger::getInstance();
        // The provider goes before the count drops, so the final pass of a stop below cannot call
        // it.
        logger.removeStatusProvider (instanceId);

        // A previous count of 1 means this was the last instance. The exchange then lets stop()
        // run only if the logger was really started, and clears the flag in the same step.
        if (logger.instanceCount.fetch_sub (1) == 1 && logger.started.exchange (false))
            logger.stop();
    }

    int instanceId;
};

bool fileContains (const juce::File& file, const std::string& text)
{
    return readBytes (file).find (text) != std::string::npos;
}
} // namespace

class LoggerLifecycle : public LoggerTest
{
};

TEST_F (LoggerLifecycle, DiagOffFileKeepsTheLoggerOffAndCreatesNothing)
{
    ASSERT_TRUE (productFolder().createDirectory().wasOk());
    ASSERT_TRUE (productFolder().getChildFile ("diag.off").replaceWithText ("off"));

    logger.start();

    EXPECT_FALSE (logger.enabled.load());
    EXPECT_FALSE (logger.started.load());
    EXPECT_FALSE (logFolder().exists());

    // Each way of offering data is tried while off; none may create the folder or be queued.
    logger.record (DiagRecordKind::uiTick, 50.0f, 0.0f);
    logger.logEvent ("while", "off");
    logger.addHeaderInfo ("whileOff", "1");
    logger.stop();
    EXPECT_FALSE (logFolder().exists());

    // Nothing offered while off was kept for a later run.
    productFolder().getChildFile ("diag.off").deleteFile();
    // Works only because diag.off is gone by now: startRun() asserts that the logger is enabled.
    startRun();
    pass();
    const auto bytes = readBytes (logger.getCurrentLogFile());
    EXPECT_EQ (bytes.find ("while"), std::string::npos);
    EXPECT_EQ (bytes.find ("whileOff"), std::string::npos);
    // The leading newline ties the match to the start of a line.
    EXPECT_EQ (bytes.find ("\nSUMMARY,"), std::string::npos);
}

TEST_F (LoggerLifecycle, StartFailsQuietlyWhenTheFolderCannotBeUsed)
{
    struct Case
    {
        const char* name;
        std::function<void()> prepare;
        bool expectRunning;
    };

    // The first case still runs, because only a plain file named diag.off switches logging off.
    // The other two put a file where a folder is needed, so no log file can be opened.
    const std::vector<Case> cases {
        { "diag.off is a folder, not a file", [] { productFolder().getChildFile ("diag.off").createDirectory(); }, true },
        { "Logs is occupied by a file", [] { productFolder().createDirectory(); logFolder().replaceWithText ("x"); }, false },
        { "product folder is occupied by a file", [] { productFolder().getParentDirectory().createDirectory(); productFolder().replaceWithText ("x"); }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Wipes the obstacle of the case before, which would otherwise block this one too.
        resetAll();
        c.prepare();

        logger.start();
        EXPECT_EQ (logger.enabled.load(), c.expectRunning);
        EXPECT_EQ (logger.started.load(), c.expectRunning);
        EXPECT_EQ (logger.getCurrentLogFile().existsAsFile(), c.expectRunning);
        // Also called after a failed start, where there is no run to end.
        logger.stop();
        EXPECT_FALSE (logger.enabled.load());
    }
}

TEST_F (LoggerLifecycle, FirstRegistrationStartsAndLastOneStopsWithAForcedPass)
{
    auto first = std::make_unique<RegisteredInstance> (0);
    ASSERT_TRUE (logger.started.load());
    // Kept now, because the logger no longer names its file once it has stopped.
    const auto file = logger.getCurrentLogFile();
    ASSERT_TRUE (file.existsAsFile());

    auto second = std::make_unique<RegisteredInstance> (1);
    // The second registration finds the count at 1, so it must neither reopen the file nor add
    // another.
    EXPECT_EQ (logger.getCurrentLogFile(), file);
    EXPECT_EQ (logFiles().size(), 1u);

    logger.record (DiagRecordKind::audioBlock, 1.5f, 256.0f);
    // The count goes from 2 to 1, so the run has to continue.
    first.reset();
    EXPECT_TRUE (logger.started.load());
    EXPECT_TRUE (logger.enabled.load());

    // A record below every threshold is dumped only because the final pass is forced.
    logger.record (DiagRecordKind::audioBlock, 2.5f, 256.0f);
    second.reset();
    EXPECT_FALSE (logger.started.load());
    EXPECT_FALSE (logger.enabled.load());
    EXPECT_EQ (logger.getCurrentLogFile(), juce::File());

    // The watchdog's own records of its periods may be there too.
    const auto lines = readLines (file);
    const auto summaries = linesStartingWith (lines, "SUMMARY,");
    const auto audio = std::find_if (summaries.begin(), summaries.end(),
                                     [] (auto& line) { return splitFields (line.text)[2] == "audioBlock"; });
    ASSERT_NE (audio, summaries.end());
    const auto fields = splitFields (audio->text);
    ASSERT_EQ (fields.size(), 6u);
    // Count, mean and maximum of the two audioBlock records: 2, (1.5 + 2.5) / 2 = 2.000, and
    // 2.500. The record made before the first instance left is still included.
    EXPECT_EQ (fields[3], "2");
    EXPECT_EQ (fields[4], "2.000");
    EXPECT_EQ (fields[5], "2.500");
    const auto details = linesStartingWith (lines, "DETAIL,");
    EXPECT_EQ (std::count_if (details.begin(), details.end(),
                              [] (auto& line) { return splitFields (line.text)[2] == "audioBlock"; }),
               2);

    // Once stopped, nothing more is accepted; the file stays as it was.
    logger.record (DiagRecordKind::audioBlock, 9.0f, 1.0f);
    logger.logEvent ("late", "x");
    EXPECT_EQ (readLines (file).size(), lines.size());
}

TEST_F (LoggerLifecycle, ANewRunAfterAStopOpensANewFileWithItsOwnHeader)
{
    startRun();
    logger.addHeaderInfo ("run", "1");
    logger.record (DiagRecordKind::mouse, 3.0f, 0.0f);
    logger.stop();

    startRun();
    logger.addHeaderInfo ("run", "2");
    logger.record (DiagRecordKind::mouse, 4.0f, 0.0f);
    logger.stop();

    const auto files = logFiles();
    // Runs opened back to back must still get different file names.
    ASSERT_EQ (files.size(), 2u);

    for (const auto& file : files)
    {
        const auto lines = readLines (file);
        ASSERT_FALSE (lines.empty());
        EXPECT_EQ (lines[0].text, "# VRX-707 diagnostic log");
        // Exactly one line: the first run's header entry must not be carried into the second file.
        EXPECT_EQ (linesStartingWith (lines, "# run=").size(), 1u);
        // Each run summarises only its own record.
        const auto summaries = linesStartingWith (lines, "SUMMARY,");
        ASSERT_EQ (summaries.size(), 1u);
        EXPECT_EQ (splitFields (summaries[0].text)[3], "1");
    }
}

TEST_F (LoggerLifecycle, WriterThreadWritesAboutOnceASecond)
{
    // Uses start() rather than startRun(), since this test needs the real writer thread.
    logger.start();
    ASSERT_TRUE (logger.started.load());
    logger.logEvent ("probe", "writer");
    const auto file = logger.getCurrentLogFile();

    // Waits for the writer thread's pass; the bound only keeps a broken writer from hanging the run.
    for (int i = 0; i < 200 && ! fileContains (file, "probe,writer"); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (50));

    // Checked before stop(), whose final pass would write the event even if the thread never had.
    EXPECT_TRUE (fileContains (file, "probe,writer"));
    logger.stop();
    EXPECT_FALSE (logger.enabled.load());
}

TEST_F (LoggerLifecycle, HeartbeatFollowsUiTicksAndTouches)
{
    startRun();
    logger.advanceClockForTesting (5.0);
    logger.record (DiagRecordKind::uiTick, 1.0f, 0.0f);
    const auto afterTick = logger.uiHeartbeat.load();
    // A lower bound only, because the logger's clock also advances in real time on top of the 5
    // seconds added here.
    EXPECT_GE (afterTick, 5.0);

    logger.record (DiagRecordKind::paint, 1.0f, 0.0f);
    // Exact equality: a record of another kind must leave the heartbeat alone.
    EXPECT_EQ (logger.uiHeartbeat.load(), afterTick);

    logger.advanceClockForTesting (2.0);
    logger.touchUiHeartbeat();
    EXPECT_GE (logger.uiHeartbeat.load(), afterTick + 2.0);
}

// The watchdog watches the message thread only between an editor's tick and the next touch, which
// editors make when they open and close.
TEST_F (LoggerLifecycle, UiTicksArmTheWatchAndTouchesDisarmIt)
{
    startRun();
    EXPECT_FALSE (logger.uiTicking.load());

    const struct
    {
        DiagRecordKind kind;
        bool touch;
        bool ticking;
    } steps[] { { DiagRecordKind::paint, false, false }, { DiagRecordKind::uiTick, false, true },
                { DiagRecordKind::uiGap, false, true }, { DiagRecordKind::paint, true, false },
                { DiagRecordKind::uiTick, false, true }, { DiagRecordKind::mouse, true, false } };

    for (const auto& step : steps)
    {
        // The record comes before the touch, so a step with both shows what the touch leaves. In
        // the fourth step, paint keeps the flag set by the earlier uiTick and the touch then
        // clears it.
        logger.record (step.kind, 1.0f, 0.0f);

        if (step.touch)
            logger.touchUiHeartbeat();

        EXPECT_EQ (logger.uiTicking.load(), step.ticking);
    }

    // Ticks while logging is off are not seen, so they arm nothing.
    logger.stop();
    // The last step left the flag clear, so a tick accepted after the stop would show up here.
    logger.record (DiagRecordKind::uiTick, 1.0f, 0.0f);
    EXPECT_FALSE (logger.uiTicking.load());
}

//==============================================================================
class StatusProviders : public LoggerTest
{
};

TEST_F (StatusProviders, SameIdTwiceKeepsOneEntryWithTheSecondProvider)
{
    startRun();
    logger.setStatusProvider (7, [] { return juce::String ("first"); });
    logger.setStatusProvider (8, [] { return juce::String ("other"); });
    logger.setStatusProvider (7, [] { return juce::String ("second"); });
    // A provider that returns an empty text gets no line, so three registered ids give two lines.
    logger.setStatusProvider (9, [] { return juce::String(); });
    pass();

    const auto lines = eventLines (currentLines(), "gpuStat");
    ASSERT_EQ (lines.size(), 2u);
    // Id 7 keeps its first place in the order although its provider was replaced after 8 was
    // added.
    EXPECT_EQ (splitFields (lines[0].text)[3], "second");
    EXPECT_EQ (splitFields (lines[1].text)[3], "other");
}

TEST_F (StatusProviders, RemovedProviderIsNeverCalledAgainAndOthersKeepTheirOrder)
{
    startRun();
    std::atomic<int> removedCalls { 0 };
    logger.setStatusProvider (1, [] { return juce::String ("a"); });
    // Capturing the local counter by reference is fine because this provider is removed before the
    // test ends; the logger itself lives on.
    logger.setStatusProvider (2, [&removedCalls] { ++removedCalls; return juce::String ("b"); });
    logger.setStatusProvider (3, [] { return juce::String ("c"); });
    pass();
    EXPECT_EQ (removedCalls.load(), 1);

    logger.removeStatusProvider (2);
    pass();
    pass (true);
    EXPECT_EQ (removedCalls.load(), 1);

    const auto lines = eventLines (currentLines(), "gpuStat");
    std::string texts;

    for (const auto& line : lines)
        texts += splitFields (line.text)[3];

    // One pass with all three gives "abc", then two passes without id 2 give "ac" each. The forced
    // pass asks the providers just like a normal one.
    EXPECT_EQ (texts, "abcacac");
}

// Owners rely on this wait: once removal returns, they may destroy whatever the callback uses.
TEST_F (StatusProviders, RemovalWaitsForACallInProgress)
{
    startRun();
    juce::WaitableEvent entered;
    std::atomic<bool> callFinished { false };
    std::atomic<int> calls { 0 };

    logger.setStatusProvider (4, [&]
    {
        ++calls;
        entered.signal();
        // Long enough that a removal which did not wait would return while the call still runs.
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        callFinished = true;
        return juce::String ("slow");
    });

    std::thread writerPass ([this] { pass(); });
    // Removal must begin while the callback is running, so the test first waits for the signal
    // from inside it.
    ASSERT_TRUE (entered.wait (10000));
    logger.removeStatusProvider (4);
    // Set only at the end of the 200 ms sleep, so it is true here only if the removal waited.
    EXPECT_TRUE (callFinished.load());
    writerPass.join();

    pass();
    // The later pass must not call the removed provider, so the count stays at 1.
    EXPECT_EQ (calls.load(), 1);
}

TEST_F (StatusProviders, ProvidersCanBeRegisteredWhileTheLoggerIsOff)
{
    // Registration does not depend on a run: startRun() must keep a provider set earlier.
    logger.setStatusProvider (5, [] { return juce::String ("registered before start"); });
    startRun();
    pass();
    const auto lines = eventLines (currentLines(), "gpuStat");
    ASSERT_EQ (lines.size(), 1u);
    EXPECT_TRUE (lines[0].crlf);
}
