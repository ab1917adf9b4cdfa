// The watchdog's own thread watching the real message thread of the test process (JUCE's, the main
// thread), fed by a timer that does for the logger what the editor's timer does.

#include "StallReport.h"
#include "WatchdogTestSupport.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include <sys/wait.h>

using namespace DiagTest;
using namespace std::chrono_literals;

namespace
{
// Linux keeps one folder per live thread in /proc/self/task, the calling thread's included. The
// total depends on what else the process runs, so the test compares it with a reading taken before
// start().
int threadsInProcess()
{
    return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
}

// The text may sit anywhere in a name, so a namespace before it or a parameter list behind it, as
// in DiagTest::watchdogTestStallBySleeping(int), does not prevent the match.
bool namesFunction (const std::vector<std::string>& functions, const std::string& prefix)
{
    return std::any_of (functions.begin(), functions.end(), [&] (auto& f) { return f.find (prefix) != std::string::npos; });
}

std::string programName()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFileName().toStdString();
}

class StallWatchdogThread : public LoggerTest
{
protected:
    std::vector<Line> allLines()
    {
        std::vector<Line> lines;

        for (const auto& file : logFiles())
            for (auto& line : readLines (file))
                lines.push_back (line);

        return lines;
    }
};
} // namespace

TEST_F (StallWatchdogThread, ADeliberateStallOfTheMessageThreadIsReportedWithFramesInTheStallingFunction)
{
    struct Case
    {
        const char* name;
        void (*stall) (int milliseconds);
        const char* function;
        bool stallsInOurCode; // the program counter is in the function itself, not in a library it waits in
    };

    std::vector<Case> cases { { "sleeping", watchdogTestStallBySleeping, "watchdogTestStallBySleeping", false } };
#if ! defined(__SANITIZE_THREAD__)
    // The thread sanitizer holds a signal back until the thread calls into a library.
    cases.push_back ({ "spinning", watchdogTestStallBySpinning, "watchdogTestStallBySpinning", true });
#endif

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        resetAll();
        ASSERT_TRUE (productFolder().createDirectory().wasOk());
        // Put in place between resetAll() and start(), so it is there when the run begins. Of the
        // tests here only this one creates it, and only this one expects stack frames in a report.
        ASSERT_TRUE (productFolder().getChildFile ("diag.stack").replaceWithText (""));

        logger.start();
        ASSERT_TRUE (logger.started.load());
        logger.stateFlags.store (4);

        {
            EditorStandIn editor;
            // A tick is what stores this thread's id in the logger, so the stall must not begin
            // before one has run.
            ASSERT_TRUE (pumpUntilTicked (editor, 2)) << "the editor's timer did not tick";
            // No timer callback can run while this thread is held, so the ticks stop for about 450
            // ms, three times the 150 ms expected below.
            c.stall (450);
            // Lets the ticks resume while the editor is still open, so that the stall has ended
            // before the editor closes and the logger stops.
            pumpMessages (300);
        }

        logger.stop();

        // A loaded machine may add a stall of its own; the deliberate one is the longest.
        const auto reports = StallReport::allIn (logFiles());
        ASSERT_GE (reports.size(), 1u);
        const auto& report = *std::max_element (reports.begin(), reports.end(),
                                                [] (auto& a, auto& b) { return a.ms < b.ms; });
        SCOPED_TRACE (report.text);
        EXPECT_GE (report.ms, 150.0);
        // A report of 450 ms may hold at most (450 - 150) / 20 + 1 = 16 samples; the floor of 3
        // leaves room for checks that wake late.
        EXPECT_GE (report.samples, 3);
        // One sample per check, the checks at least a period apart, from the threshold on.
        EXPECT_LE (report.samples, (report.ms - 150.0) / 20.0 + 1.0);
        EXPECT_EQ (eventLines (allLines(), "modules").size(), 1u);

        ASSERT_GE (report.stack.size(), 2u);
        EXPECT_LE (report.stack.size(), 14u);
        // This holds for both ways of stalling: asleep, the function is a caller further up the
        // stack; spinning, it is where the thread runs.
        EXPECT_TRUE (namesFunction (StallReport::functionsOf (report.stack), c.function));

        if (c.stallsInOurCode)
        {
            const auto inProgram = std::find_if (report.at.begin(), report.at.end(),
                                                 [] (auto& entry) { return entry.module == programName(); });
            ASSERT_NE (inProgram, report.at.end());
            ASSERT_TRUE (inProgram->hasOffset);
            // At least half of the samples must share this one place: of 7 samples 4 are enough (8
            // >= 7), 3 are not.
            EXPECT_GE (inProgram->count * 2, report.samples);
            EXPECT_TRUE (namesFunction (StallReport::functionsOf ({ { inProgram->module, inProgram->offset } }), c.function));
        }
    }
}

TEST_F (StallWatchdogThread, AMessageThreadWithoutAnOpenEditorIsNeverReported)
{
    struct Case
    {
        const char* name;
        std::function<void()> run;
    };

    const std::vector<Case> cases {
        { "idle process without a window, message thread busy", [] { std::this_thread::sleep_for (500ms); } },
        { "host stops pumping and processing audio right after the editor closed", []
          {
              DiagnosticsLogger::getInstance().stateFlags.store (4);
              {
                  EditorStandIn editor;
                  EXPECT_TRUE (pumpUntilTicked (editor, 2));
              }
              std::this_thread::sleep_for (600ms);
          } },
        { "editor closed during a slow tick", []
          {
              EditorStandIn editor;
              EXPECT_TRUE (pumpUntilTicked (editor, 2));
              // Longer than the 33 ms timer period, so a tick is overdue when the editor closes,
              // yet well under 150 ms, so the wait itself is no stall.
              std::this_thread::sleep_for (50ms);
              editor.close();
              std::this_thread::sleep_for (600ms);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        resetAll();
        logger.start();
        ASSERT_TRUE (logger.started.load());
        c.run();
        logger.stop();

        EXPECT_TRUE (StallReport::allIn (logFiles()).empty());
        EXPECT_TRUE (eventLines (allLines(), "modules").empty());
    }
}

TEST_F (StallWatchdogThread, TheThreadRunsOnlyWhileTheLoggerRunsAndRecordsHowLateItWakes)
{
    const auto before = threadsInProcess();

    logger.start();
    ASSERT_TRUE (logger.started.load());
    EXPECT_EQ (threadsInProcess(), before + 2); // the writer and the watchdog
    std::this_thread::sleep_for (400ms);
    logger.stop();
    EXPECT_EQ (threadsInProcess(), before);

    const auto summaries = linesStartingWith (allLines(), "SUMMARY,");
    const auto watchdog = std::find_if (summaries.begin(), summaries.end(),
                                        [] (auto& line) { return splitFields (line.text)[2] == "watchdog"; });
    ASSERT_NE (watchdog, summaries.end());
    // 400 ms at a 20 ms period would give about 20 wakes; 5 allows for a loaded machine.
    EXPECT_GE (std::stoi (splitFields (watchdog->text)[3]), 5);

    // Started again, it runs again.
    logger.start();
    EXPECT_EQ (threadsInProcess(), before + 2);
    logger.stop();
    EXPECT_EQ (threadsInProcess(), before);
}

TEST_F (StallWatchdogThread, AnOpenRunEndsItsThreadsAndGivesTheSignalBackWhenTheModuleGoes)
{
    // The probe is a process of its own, so its threads and signal handler are not those of the
    // test. Quoting keeps paths with spaces whole.
    const auto command = juce::String (AMALGORA_EXIT_PROBE).quoted() + " " + TestHome::folder().getFullPathName().quoted();
    auto* pipe = popen (command.toRawUTF8(), "r");
    ASSERT_NE (pipe, nullptr);

    std::string output;
    char buffer[256];

    // The pipe is read to its end before pclose(), which waits for the probe; a line longer than
    // the buffer arrives in pieces and is joined again.
    while (std::fgets (buffer, sizeof (buffer), pipe) != nullptr)
        output += buffer;

    const auto status = pclose (pipe);
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << status;
    EXPECT_EQ (output, "loggerThreads=2 left=0 signalTaken=1 restored=1\n");

    // The run was not stopped, so no final pass; the stall in progress is not reported.
    for (const auto& file : logFiles())
        EXPECT_TRUE (eventLines (readLines (file), "uiStall").empty());
}
