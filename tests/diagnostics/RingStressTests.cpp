/*
 * Lets several threads record at once while passes run or the logger starts and stops, then proves
 * from the files that no record was mixed up. produce() derives all three values of a record from
 * one number, and checkFiles() works them out again from each DETAIL line while adding up the
 * counts. The threads are joined before the files are checked, so nothing is still being written
 * then.
 */
#include "LoggerTestSupport.h"

#include <map>
#include <thread>

using namespace DiagTest;

namespace
{
// Indexed by the numeric value of the kind, so the order must follow the enum. Index 0 is a
// filler, as produce() uses kinds 1 to 13.
const std::vector<std::string> kindNames { "-", "audioBlock", "audioGap", "uiTick", "uiGap", "paint", "watchdog",
                                           "filmWait", "audioCore", "mouse", "gpuEncode", "gpuWait", "postPaint",
                                           "paintArea" };

// Every record carries its number n three times: v1 = n, v2 = n + 0.5 and kind = 1 + n mod 13, so a
// record assembled from two different stores shows up as an inconsistent line.
void produce (DiagnosticsLogger& logger, int producer, int count)
{
    for (int i = 0; i < count; ++i)
    {
        // The step of a million keeps the producers' numbers apart. Producer 2 at i = 5 gives n =
        // 2000005, which is 7 modulo 13, so kind 8, audioCore. Numbers of this size still fit a
        // float exactly with the added half.
        const int n = producer * 1000000 + i;
        logger.record (static_cast<DiagRecordKind> (1 + n % 13), static_cast<float> (n), static_cast<float> (n) + 0.5f);
    }
}

struct Totals
{
    std::uint64_t details = 0;
    std::uint64_t summarised = 0;
    std::uint64_t dropped = 0;
};

Totals checkFiles()
{
    Totals totals;

    for (const auto& file : logFiles())
    {
        for (const auto& line : readLines (file))
        {
            // Holds for the last line as well: no file may end in the middle of a line.
            EXPECT_TRUE (line.terminated);
            const auto fields = splitFields (line.text);

            if (fields[0] == "DETAIL")
            {
                if (fields.size() != 5u)
                {
                    ADD_FAILURE() << line.text;
                    continue;
                }

                // A full run's watchdog thread records its own periods, with v2 = 0, which no producer
                // here writes.
                if (fields[2] == "watchdog" && fields[4] == "0.000")
                    continue;

                // stol stops at the decimal point; the comparisons below then check the complete
                // text of both values.
                const auto n = std::stol (fields[3]);
                EXPECT_EQ (fields[3], std::to_string (n) + ".000") << line.text;
                EXPECT_EQ (fields[4], std::to_string (n) + ".500") << line.text;
                EXPECT_EQ (fields[2], kindNames[(size_t) (1 + n % 13)]) << line.text;
                ++totals.details;
            }
            else if (fields[0] == "SUMMARY")
            {
                // Field 3 of a SUMMARY line is the number of records it covers.
                totals.summarised += std::stoull (fields[3]);
            }
            else if (fields[0] == "EVENT" && fields[2] == "diag" && startsWith (fields[3], "dropped="))
            {
                // Skips the 8 characters of "dropped=".
                totals.dropped += std::stoull (fields[3].substr (8));
            }
        }
    }

    return totals;
}
} // namespace

class RingStress : public LoggerTest
{
};

TEST_F (RingStress, ConcurrentProducersNeverYieldATornRecord)
{
    constexpr int producers = 4;
    constexpr int recordsPerProducer = 150000;
    startRun();

    // Set to the full number before any thread starts; the loops that run until it reaches 0 would
    // otherwise end at once.
    std::atomic<int> running { producers };
    std::vector<std::thread> threads;

    for (int p = 0; p < producers; ++p)
        threads.emplace_back ([this, p, &running]
        {
            produce (logger, p, recordsPerProducer);
            --running;
        });

    // Text producers and provider churn run alongside, as the editor and processors do.
    threads.emplace_back ([this, &running]
    {
        for (int i = 0; running.load() > 0; ++i)
        {
            logger.logEvent ("stress", "event," + juce::String (i));
            logger.setStatusProvider (i % 3, [i] { return "provider " + juce::String (i); });
            // Sets one of three ids and removes the next. At i = 2 it sets 2 and removes 0,
            // leaving 1 and 2, so passes keep meeting providers that come and go.
            logger.removeStatusProvider ((i + 1) % 3);
            logger.stateFlags.store (i & 15);
            std::this_thread::yield();
        }
    });

    int passes = 0;

    while (running.load() > 0)
    {
        // Alternates forced passes with ones that go by the thresholds.
        pass (passes % 2 == 0);
        ++passes;
    }

    for (auto& thread : threads)
        thread.join();

    // All producers have finished, so this pass picks up what the loop left behind.
    pass (true);
    logger.stop();

    const auto totals = checkFiles();
    EXPECT_GT (totals.details, 0u);
    // 4 * 150000 = 600000 records were offered; a larger sum would mean that some were counted
    // twice.
    EXPECT_LE (totals.summarised + totals.dropped, static_cast<std::uint64_t> (producers * recordsPerProducer));
    EXPECT_GT (totals.summarised, 0u);
}

TEST_F (RingStress, StartAndStopWhileProducersRun)
{
    std::atomic<bool> finished { false };
    std::vector<std::thread> threads;

    for (int p = 0; p < 3; ++p)
        threads.emplace_back ([this, p, &finished]
        {
            for (int round = 0; ! finished.load(); ++round)
            {
                // The same 1000 numbers return every round, which is harmless because each line is
                // checked on its own.
                produce (logger, p, 1000);
                logger.logEvent ("round", juce::String (round));
            }
        });

    for (int run = 0; run < 5; ++run)
    {
        startRun();

        for (int i = 0; i < 5; ++i)
            pass (i == 0);

        logger.stop();
    }

    // The writer thread's own runs as well.
    for (int run = 0; run < 2; ++run)
    {
        logger.start();
        // Far shorter than the writer's period of about a second.
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        logger.stop();
    }

    // Set only after the last stop, so producers also record while the logger is off and across
    // each change.
    finished = true;

    for (auto& thread : threads)
        thread.join();

    EXPECT_FALSE (logger.enabled.load());
    const auto totals = checkFiles();
    EXPECT_GT (totals.details, 0u);
}
