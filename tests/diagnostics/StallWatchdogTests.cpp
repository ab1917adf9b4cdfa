// The watchdog's checks, driven one by one on the logger's clock against a real, parked thread that
// stands in for the message thread.

#include "LoggerTestSupport.h"
#include "StallReport.h"

#include "diagnostics/StallWatchdog.h"
#include "support/SampledThread.h"
#include "support/ThreadWaits.h"

#include <chrono>
#include <set>

using namespace DiagTest;
using namespace std::chrono_literals;

__attribute__ ((noinline)) void watchdogTestParked (const std::atomic<bool>& stop)
{
    while (! stop.load())
        std::this_thread::sleep_for (1ms);

    asm volatile ("");
}

namespace
{
constexpr std::int32_t editorOpen = 4;

class StallWatchdogChecks : public LoggerTest
{
protected:
    void SetUp() override
    {
        LoggerTest::SetUp();
        startRun();

        // Its id is known a moment before it is parked, and a loaded machine can hold it back in between; a
        // sample taken then would not show where it waits.
        ASSERT_TRUE (becomesTrue ([this] { return threadIsAsleep (messageThread.getId()); }));
    }

    // A new run in a new user's home, with a watchdog that has seen nothing, for each case of a table.
    void startAfresh()
    {
        resetAll();
        watchdog.reset();
        startRun();
    }

    // What the editor's timer does on every tick while logging is on.
    void tick()
    {
        logger.uiThreadId.store (messageThread.getId());
        logger.record (DiagRecordKind::uiTick, 1.0f, 0.0f);
    }

    // Watchdog periods of 20 ms on the logger's clock, each followed by a check; returns the most
    // samples the current stall held at any check.
    int runChecksFor (int milliseconds)
    {
        int mostSamples = 0;

        for (int elapsed = 0; elapsed < milliseconds; elapsed += StallWatchdog::periodMs)
        {
            logger.advanceClockForTesting (StallWatchdog::periodMs / 1000.0);
            watchdog.checkUiStall();
            mostSamples = std::max (mostSamples, (int) watchdog.getStallSamples());
        }

        return mostSamples;
    }

    // The logger's clock runs on in real time as well, so the checks before a threshold keep a margin
    // to it; this moves to just before the threshold without a check.
    void advanceWithoutCheck (int milliseconds) { logger.advanceClockForTesting (milliseconds / 1000.0); }

    std::vector<StallReport> reports()
    {
        pass();
        return StallReport::allIn (logFiles());
    }

    size_t modulesEvents()
    {
        pass();
        size_t count = 0;

        for (const auto& file : logFiles())
            count += eventLines (readLines (file), "modules").size();

        return count;
    }

    SampledThread messageThread { watchdogTestParked };
    StallWatchdog watchdog { logger };
};
} // namespace

TEST_F (StallWatchdogChecks, NoStallIsReportedWithoutAnOpenEditor)
{
    struct Case
    {
        const char* name;
        std::function<void()> setUp;
    };

    const std::vector<Case> cases {
        { "idle process that never had an editor", [] {} },
        { "editor closed as the engine last saw it", [this]
          {
              logger.stateFlags.store (1);
              tick();
          } },
        { "editor closed, then the host stopped processing audio", [this]
          {
              logger.stateFlags.store (editorOpen);
              tick();
              runChecksFor (60);
              tick();
              logger.touchUiHeartbeat();
          } },
        { "editor opened and closed before any audio block", [this]
          {
              logger.touchUiHeartbeat();
              tick();
              runChecksFor (40);
              logger.touchUiHeartbeat();
          } },
        { "editor closed late in a slow tick", [this]
          {
              logger.stateFlags.store (editorOpen | 2);
              tick();
              logger.advanceClockForTesting (0.14);
              logger.touchUiHeartbeat();
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        startAfresh();

        c.setUp();
        EXPECT_EQ (runChecksFor (3000), 0);
        EXPECT_TRUE (reports().empty());
        EXPECT_EQ (modulesEvents(), 0u);
    }
}

TEST_F (StallWatchdogChecks, AStallIsSampledEveryPeriodAndReportedOnceWhenTheThreadRunsAgain)
{
    // Before the engine has reported any state, an editor that ticks is taken as open.
    for (const std::int32_t state : { editorOpen, editorOpen | 1 | 2 | 8, -1 })
    {
        SCOPED_TRACE (state);
        startAfresh();
        logger.stateFlags.store (state);

        tick();
        EXPECT_EQ (runChecksFor (100), 0);
        advanceWithoutCheck (45);
        EXPECT_EQ (runChecksFor (60), 3);
        EXPECT_TRUE (reports().empty());

        tick();
        watchdog.checkUiStall();
        EXPECT_EQ (watchdog.getStallSamples(), 0);

        const auto found = reports();
        ASSERT_EQ (found.size(), 1u);
        const auto& report = found.front();
        EXPECT_GE (report.ms, 205.0);
        EXPECT_LT (report.ms, 400.0);
        EXPECT_EQ (report.samples, 3);
        ASSERT_FALSE (report.at.empty());

        int counted = 0;

        for (const auto& entry : report.at)
        {
            EXPECT_FALSE (StackSymbols::pathOfLoadedModule (entry.module).empty()) << entry.module;
            EXPECT_TRUE (entry.hasOffset);
            counted += entry.count;
        }

        EXPECT_EQ (counted, 3);
        EXPECT_TRUE (report.stack.empty());
        EXPECT_EQ (modulesEvents(), 1u);
    }
}

TEST_F (StallWatchdogChecks, AStallThatEndsWithTheEditorClosingIsStillReported)
{
    logger.stateFlags.store (editorOpen);
    tick();
    runChecksFor (100);
    advanceWithoutCheck (45);

    // Three checks in the stall; on a loaded machine a sample can miss its deadline, so the report is held
    // to what the checks took.
    const int taken = runChecksFor (60);
    EXPECT_GE (taken, 1);

    logger.touchUiHeartbeat();
    watchdog.checkUiStall();

    const auto found = reports();
    ASSERT_EQ (found.size(), 1u);
    EXPECT_EQ (found.front().samples, taken);
}

TEST_F (StallWatchdogChecks, ALongStallTakesAtMost64SamplesWhileItsLengthKeepsGrowing)
{
    tick();
    EXPECT_EQ (runChecksFor (3000), StallWatchdog::maxSamplesPerStall);
    EXPECT_GE (watchdog.getStallMaxMs(), 3000.0);

    tick();
    watchdog.checkUiStall();

    const auto found = reports();
    ASSERT_EQ (found.size(), 1u);
    EXPECT_EQ (found.front().samples, 64);
    EXPECT_GE (found.front().ms, 3000.0);
}

TEST_F (StallWatchdogChecks, TheStackIsCapturedOnlyWhenTheMarkerFileExists)
{
    struct Case
    {
        const char* name;
        std::function<void()> makeMarker;
        bool expectStack;
    };

    const std::vector<Case> cases {
        { "no marker", [] {}, false },
        { "marker in the product folder", [] { productFolder().getChildFile ("diag.stack").replaceWithText (""); }, true },
        { "marker in the log folder", [] { logFolder().getChildFile ("diag.stack").replaceWithText (""); }, true },
        { "a folder named like the marker", [] { productFolder().getChildFile ("diag.stack").createDirectory(); }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        startAfresh();
        c.makeMarker();

        tick();
        runChecksFor (220);
        tick();
        watchdog.checkUiStall();

        const auto found = reports();
        ASSERT_EQ (found.size(), 1u);
        const auto& stack = found.front().stack;

        if (! c.expectStack)
        {
            EXPECT_TRUE (stack.empty());
            continue;
        }

        ASSERT_GE (stack.size(), 2u);
        EXPECT_LE (stack.size(), (size_t) StallWatchdog::maxStackFrames);
        const auto functions = StallReport::functionsOf (stack);
        EXPECT_NE (std::find_if (functions.begin(), functions.end(),
                                 [] (auto& f) { return f.rfind ("watchdogTestParked", 0) == 0; }),
                   functions.end())
            << found.front().text;
    }
}

TEST_F (StallWatchdogChecks, SamplesBeyondEightModulesAreCountedButNotPlaced)
{
    std::vector<LoadedModules::ModuleRange> distinct;
    std::set<std::string> names;

    for (const auto& module : LoadedModules::list())
        if (names.insert (module.name).second)
            distinct.push_back (module);

    ASSERT_GE (distinct.size(), 9u);

    // One sample in each of nine modules, a second one in the first.
    for (size_t i = 0; i < 9; ++i)
        watchdog.countSample (distinct[i].base + 16);

    watchdog.countSample (distinct[0].base + 32);
    watchdog.reportStall();

    auto found = reports();
    ASSERT_EQ (found.size(), 1u);
    EXPECT_EQ (found.front().samples, 10);
    ASSERT_EQ (found.front().at.size(), 8u);

    for (size_t i = 0; i < 8; ++i)
    {
        const auto& entry = found.front().at[i];
        EXPECT_EQ (entry.module, distinct[i].name);
        EXPECT_EQ (entry.count, i == 0 ? 2 : 1);
        EXPECT_EQ (entry.offset, distinct[i].offsetOf (distinct[i].base + 16));
    }

    // An address in no module at all.
    watchdog.countSample (8);
    watchdog.reportStall();
    found = reports();
    ASSERT_EQ (found.size(), 2u);
    ASSERT_EQ (found.back().at.size(), 1u);
    EXPECT_EQ (found.back().at.front().module, "?");
    EXPECT_FALSE (found.back().at.front().hasOffset);
}

TEST_F (StallWatchdogChecks, TheModuleListIsLoggedOnceAtTheFirstSampleOfTheProcess)
{
    tick();
    runChecksFor (100);
    EXPECT_EQ (modulesEvents(), 0u);

    advanceWithoutCheck (45);
    runChecksFor (20);
    EXPECT_EQ (modulesEvents(), 1u);

    tick();
    watchdog.checkUiStall();
    tick();
    runChecksFor (300);
    tick();
    watchdog.checkUiStall();
    EXPECT_EQ (reports().size(), 2u);
    EXPECT_EQ (modulesEvents(), 1u);

    pass();
    const auto lines = eventLines (currentLines(), "modules");
    ASSERT_EQ (lines.size(), 1u);
    const auto detail = splitFields (lines.front().text)[3];
    auto entries = splitFields (detail, ' ');
    const bool cut = entries.back() == "...";

    if (cut)
        entries.pop_back();

    EXPECT_EQ (cut, entries.size() < LoadedModules::list().size());

    for (const auto& entry : entries)
    {
        const auto colon = entry.find (":0x");
        ASSERT_NE (colon, std::string::npos) << entry;
        EXPECT_GT (std::stoull (entry.substr (colon + 3), nullptr, 16), 0u) << entry;
    }

    EXPECT_EQ (entries.front().substr (0, entries.front().find (':')), LoadedModules::list().front().name);
}

TEST_F (StallWatchdogChecks, AMessageThreadThatIsGoneTurnsSamplingOffUntilTheNextTick)
{
    std::uint32_t goneId = 0;
    {
        SampledThread gone ([] (const std::atomic<bool>&) {});
        goneId = gone.getId();
    }

    logger.record (DiagRecordKind::uiTick, 1.0f, 0.0f);
    logger.uiThreadId.store (goneId);
    EXPECT_EQ (runChecksFor (400), 0);
    EXPECT_EQ (logger.uiThreadId.load(), 0u);

    // The stall that could not be sampled leaves no trace, not even its length.
    tick();
    watchdog.checkUiStall();
    EXPECT_EQ (watchdog.getStallMaxMs(), 0.0);
    EXPECT_TRUE (reports().empty());

    tick();
    runChecksFor (100);
    advanceWithoutCheck (45);
    EXPECT_EQ (runChecksFor (20), 1);
    // This stall's 165 ms plus whatever real time a busy machine adds, well below the unsampled one's 400.
    EXPECT_LT (watchdog.getStallMaxMs(), 300.0);
}
