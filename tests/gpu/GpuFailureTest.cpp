#include <gtest/gtest.h>

#include "GpuTestSupport.h"

#include <algorithm>
#include <chrono>
#include <thread>

// Failures injected through the compute device's test hooks, on Mesa's CPU Vulkan device.
namespace
{
class GpuFailure : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (device.ok) << device.lastError;
        baseline = device.liveAllocations();
        fenceLimit = device.fenceLimitMs.load();
    }

    void TearDown() override
    {
        device.testHooks.failBufferCreations.store (0);
        device.testHooks.failMaps.store (false);
        device.releaseStalledSubmissions();
        device.fenceLimitMs.store (fenceLimit);
    }

    // Runs one block of the net's input; true when the session produced it.
    static bool runBlock (GpuSession& session, std::vector<float>& out, int frames, float phase = 0.0f)
    {
        const auto in = testSignal (frames, phase);
        const std::vector<float> cond ((size_t) frames, 0.6f);
        const float* inputs[2] { in.data(), in.data() };
        const float* conditioning[2] { cond.data(), cond.data() };
        float* outputs[2] { out.data(), out.data() };
        return session.process (inputs, outputs, conditioning, 1, frames);
    }

    static bool untouched (const std::vector<float>& out)
    {
        return std::all_of (out.begin(), out.end(), [] (float v) { return v == 9.0f; });
    }

    ComputeDevice& device = ComputeDevice::getInstance();
    const FamilyNet& net = familyNets()[2];
    int baseline = 0;
    int fenceLimit = 0;
};
} // namespace

TEST_F (GpuFailure, UploadFailureLeavesNoSession)
{
    // The weights buffer, both buffers, then the map of the upload buffer.
    for (int failure = 0; failure < 3; ++failure)
    {
        SCOPED_TRACE (failure);
        {
            GpuSession session (device);
            device.testHooks.failBufferCreations.store (failure < 2 ? failure + 1 : 0);
            device.testHooks.failMaps.store (failure == 2);
            EXPECT_FALSE (session.uploadWeights (net.description, net.weights));
            device.testHooks.failBufferCreations.store (0);
            device.testHooks.failMaps.store (false);

            EXPECT_FALSE (session.isReady());
            EXPECT_FALSE (session.prepareBuffers (256));
            std::vector<float> out (64, 9.0f);
            EXPECT_FALSE (runBlock (session, out, 64));
            EXPECT_TRUE (untouched (out));
        }
        EXPECT_EQ (device.liveAllocations(), baseline);
    }
}

TEST_F (GpuFailure, WorkBufferFailureLeavesTheSessionUnprepared)
{
    GpuSession session (device);
    ASSERT_TRUE (session.uploadWeights (net.description, net.weights));
    device.testHooks.failBufferCreations.store (1);
    EXPECT_FALSE (session.prepareBuffers (256));
    EXPECT_FALSE (session.isReady());
}

// A block whose upload or read-back buffer cannot be mapped is declined, not computed from stale input:
// the caller runs it on the CPU. The next block primes again, as the failed priming cleared nothing.
TEST_F (GpuFailure, MapFailureDeclinesTheBlock)
{
    auto session = makeSession (device, net, 512);
    ASSERT_NE (session, nullptr);
    std::vector<float> out (256, 9.0f);

    device.testHooks.failMaps.store (true);
    EXPECT_FALSE (runBlock (*session, out, 256));
    EXPECT_TRUE (untouched (out));
    EXPECT_TRUE (session->primingPending);
    EXPECT_FALSE (session->hasFailed());

    device.testHooks.failMaps.store (false);
    const std::vector<std::vector<float>> signal { testSignal (256, 0.0f) };
    ASSERT_TRUE (runBlock (*session, out, 256));
    EXPECT_LT (largestDifference ({ out }, net.runOnCpu (signal, 0.6f)), 1.0e-4f);
}

// A fence that never signals: the block waits exactly the time limit (a GPU's), is declined, and the session
// fails for good. Its memory stays allocated while the GPU may still run the work, even after the session is
// destroyed, and is freed once the work has completed.
TEST_F (GpuFailure, FenceThatNeverCompletes)
{
    using namespace std::chrono;
    auto session = makeSession (device, net, 256);
    ASSERT_NE (session, nullptr);
    std::vector<float> out (256, 9.0f);
    ASSERT_TRUE (runBlock (*session, out, 256));
    std::fill (out.begin(), out.end(), 9.0f);

    ASSERT_TRUE (device.stallSubmissions()) << "the device cannot hold work back";
    device.fenceLimitMs.store (gpuFenceLimitMs); // only now: the CPU device's first blocks may take seconds
    const auto start = steady_clock::now();
    EXPECT_FALSE (runBlock (*session, out, 256));
    const auto waited = duration_cast<milliseconds> (steady_clock::now() - start).count();

    EXPECT_GE (waited, gpuFenceLimitMs);
    EXPECT_LT (waited, gpuFenceLimitMs + 1000);
    EXPECT_TRUE (untouched (out));
    EXPECT_TRUE (session->hasFailed());
    EXPECT_EQ (session->getFenceTimeouts(), 1);

    // Declined at once from now on.
    const auto again = steady_clock::now();
    EXPECT_FALSE (runBlock (*session, out, 256));
    EXPECT_LT (duration_cast<milliseconds> (steady_clock::now() - again).count(), 100);
    EXPECT_FALSE (session->prepareBuffers (256));

    const int allocated = device.liveAllocations();
    EXPECT_GT (allocated, baseline);
    session.reset();
    EXPECT_EQ (device.liveAllocations(), allocated);
    EXPECT_EQ (device.collectReleases(), 1);

    device.releaseStalledSubmissions();
    const auto deadline = steady_clock::now() + seconds (10);

    while (device.collectReleases() > 0 && steady_clock::now() < deadline)
        std::this_thread::sleep_for (milliseconds (5));

    EXPECT_EQ (device.liveAllocations(), baseline);
}
