#include <gtest/gtest.h>

#include "GpuTestSupport.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <limits>
#include <thread>

// Pipelined sessions on Mesa's CPU Vulkan device, admitted by the test override the CTest entries set.
namespace
{
using namespace std::chrono;

ComputeDevice& device()
{
    return ComputeDevice::getInstance();
}

constexpr float conditioning = 0.6f;
constexpr float tolerance = 1.0e-4f;

// How long the calling thread has waited, runnable, for a processor (the kernel's schedstat); negative
// where the kernel does not keep it.
double runQueueSeconds()
{
    std::ifstream file ("/proc/thread-self/schedstat");
    long long running = 0, queued = -1;

    if (! (file >> running >> queued))
        return -1.0;

    return (double) queued * 1.0e-9;
}

class GpuPipeline : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (device().ok) << device().lastError;
        baseline = device().liveAllocations();
    }

    void TearDown() override
    {
        device().testHooks.completionDelayMicroseconds.store (0);
        device().releaseStalledSubmissions();
        const auto deadline = steady_clock::now() + seconds (10);

        while (device().collectReleases() > 0 && steady_clock::now() < deadline)
            std::this_thread::sleep_for (milliseconds (5));
    }

    static std::unique_ptr<GpuSession> pipelinedSession (int chunk, int maxFrames)
    {
        auto session = makeSession (device(), familyNets()[2], maxFrames);

        if (session != nullptr)
            session->startPipeline (chunk);

        return session;
    }

    // Runs one block of the signal from frame start through the session, appending the output; the
    // largest number of chunks in flight seen after any block is kept.
    void runBlock (GpuSession& session, const std::vector<float>& signal, int start, int frames,
                   std::vector<float>& output)
    {
        const std::vector<float> cond ((size_t) frames, conditioning);
        std::vector<float> out ((size_t) frames, 9.0f);
        const float* in[2] { signal.data() + start, signal.data() + start };
        const float* c[2] { cond.data(), cond.data() };
        float* o[2] { out.data(), out.data() };
        ASSERT_TRUE (session.process (in, o, c, 1, frames));
        output.insert (output.end(), out.begin(), out.end());
        mostInFlight = std::max (mostInFlight, session.getStats().inFlight);
    }

    // Waits, generously, until nothing the session submitted still runs on the device.
    static bool finishesOnTheDevice (GpuSession& session)
    {
        const auto deadline = steady_clock::now() + seconds (60);

        while (session.workMayBePending() && steady_clock::now() < deadline)
            std::this_thread::sleep_for (milliseconds (5));

        return ! session.workMayBePending();
    }

    // A session of 256-frame chunks that has run one block (priming, first chunk submitted) before the
    // device holds back everything submitted later; blocks get no time to wait. Null when a step fails.
    std::unique_ptr<GpuSession> sessionWithStalledDevice (bool firstChunkCompleted)
    {
        auto session = pipelinedSession (chunk, chunk);

        if (session == nullptr)
            return nullptr;

        session->setBlockTiming (true, 0.0);
        runBlock (*session, stallInput, 0, chunk, stallOutput);

        if (firstChunkCompleted && ! finishesOnTheDevice (*session))
            return nullptr;

        if (! device().stallSubmissions())
            return nullptr;

        session->setBlockTiming (false, 1.0e-6);
        return session;
    }

    static constexpr int chunk = 256;
    const std::vector<float> stallInput = testSignal (chunk, 0.0f);
    std::vector<float> stallOutput;
    int baseline = 0;
    int mostInFlight = 0;
};
} // namespace

// The output is the net's output delayed by exactly 2 chunks, the first 2 chunks being zeros; never more
// than one chunk computes at a time. Offline timing, so no block has to give up waiting.
TEST_F (GpuPipeline, OutputLagsTheNetByTwoChunks)
{
    struct Case
    {
        int chunk;
        int block;
    };

    for (const auto c : { Case { 256, 64 }, Case { 256, 256 }, Case { 512, 192 } })
    {
        SCOPED_TRACE ("chunk " + std::to_string (c.chunk) + " block " + std::to_string (c.block));
        auto session = pipelinedSession (c.chunk, c.chunk);
        ASSERT_NE (session, nullptr);
        session->setBlockTiming (true, c.block / 48000.0);

        const int blocks = (6 * c.chunk) / c.block + 3;
        const auto signal = testSignal (blocks * c.block, 0.3f);
        std::vector<float> output;
        mostInFlight = 0;

        for (int b = 0; b < blocks; ++b)
            runBlock (*session, signal, b * c.block, c.block, output);

        EXPECT_EQ (session->getUnderruns(), 0);
        EXPECT_EQ (mostInFlight, 1);

        const int lag = 2 * c.chunk;
        EXPECT_TRUE (std::all_of (output.begin(), output.begin() + lag, [] (float v) { return v == 0.0f; }));

        const auto cpu = familyNets()[2].runOnCpu ({ signal }, conditioning)[0];
        std::vector<float> delayed (output.begin() + lag, output.end());
        EXPECT_LT (largestDifference ({ delayed }, { std::vector<float> (cpu.begin(), cpu.begin() + (long) delayed.size()) }),
                   tolerance);
    }
}

// A slowed device: late chunks give underruns (zeros), each counted, and no block waits longer than its
// budget of 0.6 x its duration. The blocks come far faster than the slowed chunks, so the staging arrays
// also overflow. Once the device keeps up again the debt is paid back and the output lines up with the
// net's, 2 chunks late, as before.
TEST_F (GpuPipeline, SlowDeviceUnderrunsWithinTheBudgetAndRecovers)
{
    constexpr int block = 64;
    constexpr double blockSeconds = block / 48000.0;
    auto session = pipelinedSession (chunk, chunk);
    ASSERT_NE (session, nullptr);

    const int blocks = 120;
    const auto signal = testSignal (blocks * block, 0.1f);
    std::vector<float> output;

    // The priming run is synchronous and outside the budget; it happens in the first block.
    session->setBlockTiming (true, blockSeconds);
    runBlock (*session, signal, 0, block, output);

    // Slowed for longer than these blocks take even on a loaded machine: no chunk lands while they run (the
    // debt check below counts on it), and the in-flight one lands as soon as the device is fast again.
    session->setBlockTiming (false, blockSeconds);
    device().testHooks.completionDelayMicroseconds.store (20000000);
    const bool runQueueKnown = runQueueSeconds() >= 0.0;
    double longestCall = 0.0, longestWait = 0.0, longestWaitRunning = 0.0;
    double shortestWaitGivenUp = std::numeric_limits<double>::max();
    int waitsGivenUp = 0;

    for (int b = 1; b < 40; ++b)
    {
        session->longestWaitSeconds.store (0.0);
        const double queuedBefore = runQueueSeconds();
        const auto start = steady_clock::now();
        runBlock (*session, signal, b * block, block, output);
        longestCall = std::max (longestCall, duration<double> (steady_clock::now() - start).count());

        // The part of the wait this thread spent runnable but not running (a yield another thread took, or
        // preemption on a loaded machine) is the scheduler's, not the session's.
        const double wait = session->longestWaitSeconds.load();
        const double queued = runQueueKnown ? runQueueSeconds() - queuedBefore : 0.0;
        longestWait = std::max (longestWait, wait);
        longestWaitRunning = std::max (longestWaitRunning, wait - queued);

        // A wait that ended with the chunk still in flight gave up.
        if (wait > 0.0 && session->getStats().inFlight == 1)
        {
            ++waitsGivenUp;
            shortestWaitGivenUp = std::min (shortestWaitGivenUp, wait);
        }

        // Before the staging arrays overflow, every zero block served is owed.
        if (b == 12)
        {
            EXPECT_EQ (session->getStats().outputDebt, session->getUnderruns() * block);
        }
    }

    const int underruns = session->getUnderruns();
    EXPECT_GT (underruns, 4);
    EXPECT_EQ (mostInFlight, 1);

    const double budget = session->waitBudgetMicroseconds() / 1.0e6;
    EXPECT_EQ (session->waitBudgetMicroseconds(), 800);
    // Blocks give up only once their budget has passed, and then at once: one more poll of the fence. What
    // the scheduler took is not counted; no block waits anywhere near as long as the chunk takes.
    EXPECT_GT (waitsGivenUp, 4);
    EXPECT_GE (shortestWaitGivenUp, budget);
    EXPECT_LT (longestWaitRunning, budget + 0.01);
    RecordProperty ("longestWaitMicroseconds", (int) (longestWait * 1.0e6));
    RecordProperty ("longestWaitRunningMicroseconds", (int) (longestWaitRunning * 1.0e6));
    RecordProperty ("longestBlockMicroseconds", (int) (longestCall * 1.0e6));
    RecordProperty ("underruns", underruns);

    device().testHooks.completionDelayMicroseconds.store (0);
    session->setBlockTiming (true, blockSeconds);

    for (int b = 40; b < blocks; ++b)
        runBlock (*session, signal, b * block, block, output);

    EXPECT_EQ (session->getUnderruns(), underruns);
    EXPECT_EQ (session->getStats().outputDebt, 0);

    const auto cpu = familyNets()[2].runOnCpu ({ signal }, conditioning)[0];
    const int tail = 2 * chunk;
    const auto end = (long) output.size();
    std::vector<float> lastOut (output.begin() + end - tail, output.end());
    std::vector<float> expected (cpu.begin() + end - tail - 2 * chunk, cpu.begin() + end - 2 * chunk);
    EXPECT_LT (largestDifference ({ lastOut }, { expected }), tolerance);
}

// A block that finds the queue short with no chunk in flight is served zeros at once; staging more than
// the arrays hold drops the staged frames and counts one underrun.
TEST_F (GpuPipeline, StalledDeviceOverflowsTheStagingArrays)
{
    auto session = sessionWithStalledDevice (false);
    ASSERT_NE (session, nullptr);

    // The first chunk (submitted before the stall) may still complete; from then on nothing does.
    for (int b = 0; b < 12; ++b)
        runBlock (*session, stallInput, 0, chunk, stallOutput);

    const auto stats = session->getStats();
    EXPECT_EQ (stats.inFlight, 1);
    EXPECT_LE (stats.stagingFill, 4 * chunk + 2 * chunk);
    // Every block after the queue ran dry was served zeros, and the overflow counted once more.
    EXPECT_GE (session->getUnderruns(), 9);
    EXPECT_TRUE (std::all_of (stallOutput.end() - 8 * chunk, stallOutput.end(), [] (float v) { return v == 0.0f; }));
}

// Destroying a session while its chunk computes neither waits for it nor frees what the GPU still uses:
// the memory is held until the chunk has completed.
TEST_F (GpuPipeline, DestroyedWithAChunkInFlight)
{
    auto session = sessionWithStalledDevice (true);
    ASSERT_NE (session, nullptr);
    runBlock (*session, stallInput, 0, chunk, stallOutput);
    ASSERT_EQ (session->getStats().inFlight, 1);

    const int allocated = device().liveAllocations();
    const auto start = steady_clock::now();
    session.reset();
    EXPECT_LT (duration_cast<milliseconds> (steady_clock::now() - start).count(), 1000);
    EXPECT_EQ (device().liveAllocations(), allocated);

    device().releaseStalledSubmissions();
    const auto deadline = steady_clock::now() + seconds (10);

    while (device().collectReleases() > 0 && steady_clock::now() < deadline)
        std::this_thread::sleep_for (milliseconds (5));

    EXPECT_EQ (device().liveAllocations(), baseline);
}

TEST (GpuPipelineBudget, FollowsTheBlockDurationAndTheRenderingKind)
{
    struct Case
    {
        bool offline;
        double blockSeconds;
        std::int64_t micros;
    };

    GpuSession session;

    for (const auto c : { Case { false, 0.0, 2000 }, Case { false, 512 / 48000.0, 6400 },
                          Case { false, 64 / 48000.0, 800 }, Case { true, 64 / 48000.0, 2000000 },
                          Case { true, 0.0, 2000000 } })
    {
        session.setBlockTiming (c.offline, c.blockSeconds);
        EXPECT_EQ (session.waitBudgetMicroseconds(), c.micros) << c.offline << " " << c.blockSeconds;
    }
}
