/*
 * Drives the processor's bookkeeping for each block through updateBlockStatistics, with two fake
 * sessions whose counters the tests set. One part counts blocks in which underruns rose; the third
 * such block in a window turns the GPU path off and leaves the release of the sessions to the
 * message thread. The other part is buildStatusLine, which writes the collected figures as text
 * and clears those that cover only the time since the last line, so calling it is itself a step in
 * a test. The two tests without the fixture also go through the real processBlock.
 */
#include <gtest/gtest.h>

#include "diagnostics/DiagnosticsLogger.h"
#include "processor/AmalgoraProcessor.h"
#include "support/TestHome.h"

#include "MessageLoopWaits.h"

#include <map>
#include <string>
#include <vector>

namespace
{
// 375 samples at 48 kHz last exactly 2^-7 s, so the 1 s grace period and the 2 s window end on whole
// blocks without rounding: 128 and 256 blocks.
constexpr double sampleRate = 48000.0;
constexpr int blockSamples = 375;
// Both counts hold only for this rate and block size: 128 * 375 = 48000 samples and 256 * 375 =
// 96000. The watch cases place their rises by them.
constexpr int blocksPerGrace = 128;
constexpr int blocksPerWindow = 256;

// Stands in for a GPU session: the test sets what the session would report.
struct FakeSession : GpuSessionStatistics
{
    GpuSessionStats stats;
    int underruns = 0;
    int fenceTimeouts = 0;
    bool failed = false;
    bool ready = true;
    int chunkFrames = 512;
    // A running sum, not the time of one block: the processor uses its rise since the block
    // before, so a test adds a share of the block length to it.
    double busySeconds = 0.0;

    // What setBlockTiming was last told; a block length still at 0 shows that it was not given
    // one.
    bool toldNonRealtime = false;
    double toldBlockSeconds = 0.0;

    GpuSessionStats getStats() const override { return stats; }
    int getUnderruns() const override { return underruns; }
    int getFenceTimeouts() const override { return fenceTimeouts; }
    bool hasFailed() const override { return failed; }
    bool isReady() const override { return ready; }
    int getChunkFrames() const override { return chunkFrames; }
    double getBusySeconds() const override { return busySeconds; }

    void setBlockTiming (bool nonRealtime, double blockSeconds) override
    {
        toldNonRealtime = nonRealtime;
        toldBlockSeconds = blockSeconds;
    }
};

// The status line as ordered key-value pairs ("fence=3/4" keeps its slash in the value).
std::vector<std::pair<std::string, std::string>> statusFields (const juce::String& line)
{
    // Splits at spaces, so a value must not contain one. A token such as "dev=" gives an empty
    // value, and so would a token without any "=".
    std::vector<std::pair<std::string, std::string>> fields;

    for (const auto& token : juce::StringArray::fromTokens (line, " ", ""))
        fields.emplace_back (token.upToFirstOccurrenceOf ("=", false, false).toStdString(),
                             token.fromFirstOccurrenceOf ("=", false, false).toStdString());

    return fields;
}

// For looking up single fields where order does not matter. A key that occurs twice keeps its last
// value, and at() throws for a missing one, which fails the test.
std::map<std::string, std::string> statusMap (const juce::String& line)
{
    std::map<std::string, std::string> map;

    for (const auto& [key, value] : statusFields (line))
        map[key] = value;

    return map;
}

// A processor whose FiLMHybrid stages run on (fake) GPU sessions, outside the grace period.
class BlockStatisticsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The processor gets a rate and block size but is not prepared, and gpuActive is raised by
        // hand. With a grace period of 0 the very first block can already count as a hit.
        processor.setRateAndBufferSizeDetails (sampleRate, blockSamples);
        processor.gpuActive.store (true);
        processor.underrunGraceSeconds = 0.0;
    }

    // The 2 is the channel count, which the status line gives as nCh.
    void runBlock() { processor.updateBlockStatistics (blockSamples, 2, &tube, &trans); }

    AmalgoraProcessor processor;
    FakeSession tube, trans;
};

// Block numbers start at 0 and follow the order of the calls, with no restart at a new window. An
// entry { 3, 5 } raises the total by 5 just before block 3 runs.
struct WatchCase
{
    const char* name;
    double graceSeconds;
    int blocks;
    std::vector<std::pair<int, int>> tubeRises;  // (block, underruns added before it)
    std::vector<std::pair<int, int>> transRises;
    int fallbackBlock;                           // -1: no fallback
};

// GoogleTest finds this function through the argument's namespace and shows a failing case by its
// name instead of its raw bytes.
void PrintTo (const WatchCase& watch, std::ostream* stream)
{
    *stream << watch.name;
}

// WithParamInterface is used instead of TestWithParam because the fixture already derives from
// ::testing::Test, which must not be inherited twice.
class UnderrunWatch : public BlockStatisticsTest,
                      public ::testing::WithParamInterface<WatchCase>
{
};
} // namespace

TEST_P (UnderrunWatch, FallsBackOnlyWhenUnderrunsRiseInMoreThanTwoBlocksOfAWindow)
{
    const auto& watch = GetParam();
    // Replaces the 0 from SetUp and has to come before the first block, since the grace period is
    // measured in processed time.
    processor.underrunGraceSeconds = watch.graceSeconds;
    int fallbackBlock = -1;

    for (int block = 0; block < watch.blocks && fallbackBlock < 0; ++block)
    {
        for (const auto& [at, added] : watch.tubeRises)
            if (at == block)
                tube.underruns += added;

        for (const auto& [at, added] : watch.transRises)
            if (at == block)
                trans.underruns += added;

        runBlock();

        // The loop ends with the block that turned the path off, so the number compared below is
        // that of the first fallback.
        if (! processor.gpuActive.load())
            fallbackBlock = block;
    }

    EXPECT_EQ (fallbackBlock, watch.fallbackBlock);
    EXPECT_EQ (processor.gpuFallbackTriggered.load(), watch.fallbackBlock >= 0);
}

// Two cases traced: with rises at 0, 1, 255, 256 and 257, block 255 would be the third hit but
// closes its window, and the next window gets only two. With a grace of 128 blocks, rises at 0, 60
// and 120 are ignored, and 133, 134 and 135 make three hits, so block 135 triggers. Rises in both
// sessions share one count: 5, 6 and 7 trigger at 7. Several underruns in the same block still
// make one hit.
INSTANTIATE_TEST_SUITE_P (
    Windows, UnderrunWatch,
    ::testing::Values (
        WatchCase { "ThirdRisingBlockTriggers", 0.0, 300, { { 0, 1 }, { 40, 1 }, { 90, 1 } }, {}, 90 },
        WatchCase { "RisesOfBothSessionsCount", 0.0, 300, { { 5, 1 } }, { { 6, 2 }, { 7, 1 } }, 7 },
        WatchCase { "SeveralUnderrunsInOneBlockAreOneHit", 0.0, 300, { { 3, 5 }, { 9, 7 } }, {}, -1 },
        WatchCase { "TwoHitsThenTheWindowRestarts", 0.0, 600,
                    { { 10, 1 }, { 20, 1 }, { blocksPerWindow + 10, 1 }, { blocksPerWindow + 20, 1 } }, {}, -1 },
        WatchCase { "BlockClosingTheWindowCannotTrigger", 0.0, 600,
                    { { 0, 1 }, { 1, 1 }, { blocksPerWindow - 1, 1 }, { blocksPerWindow, 1 }, { blocksPerWindow + 1, 1 } },
                    {}, -1 },
        WatchCase { "GraceAbsorbsItsUnderruns", 1.0, 600,
                    { { 0, 3 }, { 50, 3 }, { 100, 3 }, { blocksPerGrace - 1, 3 }, { blocksPerGrace + 5, 1 },
                      { blocksPerGrace + 6, 1 } },
                    {}, -1 },
        WatchCase { "AfterGraceOnlyNewRisesCount", 1.0, 600,
                    { { 0, 3 }, { 60, 3 }, { 120, 3 }, { blocksPerGrace + 5, 1 }, { blocksPerGrace + 6, 1 },
                      { blocksPerGrace + 7, 1 } },
                    {}, blocksPerGrace + 7 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST_F (BlockStatisticsTest, ExactlyOneFallbackIsLoggedAndReleasesTheSessionsOnTheMessageThread)
{
    auto& logger = DiagnosticsLogger::getInstance();
    // The logger is shared by the whole process, so it is stopped and reset before the home folder
    // is wiped. Without a writer thread, the entries reach the file when the test asks for a
    // writer pass.
    logger.stop();
    logger.resetForTesting();
    TestHome::wipe();
    logger.startWithoutWriterThreadForTesting();
    ASSERT_TRUE (logger.enabled.load());

    processor.oversamplingOrder = 1;
    processor.oversamplingLatency = 97;
    processor.gpuSessionLatency.store (1024);
    // The host is told 97 + 1024 = 1121 samples at first; once the session's share is gone, only
    // the 97 of the oversampling may remain.
    processor.setLatencySamples (97 + 1024);
    const int generationBefore = processor.sessionGeneration.load();

    // Each block brings one new underrun, so the third makes the third hit and triggers.
    for (int block = 0; block < 3; ++block)
    {
        ++tube.underruns;
        runBlock();
    }

    EXPECT_FALSE (processor.gpuActive.load());
    EXPECT_TRUE (processor.gpuFallbackTriggered.load());

    // Even if the GPU path came back while the flag is still set, no second fallback may be posted.
    processor.gpuActive.store (true);

    for (int block = 0; block < 5; ++block)
    {
        ++tube.underruns;
        runBlock();
    }

    processor.gpuActive.store (false);
    // The audio side only posts the release. It runs here, so the generation and latency checks
    // below must come after this call.
    EXPECT_TRUE (MessageLoopWaits::flushPostedMessages());

    // Exactly one step: a second posted release would raise the generation again.
    EXPECT_EQ (processor.sessionGeneration.load() - generationBefore, 1);
    EXPECT_EQ (processor.gpuSessionLatency.load(), 0);
    EXPECT_EQ (processor.getLatencySamples(), 97);
    EXPECT_EQ (processor.totalLatency, 97);
    EXPECT_EQ (processor.lastPostedLatency, 97);

    logger.runWriterPassForTesting (true);
    const auto log = logger.getCurrentLogFile().loadFileAsString();
    logger.stop();
    logger.resetForTesting();

    // Equal first and last positions rule out a second entry, but both are -1 if there is none, so
    // the next check is needed as well.
    EXPECT_EQ (log.indexOf ("gpu,fallback=underrun hits=3"), log.lastIndexOf ("gpu,fallback=underrun hits=3"));
    EXPECT_TRUE (log.contains ("gpu,fallback=underrun hits=3")) << log;
    EXPECT_FALSE (log.contains ("hits=4"));
}

TEST_F (BlockStatisticsTest, StatusLineReportsEveryFieldInOrderAndResetsItsCounters)
{
    // The parameter first: its reaction rebuilds the GPU path, which the fields below then describe.
    auto* modelMode = processor.parameters.getParameter ("modelMode");
    // The host-side setter takes a value from 0 to 1, so mode 5 is converted first.
    modelMode->setValueNotifyingHost (modelMode->convertTo0to1 (5.0f));

    processor.diagnosticsInstanceId = 7;
    processor.oversamplingOrder = 2;
    processor.gpuActive.store (true);
    processor.gpuRequested.store (true);
    processor.gpuSessionVariant.store (5);
    processor.gpuSessionLatency.store (2048);

    // The first four numbers appear as inFill, outFill, inFlight and outDebt. The last two are
    // larger than 32 bits and show as fence=5/7: their low halves, the sixth value before the
    // fifth.
    tube.stats = { 1, 2, 3, 4, 0x100000007ull, 0x200000005ull };
    trans.stats = { 9, 10, 11, 12, 0, 0 };
    tube.chunkFrames = 512;
    trans.chunkFrames = 1024;
    trans.ready = false;  // only ready sessions give their chunk size
    tube.fenceTimeouts = 1;
    trans.fenceTimeouts = 2;
    trans.failed = true;

    // Busy shares of 7 %, 15 %, 25 % and 40 % of a block.
    const double blockSeconds = blockSamples / sampleRate;
    const double shares[] { 0.07, 0.15, 0.25, 0.40 };

    for (auto share : shares)
    {
        // Each session gets half of the share, so the expected figures come out only if both are
        // added up.
        tube.busySeconds += share * blockSeconds * 0.5;
        trans.busySeconds += share * blockSeconds * 0.5;
        runBlock();
    }

    // Both rises fall in one block: dUnder shows 2 + 3 = 5, but hits only 1.
    tube.underruns = 2;
    trans.underruns = 3;
    runBlock();  // no busy time: a share of 0

    // Set after the blocks, just before the line is built: 2 shows as D3D12 and 1 as CPU.
    processor.tubeFiLMPath.store (2);
    processor.transFiLMPath.store (1);

    const auto first = processor.buildStatusLine();
    // The average covers all five blocks: (7 + 15 + 25 + 40 + 0) / 5 = 17.40. Of the shares, four
    // lie above 5 %, three above 10 %, two above 20 % and one above 30 %. An oversampling order of
    // 2 shows as factor 4, the timeouts add up to 1 + 2 = 3, and one failed session is enough for
    // devLost.
    const std::vector<std::pair<std::string, std::string>> expected {
        { "id", "7" },       { "SR", "48000" },   { "BS", "375" },      { "mode", "5" },         { "osF", "4" },
        { "frameN", "512" }, { "nCh", "2" },      { "offline", "0" },   { "req", "1" },          { "built", "1" },
        { "variant", "5" },  { "latSess", "2048" }, { "engTube", "D3D12" }, { "engTrans", "CPU" },
        { "blocks", "5" },   { "encAvg%", "17.40" }, { "encMax%", "40.00" }, { ">5%", "4" },   { ">10%", "3" },
        { ">20%", "2" },     { ">30%", "1" },     { "inFill", "1" },    { "outFill", "2" },      { "inFlight", "3" },
        { "outDebt", "4" },  { "fence", "5/7" },  { "trOutFill", "10" }, { "trInFlight", "11" }, { "uTube", "2" },
        { "uTrans", "3" },   { "dUnder", "5" },   { "fallback", "0" },  { "hits", "1" },         { "timeouts", "3" },
        { "devLost", "1" },  { "dev", "" }
    };
    EXPECT_EQ (statusFields (first), expected) << first;

    // Nothing happened since: the counters and the engine markers were taken by the first line.
    const auto second = statusMap (processor.buildStatusLine());
    EXPECT_EQ (second.at ("blocks"), "0");
    EXPECT_EQ (second.at ("encAvg%"), "0.00");
    EXPECT_EQ (second.at ("encMax%"), "0.00");
    EXPECT_EQ (second.at (">5%"), "0");
    EXPECT_EQ (second.at ("dUnder"), "0");
    EXPECT_EQ (second.at ("engTube"), "-");
    EXPECT_EQ (second.at ("engTrans"), "-");
    // The session's own total stays; only the rise since the last line goes back to 0.
    EXPECT_EQ (second.at ("uTube"), "2");
}

TEST_F (BlockStatisticsTest, RestartedBusySumAddsNothing)
{
    const double blockSeconds = blockSamples / sampleRate;
    tube.busySeconds = 10.0 * blockSeconds;
    runBlock();
    // Built only to clear the counters, so that the next line covers just the block after the
    // restart.
    processor.buildStatusLine();

    // New sessions start their busy sum again from zero.
    tube.busySeconds = 0.2 * blockSeconds;
    // The sum falls from 10 block lengths to 0.2. A fall is no measure of work, so the block
    // counts with a share of 0.
    runBlock();
    auto fields = statusMap (processor.buildStatusLine());
    EXPECT_EQ (fields.at ("encMax%"), "0.00");
    EXPECT_EQ (fields.at (">5%"), "0");

    // From 0.2 to 0.7 block lengths is a rise of 0.5, measured from the restarted sum and not from
    // the old 10.
    tube.busySeconds += 0.5 * blockSeconds;
    runBlock();
    fields = statusMap (processor.buildStatusLine());
    EXPECT_EQ (fields.at ("encMax%"), "50.00");
    EXPECT_EQ (fields.at ("encAvg%"), "50.00");
}

TEST_F (BlockStatisticsTest, InactiveGpuCountsBlocksButNotTheSessions)
{
    processor.gpuActive.store (false);
    processor.setNonRealtime (true);
    // A full second of work and 50 underruns would show clearly in the line, and in the watch, if
    // the sessions were counted.
    tube.busySeconds = 1.0;
    tube.underruns = 50;

    for (int block = 0; block < 4; ++block)
        runBlock();

    // The sessions still learn the block timing, which they need to size their waits.
    EXPECT_TRUE (tube.toldNonRealtime);
    EXPECT_TRUE (trans.toldNonRealtime);
    EXPECT_DOUBLE_EQ (tube.toldBlockSeconds, blockSamples / sampleRate);

    processor.transFiLMPath.store (1);
    const auto fields = statusMap (processor.buildStatusLine());
    EXPECT_EQ (fields.at ("blocks"), "4");
    // The fake still offers 512 frames, but with the GPU path off its chunk size is not taken.
    EXPECT_EQ (fields.at ("frameN"), "0");
    EXPECT_EQ (fields.at ("offline"), "1");
    EXPECT_EQ (fields.at ("built"), "0");
    EXPECT_EQ (fields.at ("encMax%"), "0.00");
    EXPECT_EQ (fields.at (">5%"), "0");
    EXPECT_EQ (fields.at ("uTube"), "0");
    EXPECT_EQ (fields.at ("engTube"), "-");
    // The engine field follows the stage's own marker, so it appears even though the GPU path is
    // off.
    EXPECT_EQ (fields.at ("engTrans"), "CPU");
    EXPECT_FALSE (processor.gpuFallbackTriggered.load());
}

TEST (BlockStatistics, NothingIsRecordedWithoutARateOrSamples)
{
    AmalgoraProcessor processor;
    FakeSession tube;

    // Without a rate no block length can be worked out, so the session must not be told one. The
    // second session may be null.
    processor.updateBlockStatistics (256, 2, &tube, nullptr);  // never prepared: no sample rate
    processor.setRateAndBufferSizeDetails (44100.0, 256);
    processor.updateBlockStatistics (0, 2, &tube, nullptr);

    EXPECT_EQ (tube.toldBlockSeconds, 0.0);

    const auto fields = statusMap (processor.buildStatusLine());
    EXPECT_EQ (fields.at ("blocks"), "0");
    // Still 0 although the rate is set by now: the line shows what the last recorded block
    // brought, and none has been recorded.
    EXPECT_EQ (fields.at ("SR"), "0");
    EXPECT_EQ (fields.at ("BS"), "0");
    EXPECT_EQ (fields.at ("mode"), "-1");
    EXPECT_EQ (fields.at ("encAvg%"), "0.00");

    // The host's process call records the block without any session.
    juce::AudioBuffer<float> buffer (1, 256);
    juce::MidiBuffer midi;
    buffer.clear();
    processor.processBlock (buffer, midi);
    const auto after = statusMap (processor.buildStatusLine());
    EXPECT_EQ (after.at ("blocks"), "1");
    EXPECT_EQ (after.at ("SR"), "44100");
    EXPECT_EQ (after.at ("nCh"), "1");
}

// The stage path the status line reports comes from the stages themselves: a FiLMHybrid mode processed on
// the CPU shows "CPU" for both stages once, then "-" until the stages run again.
TEST (BlockStatistics, StatusLineShowsTheStagesCpuPath)
{
    AmalgoraProcessor processor;
    auto* mode = processor.parameters.getParameter ("modelMode");
    ASSERT_NE (mode, nullptr);
    mode->setValueNotifyingHost (mode->convertTo0to1 (1.0f)); // Hybrid: the 16-channel nets
    // A bypass left on could keep the tube stage from running, and then it would report no path.
    processor.parameters.getParameter ("tubeBypass")->setValueNotifyingHost (0.0f);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSamples);
    processor.prepareToPlay (sampleRate, blockSamples);

    // Without its net a stage has no path to report, so the checks below would have nothing to
    // look at.
    if (! processor.film16.tubeLoaded || ! processor.film16.transLoaded)
        GTEST_SKIP() << "the 16-channel nets are not built in";

    juce::AudioBuffer<float> buffer (2, blockSamples);
    juce::MidiBuffer midi;

    for (int block = 0; block < 4; ++block)
    {
        // Counting the samples on across blocks keeps the sine free of jumps at block borders.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSamples; ++i)
                buffer.setSample (ch, i, 0.3f * std::sin (0.05f * (float) (block * blockSamples + i)));

        processor.processBlock (buffer, midi);
    }

    const auto fields = statusFields (processor.buildStatusLine());
    const std::map<std::string, std::string> byKey (fields.begin(), fields.end());
    EXPECT_EQ (byKey.at ("engTube"), "CPU");
    EXPECT_EQ (byKey.at ("engTrans"), "CPU");

    // No block runs between the two lines, so the marker taken by the first must be gone.
    const auto again = statusFields (processor.buildStatusLine());
    const std::map<std::string, std::string> afterReading (again.begin(), again.end());
    EXPECT_EQ (afterReading.at ("engTube"), "-");
}
