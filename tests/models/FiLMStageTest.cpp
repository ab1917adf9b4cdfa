/*
 * Tests the FiLM stages of ToneModels from the audio block to the output buffers. A stage call
 * either skips the block, runs it through the CPU nets or hands it to a GPU route, and the path
 * value records which: 0, 1 or 2. CPU results are compared bit for bit with the same net run alone
 * on the whole signal, GPU handling with a fake route that records its arguments. Nets carry
 * history from block to block, so comparisons start from newly prepared stages. The last tests
 * cover buffer sizes, zeroing and reset.
 */
#include <gtest/gtest.h>

#include "ModelFixtures.h"
#include "models/FiLMModelFile.h"
#include "models/ToneModels.h"

#include <cmath>
#include <limits>
#include <memory>

using ModelJson::Json;

namespace
{
const ModelFixtures::ResourceSet& resources()
{
    // Built on first use and then shared by the tests as read-only data.
    static const auto set = ModelFixtures::makeCompleteResourceSet();
    return set;
}

struct Stage
{
    // Loads and prepares the models for a host block size; the stages then take up to four times
    // as many frames. Without a started worker the second channel has to be computed inline.
    explicit Stage (int blockSize = 256, bool startWorker = true)
    {
        if (startWorker)
            worker.start();

        models.loadModels ([] (const char* identifier) { return resources().read (identifier); });
        models.prepareModels (blockSize, 0.5f, 0.5f);
    }

    // Declared before the models, which refer to it: members are constructed in this order and
    // destroyed in reverse.
    ModelWorker worker;
    ToneModels models { worker };
};

// Gives the same values for the same arguments, so a test can call it again to prove that a stage
// left its samples alone. The phase moves just the first sine, which is enough to make two
// channels differ.
std::vector<float> signal (int frames, float phase)
{
    std::vector<float> samples ((size_t) frames);

    for (int t = 0; t < frames; ++t)
        samples[(size_t) t] = 0.5f * std::sin (0.02f * (float) t + phase) + 0.2f * std::sin (0.31f * (float) t);

    return samples;
}

// What one net gives for a whole signal when run on its own, as the stage's channel job runs it.
template <typename Net>
std::vector<float> runNetAlone (const Json& file, const std::vector<float>& samples, float scale, float conditioning)
{
    auto net = std::make_unique<Net>();
    std::vector<float> head;
    float headBias = 0.0f;
    // EXPECT and not ASSERT, because gtest's fatal assertions cannot be used in a function that
    // returns a value.
    EXPECT_TRUE (loadFiLMNet (file, *net, head, headBias, "test"));
    // The whole signal is one block here, so the buffers are sized by its length: one value per
    // channel and frame for the hidden data, two per frame for the input pairs.
    net->prepareBuffers ((int) samples.size());
    net->setConditioning (conditioning);
    std::vector<float> hidden (samples.size() * Net::channels), pairs (samples.size() * 2), out (samples.size());
    net->processChannel (hidden.data(), pairs.data(), out.data(), head, headBias, scale, conditioning, samples.data(),
                         (int) samples.size());
    return out;
}

// count must not exceed the buffer. The stage buffers are sized for the longest block, so a
// shorter block fills just their beginning.
std::vector<float> firstFrames (const std::vector<float>& buffer, size_t count)
{
    return { buffer.begin(), buffer.begin() + (std::ptrdiff_t) count };
}

// Answers the stage's questions from its public switches and records the last call. It writes
// nothing to the outputs, so a test can check the routing with it but not any computed sound.
class FakeGpuRoute : public FiLMGpuRoute
{
public:
    bool isLatencyInForce() const noexcept override { return latencyInForce; }
    bool acceptsBlock (ModelKind kind) const noexcept override { return accepts && kind == acceptedKind; }
    bool isSessionUsable (bool) const noexcept override { return usable; }

    bool processOnSession (bool transformerStage, const float* const* inputs, float* const* outputs,
                           const float* const* conditioning, int numChannels, int numFrames) noexcept override
    {
        ++calls;
        lastTransformerStage = transformerStage;
        lastChannels = numChannels;
        // Two pointers are copied whatever numChannels says, so the stage has to fill both slots
        // for mono as well.
        std::copy (inputs, inputs + 2, lastInputs);
        std::copy (outputs, outputs + 2, lastOutputs);
        std::copy (conditioning, conditioning + 2, lastConditioning);
        // The value itself is kept, not just the pointer, because the staging buffer may be
        // overwritten after the call.
        firstInput = inputs[0][0];
        lastFrames = numFrames;
        return computes;
    }

    bool latencyInForce = false, accepts = true, usable = true, computes = true;
    ModelKind acceptedKind = ModelKind::hybrid;
    int calls = 0, lastChannels = 0, lastFrames = 0;
    bool lastTransformerStage = false;
    const float* lastInputs[2] {};
    float* lastOutputs[2] {};
    const float* lastConditioning[2] {};
    float firstInput = 0.0f;
};

// Norm factors the stage multiplies with its input scale. They are floats so that the expected
// scale is rounded as in the stage, which the exact comparisons need.
constexpr float tubeNorm = 0.7943282127380371f, transBNorm = 1.3460643291473389f;
} // namespace

TEST (FiLMStage, EmptyBlocksChangeNothing)
{
    Stage stage;
    auto samples = signal (16, 0.0f);
    float* channels[] { samples.data() };

    // Zero and a negative count both have to end before a path is recorded or an output written.
    for (int n : { 0, -5 })
    {
        stage.models.processFiLM16Tube (channels, n, 1, 1.0f, 0.5f);
        EXPECT_EQ (stage.models.tubeFiLMPath.load(), 0);
        EXPECT_EQ (stage.models.film16.tubeOutput[0][0], 0.0f);
    }
}

TEST (FiLMStage, UnpreparedOrTooLongBlocksAreSkipped)
{
    ModelWorker worker;
    ToneModels models { worker };
    models.loadModels ([] (const char* identifier) { return resources().read (identifier); });
    auto samples = signal (64, 0.0f);
    float* channels[] { samples.data(), samples.data() };

    // The models are loaded but not prepared, so there are no buffers for even a short block.
    models.processFiLM8Trans (channels, 64, 2, 1.0f, 0.5f, false);
    EXPECT_EQ (models.transFiLMPath.load(), 0);

    models.prepareModels (8, 0.5f, 0.5f); // 32 frames
    // One frame more than the 8 * 4 = 32 prepared; the block is skipped as a whole, not cut to
    // fit.
    models.processFiLM8Trans (channels, 33, 2, 1.0f, 0.5f, false);
    EXPECT_EQ (models.transFiLMPath.load(), 0);
    EXPECT_EQ (samples, signal (64, 0.0f));
}

// Stereo: channel 1 on the worker (or inline when no worker runs); each channel equals its net run alone
// with the input scale times the file's norm factor.
TEST (FiLMStage, StereoBlocksMatchEachChannelsNet)
{
    for (bool workerRunning : { true, false })
    {
        Stage stage (512, workerRunning);
        auto left = signal (400, 0.0f), right = signal (400, 1.3f);
        float* channels[] { left.data(), right.data() };

        stage.models.processFiLM16Tube (channels, 400, 2, 1.2589254f, 0.3f);
        EXPECT_EQ (stage.models.tubeFiLMPath.load(), 1);

        const auto& file = resources().files.at ("film_tube_R_json");
        // The same product of two floats as in the stage; a different rounding here would break
        // the bitwise comparison.
        const float scale = 1.2589254f * tubeNorm;
        EXPECT_EQ (firstFrames (stage.models.film16.tubeOutput[0], 400), runNetAlone<FiLMHybridNet16> (file, left, scale, 0.3f));
        EXPECT_EQ (firstFrames (stage.models.film16.tubeOutput[1], 400), runNetAlone<FiLMHybridNet16> (file, right, scale, 0.3f));
        EXPECT_EQ (left, signal (400, 0.0f)); // no latency in force: samples untouched
    }
}

TEST (FiLMStage, TransformerBUsesItsNetsHeadAndNorm)
{
    Stage stage;
    auto samples = signal (300, 0.5f);
    float* channels[] { samples.data() };

    // The last argument selects transformer B, whose file has its own head and norm. With an input
    // scale of 1 the net sees the norm factor alone.
    stage.models.processFiLM24Trans (channels, 300, 1, 1.0f, 0.8f, true);
    EXPECT_EQ (stage.models.transFiLMPath.load(), 1);
    EXPECT_EQ (firstFrames (stage.models.film24.transOutput[0], 300),
               runNetAlone<FiLMHybridNet24> (resources().files.at ("film_trans_B_plus_json"), samples, transBNorm, 0.8f));
}

TEST (FiLMStage, BlockSplitsAndSampleTypesAgree)
{
    // Three stages, because a second run through the same nets would start with the history of the
    // first.
    Stage whole (1024), split (1024), doubles (1024);
    auto left = signal (900, 0.0f), right = signal (900, 2.0f);
    float* channels[] { left.data(), right.data() };
    whole.models.processFiLM8Tube (channels, 900, 2, 1.0f, 0.6f);

    std::vector<float> splitOutputs[2];

    // 300 + 1 + 599 frames make up the 900. The single frame checks that the history is carried
    // across a block shorter than a kernel's reach.
    for (auto [start, length] : { std::pair<int, int> { 0, 300 }, { 300, 1 }, { 301, 599 } })
    {
        float* part[] { left.data() + start, right.data() + start };
        split.models.processFiLM8Tube (part, length, 2, 1.0f, 0.6f);

        // Each call writes its output from index 0 again, so the part has to be collected before
        // the next call.
        for (size_t k = 0; k < 2; ++k)
            splitOutputs[k].insert (splitOutputs[k].end(), split.models.film8.tubeOutput[k].begin(),
                                    split.models.film8.tubeOutput[k].begin() + length);
    }

    // Widening float to double is exact, so the double version gets the same sample values and
    // must give the same bits.
    std::vector<double> leftDouble (left.begin(), left.end()), rightDouble (right.begin(), right.end());
    double* doubleChannels[] { leftDouble.data(), rightDouble.data() };
    doubles.models.processFiLM8Tube (doubleChannels, 900, 2, 1.0f, 0.6f);

    for (size_t k = 0; k < 2; ++k)
    {
        EXPECT_EQ (splitOutputs[k], firstFrames (whole.models.film8.tubeOutput[k], 900)) << k;
        EXPECT_EQ (firstFrames (doubles.models.film8.tubeOutput[k], 900), firstFrames (whole.models.film8.tubeOutput[k], 900)) << k;
    }
}

TEST (FiLMStage, GpuPathTakesStagedBlocks)
{
    Stage stage;
    FakeGpuRoute route;
    stage.models.gpuRoute = &route;

    // The staging arrays are sized by hand here; 512 frames are ample for the block of 100.
    for (auto& staging : { &stage.models.gpuStagingInput, &stage.models.gpuStagingConditioning })
        for (auto& array : *staging)
            array.assign (512, 0.0f);

    auto samples = signal (100, 0.0f);
    float* channels[] { samples.data() };
    stage.models.processFiLM16Trans (channels, 100, 1, 2.0f, 0.25f, false);

    EXPECT_EQ (route.calls, 1);
    // The route reported success, so the block counts as GPU output and the CPU nets are not
    // needed.
    EXPECT_EQ (stage.models.transFiLMPath.load(), 2);
    EXPECT_TRUE (route.lastTransformerStage);
    EXPECT_EQ (route.lastChannels, 1);
    EXPECT_EQ (route.lastInputs[0], route.lastInputs[1]); // mono: channel 0's buffers in both slots
    EXPECT_EQ (route.lastOutputs[0], stage.models.film16.transOutput[0].data());
    EXPECT_EQ (route.lastOutputs[1], route.lastOutputs[0]);
    EXPECT_EQ (route.firstInput, (1.0f / (2.0f * 1.0221350193023682f)) * samples[0]);
    EXPECT_EQ (route.lastConditioning[0][99], 0.25f);

    // Another kind than the sessions', or an unusable session: the CPU runs the block.
    for (auto change : { +[] (FakeGpuRoute& r) { r.acceptedKind = ModelKind::hybridPlus; },
                         +[] (FakeGpuRoute& r) { r.usable = false; } })
    {
        FakeGpuRoute other;
        change (other);
        stage.models.gpuRoute = &other;
        stage.models.processFiLM16Trans (channels, 100, 1, 2.0f, 0.25f, false);
        // The route is turned down before the call, unlike a session that is handed the block and
        // then fails to compute it.
        EXPECT_EQ (other.calls, 0);
        EXPECT_EQ (stage.models.transFiLMPath.load(), 1);
    }
}

// A block the session was handed but did not compute (declined, a failed map, a time-out) is computed on
// the CPU in the same block and never counts as GPU output.
TEST (FiLMStage, BlockTheSessionDidNotComputeRunsOnTheCpu)
{
    Stage cpuOnly, declined;
    FakeGpuRoute route;
    route.computes = false;
    // The kind of the 8-channel nets; with the fake's default kind the block would not reach the
    // session.
    route.acceptedKind = ModelKind::hybridMinus;
    declined.models.gpuRoute = &route;

    for (auto& staging : { &declined.models.gpuStagingInput, &declined.models.gpuStagingConditioning })
        for (auto& array : *staging)
            array.assign (256, 0.0f);

    auto left = signal (200, 0.0f), right = signal (200, 0.9f);
    float* channels[] { left.data(), right.data() };
    cpuOnly.models.processFiLM8Trans (channels, 200, 2, 1.0f, 0.4f, true);
    // Fills the output with a value that would remain visible if the CPU fallback did not write
    // the block.
    declined.models.film8.transOutput[0].assign (declined.models.film8.transOutput[0].size(), 5.0f);
    declined.models.processFiLM8Trans (channels, 200, 2, 1.0f, 0.4f, true);

    // One call together with path 1 shows that the session was tried first and the CPU took over.
    EXPECT_EQ (route.calls, 1);
    EXPECT_EQ (declined.models.transFiLMPath.load(), 1);

    for (size_t k = 0; k < 2; ++k)
        EXPECT_EQ (firstFrames (declined.models.film8.transOutput[k], 200), firstFrames (cpuOnly.models.film8.transOutput[k], 200)) << k;
}

TEST (FiLMStage, ZeroInputScaleHandsSamplesUnscaledToTheGpu)
{
    Stage stage;
    FakeGpuRoute route;
    stage.models.gpuRoute = &route;
    // A mono block uses channel 0's staging in both slots, so the second arrays can stay empty.
    stage.models.gpuStagingInput[0].assign (64, 0.0f);
    stage.models.gpuStagingConditioning[0].assign (64, 0.0f);
    auto samples = signal (64, 0.4f);
    float* channels[] { samples.data() };
    stage.models.processFiLM16Tube (channels, 64, 1, 0.0f, 0.5f);
    // The reciprocal of a zero scale would be infinite, so the samples go through unscaled. The
    // phase of 0.4 makes the first sample about 0.195, which a zero or infinite result could not
    // match.
    EXPECT_EQ (route.firstInput, samples[0]);
}

// With the GPU latency in force a CPU block is delayed like a GPU block: the samples come out L frames
// later and the stage output for input frame t sits at frame t + L.
TEST (FiLMStage, LatencyAlignmentDelaysTheCpuPath)
{
    // 37 does not divide the block length of 100, so the ring position wraps inside a block and
    // the next block starts in mid-ring.
    constexpr int length = 37;
    Stage stage (512);
    FakeGpuRoute route;
    route.latencyInForce = true;
    // The route refuses the blocks while its latency stays in force, which is the case where the
    // CPU path must delay them itself.
    route.accepts = false;
    stage.models.gpuRoute = &route;
    stage.models.tubeAlignLength = length;

    for (auto& ring : stage.models.tubeAlignRing)
        ring.assign (length, 0.0f);

    const auto input = signal (300, 0.0f);
    auto samples = input;
    std::vector<float> outputs;

    // Three blocks of 100 frames; the last 37 input samples of one block come out at the start of
    // the next.
    for (int start = 0; start < 300; start += 100)
    {
        float* channels[] { samples.data() + start };
        stage.models.processFiLM16Tube (channels, 100, 1, 1.0f, 0.5f);
        outputs.insert (outputs.end(), stage.models.film16.tubeOutput[0].begin(), stage.models.film16.tubeOutput[0].begin() + 100);
    }

    std::vector<float> delayed (300, 0.0f);
    // Input frame 0 lands on frame 37, and the last 37 input samples are still in the ring at the
    // end.
    std::copy (input.begin(), input.end() - length, delayed.begin() + length);
    EXPECT_EQ (samples, delayed);
    // The net runs on the delayed samples, so its first 37 output frames are its response to
    // silence and not simply zero.
    EXPECT_EQ (outputs, runNetAlone<FiLMHybridNet16> (resources().files.at ("film_tube_R_json"), delayed, tubeNorm, 0.5f));
}

TEST (FiLMStage, AlignmentRingsRoundDoublesAndSkipShortRings)
{
    // The delay is 2 frames: the first ring is long enough, the second with its single element is
    // too short.
    std::array<std::vector<float>, 2> rings { std::vector<float> (2, 0.0f), std::vector<float> (1, 0.0f) };
    std::array<int32_t, 2> positions { 0, 0 };
    std::vector<double> left { 0.1, 0.2, 0.3 }, right { 0.1, 0.2, 0.3 };
    double* channels[] { left.data(), right.data() };

    ToneModels::delayForGpuAlignment (rings, positions, 2, channels, 3, 2);
    // The ring stores floats, so 0.1 comes back as (double) 0.1f, which is not equal to the double
    // 0.1.
    EXPECT_EQ (left, (std::vector<double> { 0.0, 0.0, (double) 0.1f }));
    EXPECT_EQ (right, (std::vector<double> { 0.1, 0.2, 0.3 }));
    // Three steps through a ring of two positions go 0, 1, 0 and leave the position at 1.
    EXPECT_EQ (positions[0], 1);
}

TEST (FiLMStagePreparation, SizesAndZeroesTheBuffersForFourTimesTheBlock)
{
    Stage stage (100);
    auto& set = stage.models.film24;
    // 100 * 4 = 400 frames, times 24 channels for the hidden data; the input below holds a pair
    // per frame, hence 800.
    EXPECT_EQ (set.tubeHidden[1].size(), 400u * 24u);
    EXPECT_EQ (set.transInput[0].size(), 800u);
    EXPECT_EQ (set.transOutput[1].size(), 400u);
    EXPECT_EQ (set.nets[5]->maxBlockSize, 400);

    auto samples = signal (400, 0.0f);
    float* channels[] { samples.data(), samples.data() };
    // Fills buffers and histories first, so that the zeros below must come from the second
    // preparation, which keeps the same sizes.
    stage.models.processFiLM24Tube (channels, 400, 2, 1.0f, 0.5f);
    stage.models.prepareModels (100, 0.5f, 0.5f);

    for (const auto& buffer : { set.tubeHidden[0], set.tubeInput[1], set.tubeOutput[0] })
        EXPECT_TRUE (std::all_of (buffer.begin(), buffer.end(), [] (float v) { return v == 0.0f; }));

    for (const auto& history : set.nets[0]->history)
        EXPECT_TRUE (std::all_of (history.begin(), history.end(), [] (float v) { return v == 0.0f; }));

    // A block size of 0 still gives room for 4 frames, what a block size of 1 needs.
    stage.models.prepareModels (0, 0.5f, 0.5f);
    EXPECT_EQ (set.tubeOutput[0].size(), 4u);
}

// An absurd block size leaves the buffers empty; the stages then skip their blocks instead of failing.
TEST (FiLMStagePreparation, AbsurdBlockSizesLeaveTheStagesOff)
{
    Stage stage (64);
    // Four times this value does not fit an int. The stage was prepared for 64 before, so the old
    // buffers have to go as well.
    stage.models.prepareModels (std::numeric_limits<int>::max(), 0.5f, 0.5f);
    EXPECT_TRUE (stage.models.film16.tubeOutput[0].empty());
    EXPECT_EQ (stage.models.film8.nets[0]->maxBlockSize, 0);

    auto samples = signal (16, 0.0f);
    float* channels[] { samples.data() };
    stage.models.processFiLM16Tube (channels, 16, 1, 1.0f, 0.5f);
    EXPECT_EQ (stage.models.tubeFiLMPath.load(), 0);
}

TEST (FiLMStagePreparation, ResetClearsOnlyTheHistories)
{
    Stage stage (256);
    auto samples = signal (256, 0.0f);
    float* channels[] { samples.data(), samples.data() };
    stage.models.processFiLM16Trans (channels, 256, 2, 1.0f, 0.5f, true);
    // Copies taken before the reset, to compare the stage's state with afterwards.
    const auto outputs = stage.models.film16.transOutput[1];
    const auto weights = stage.models.film16.nets[5]->convWeight[2];

    stage.models.resetFiLM16Nets();

    // The loop covers each net of the 16-channel set, including those the block above did not run
    // through.
    for (const auto& net : stage.models.film16.nets)
        for (const auto& history : net->history)
            EXPECT_TRUE (std::all_of (history.begin(), history.end(), [] (float v) { return v == 0.0f; }));

    EXPECT_EQ (stage.models.film16.transOutput[1], outputs);
    EXPECT_EQ (stage.models.film16.nets[5]->convWeight[2], weights);
}
