#include <gtest/gtest.h>

#include "GpuTestSupport.h"

#include <algorithm>

// These run on Mesa's CPU Vulkan device, admitted by the test override the CTest entries set.
namespace
{
ComputeDevice& device()
{
    return ComputeDevice::getInstance();
}

constexpr float conditioning = 0.6f;

// GPU against CPU: the layers compute in the same order without fused multiply-adds, so what differs is
// the division inside the activation (the GPU's is not required to round exactly), the activation's clamp
// (7.9988117 on the GPU, 7.905311 on the CPU: arguments between differ by at most 3e-7) and the order of
// the head's sum over the channels (the CPU sums in vector lanes). Each is a few units of the last place
// of values below 10; carried through up to 20 residual layers and summed into the head, that stays far
// below 1e-4, while a single wrong tap, weight or history frame shifts the outputs by 1e-3 or more.
constexpr float tolerance = 1.0e-4f;

struct ForwardCase
{
    int channels;
    int blockSize;
};
} // namespace

TEST (GpuSession, DeviceIsAvailableUnderTheTestOverride)
{
    ASSERT_TRUE (isGpuAvailable()) << getGpuUnavailableReason();
    EXPECT_EQ (getGpuUnavailableReason(), "");
    EXPECT_FALSE (getGpuAdapterName().empty());

    // The CPU device's first dispatch compiles its shaders and its largest blocks take seconds on shared
    // cores: a GPU's limit would call a loaded machine a hung device.
    EXPECT_EQ (ComputeDevice::getInstance().fenceLimitMs.load(), cpuDeviceFenceLimitMs);
}

// Every family, mono and stereo, at each block size over a signal several blocks long, so every layer's
// history crosses block boundaries and the rings wrap; the session is prepared for 4096-frame blocks.
class GpuForwardPass : public ::testing::TestWithParam<int>
{
};

TEST_P (GpuForwardPass, MatchesTheCpuForwardPass)
{
    ASSERT_TRUE (device().ok) << device().lastError;
    const auto& family = familyNets()[(size_t) GetParam()];
    auto session = makeSession (device(), family, 4096);
    ASSERT_NE (session, nullptr) << family.name;

    const ForwardCase cases[] { { 1, 1 }, { 2, 1 }, { 1, 64 }, { 2, 64 }, { 1, 512 }, { 2, 512 }, { 1, 4096 }, { 2, 4096 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (family.name + " channels " + std::to_string (c.channels) + " block " + std::to_string (c.blockSize));
        const int frames = c.blockSize == 1 ? 1100 : std::max (2500, 2 * c.blockSize + 123);
        std::vector<std::vector<float>> signals;

        for (int k = 0; k < c.channels; ++k)
            signals.push_back (testSignal (frames, 0.7f * (float) k));

        // A new preparation primes: the GPU starts from cleared histories, like the fresh CPU net.
        ASSERT_TRUE (session->prepareBuffers (4096));
        const auto gpu = runOnGpu (*session, signals, { c.blockSize }, conditioning);
        const auto cpu = family.runOnCpu (signals, conditioning);
        EXPECT_LT (largestDifference (gpu, cpu), tolerance);
    }
}

INSTANTIATE_TEST_SUITE_P (Families, GpuForwardPass, ::testing::Values (0, 1, 2),
                          [] (const auto& testInfo) { return std::string (testInfo.param == 0 ? "Hybrid" : testInfo.param == 1 ? "HybridPlus" : "HybridMinus"); });

// Block sizes that change from block to block (each change records the work again) give the same result
// as one pass over the whole signal.
TEST (GpuSession, ChangingBlockSizesKeepTheHistory)
{
    const auto& family = familyNets()[0];
    auto session = makeSession (device(), family, 1000);
    ASSERT_NE (session, nullptr);
    const std::vector<std::vector<float>> signals { testSignal (5000, 0.0f), testSignal (5000, 1.0f) };
    const auto gpu = runOnGpu (*session, signals, { 1, 1000, 37, 256, 999, 3 }, conditioning);
    EXPECT_LT (largestDifference (gpu, family.runOnCpu (signals, conditioning)), tolerance);
}

TEST (GpuSession, WarmUpPrimesTheNextBlock)
{
    const auto& family = familyNets()[2];
    auto session = makeSession (device(), family, 512);
    ASSERT_NE (session, nullptr);
    const std::vector<std::vector<float>> first { testSignal (700, 0.3f) }, second { testSignal (900, 2.0f) };
    runOnGpu (*session, first, { 512 }, conditioning);

    const std::atomic<bool> stop { false };
    session->warmUp (&stop);
    EXPECT_TRUE (session->primingPending);

    // After the warm-up the histories start cleared again, as if the earlier blocks had never been.
    const auto gpu = runOnGpu (*session, second, { 300 }, conditioning);
    EXPECT_LT (largestDifference (gpu, family.runOnCpu (second, conditioning)), tolerance);
}

TEST (GpuSession, WarmUpWithTheStopFlagSetRunsNothing)
{
    auto session = makeSession (device(), familyNets()[2], 256);
    ASSERT_NE (session, nullptr);
    session->primingPending = false;
    const auto submissions = session->fenceValue;
    const std::atomic<bool> stop { true };
    session->warmUp (&stop);
    EXPECT_EQ (session->fenceValue, submissions);
    EXPECT_TRUE (session->primingPending);
}

TEST (GpuSession, BlocksOutsideItsSizesAreDeclinedUntouched)
{
    auto session = makeSession (device(), familyNets()[2], 256);
    ASSERT_NE (session, nullptr);
    std::vector<float> in (300, 0.5f), out (300, 7.0f);
    const float* inputs[2] { in.data(), in.data() };
    float* outputs[2] { out.data(), out.data() };

    EXPECT_FALSE (session->process (inputs, outputs, inputs, 1, 257));
    EXPECT_FALSE (session->process (inputs, outputs, inputs, 3, 64));
    EXPECT_FALSE (session->process (inputs, outputs, inputs, 1, 0));
    EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (float v) { return v == 7.0f; }));

    EXPECT_TRUE (session->process (inputs, outputs, inputs, 1, 256));
    EXPECT_NE (out[0], 7.0f);
    EXPECT_EQ (out[256], 7.0f);
}

TEST (GpuSession, RingSizesCoverHistoryAndBlock)
{
    const auto& family = familyNets()[0];

    for (const auto& [maxFrames, ringOfDilation1, ringOfDilation512] : { std::tuple { 256, 512, 2048 },
                                                                         std::tuple { 2048, 4096, 4096 } })
    {
        auto session = makeSession (device(), family, maxFrames);
        ASSERT_NE (session, nullptr);
        EXPECT_EQ (session->historyLength[9], 1024);
        EXPECT_EQ (session->historyRingSize[0], ringOfDilation1);
        EXPECT_EQ (session->historyRingSize[9], ringOfDilation512);
        EXPECT_EQ (session->historyRingOffset[1], session->historyRingSize[0] * 2);
    }
}

TEST (GpuSession, RefusesDescriptionsThatDoNotFitTheWeights)
{
    const auto& family = familyNets()[2];
    GpuSession session (device());

    auto shortTable = family.description;
    shortTable.dilations.pop_back();
    auto pastTheEnd = family.description;
    pastTheEnd.headBiasOffset = (int32_t) family.weights.size();

    for (const auto& description : { GpuNetDescription {}, shortTable, pastTheEnd })
    {
        EXPECT_FALSE (session.uploadWeights (description, family.weights));
        EXPECT_FALSE (session.isReady());
    }

    EXPECT_FALSE (session.uploadWeights (family.description, {}));
    EXPECT_TRUE (session.uploadWeights (family.description, family.weights));
    EXPECT_FALSE (session.prepareBuffers (0));
}
