#include <gtest/gtest.h>

#include "FiLMReference.h"
#include "ModelFixtures.h"
#include "models/FiLMModelFile.h"
#include "models/ModelKernels.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

using ModelJson::Json;

namespace
{
std::vector<float> testSignal (int frames, uint32_t seed = 1)
{
    auto noise = ModelFixtures::randomValues (seed, (size_t) frames, 0.2f);

    for (int t = 0; t < frames; ++t)
        noise[(size_t) t] += 0.7f * std::sin (0.013f * (float) t) * std::sin (0.0021f * (float) t + 0.3f);

    return noise;
}

// One net with its own head and block buffers, run block by block as a stage runs it.
template <typename Net>
struct NetRunner
{
    explicit NetRunner (const Json& file, int maxFrames = 4096)
    {
        net = std::make_unique<Net>();
        loaded = loadFiLMNet (file, *net, headWeight, headBias, "test");
        net->prepareBuffers (maxFrames);
        hidden.resize ((size_t) maxFrames * Net::channels);
        pairs.resize ((size_t) maxFrames * 2);
    }

    // Block b runs in the bodies of builds[b % builds.size()].
    template <typename Sample>
    std::vector<float> run (const std::vector<Sample>& samples, const std::vector<int>& blockSizes, float scale,
                            float conditioning,
                            const std::vector<const ModelKernels*>& builds = { &ModelKernelBuilds::Baseline::build })
    {
        std::vector<float> out (samples.size());
        size_t start = 0;

        for (size_t b = 0; start < samples.size(); ++b)
        {
            const int n = std::min (blockSizes[b % blockSizes.size()], (int) (samples.size() - start));
            net->setConditioning (conditioning);
            net->processChannel (hidden.data(), pairs.data(), out.data() + start, headWeight, headBias, scale,
                                 conditioning, samples.data() + start, n, *builds[b % builds.size()]);
            start += (size_t) n;
        }

        return out;
    }

    // As a stage runs a moving conditioning: a block whose frames all take the block's last value runs on
    // the net's setting, any other block hands its values over frame by frame; the net is set to the
    // block's last value either way.
    std::vector<float> runGliding (const std::vector<float>& samples, const std::vector<int>& blockSizes, float scale,
                                   const std::vector<float>& conditioning,
                                   const ModelKernels& kernels = ModelKernelBuilds::Baseline::build)
    {
        std::vector<float> out (samples.size());
        size_t start = 0;

        for (size_t b = 0; start < samples.size(); ++b)
        {
            const int n = std::min (blockSizes[b % blockSizes.size()], (int) (samples.size() - start));
            const float* values = conditioning.data() + start;
            const float last = values[n - 1];
            const bool moving = std::any_of (values, values + n, [last] (float v) { return v != last; });
            net->setConditioning (last);
            net->processChannel (hidden.data(), pairs.data(), out.data() + start, headWeight, headBias, scale, last,
                                 samples.data() + start, n, kernels, moving ? values : nullptr);
            start += (size_t) n;
        }

        return out;
    }

    std::unique_ptr<Net> net;
    std::vector<float> headWeight, hidden, pairs;
    float headBias = 0.0f;
    bool loaded = false;
};

// The conditioning of a control moved at frame at from one value to another, stepped or in a linear glide of
// glide frames that ends on the new value.
std::vector<float> movedConditioning (size_t frames, size_t at, float from, float to, int glide)
{
    std::vector<float> values (frames, from);

    for (size_t t = at; t < frames; ++t)
    {
        const auto done = (float) (t - at + 1) / (float) std::max (glide, 1);
        values[t] = done >= 1.0f ? to : from + (to - from) * done;
    }

    return values;
}

float largestStep (const std::vector<float>& x, size_t from, size_t to)
{
    float largest = 0.0f;

    for (size_t t = from; t < to; ++t)
        largest = std::max (largest, std::abs (x[t] - x[t - 1]));

    return largest;
}

double worstRelativeError (const std::vector<float>& actual, const std::vector<double>& expected)
{
    double worst = 0.0;

    for (size_t i = 0; i < actual.size(); ++i)
        worst = std::max (worst, std::abs (actual[i] - expected[i]) / (1.0 + std::abs (expected[i])));

    return worst;
}
} // namespace

template <typename Net>
class FiLMHybridNets : public ::testing::Test
{
};

using AllNets = ::testing::Types<FiLMHybridNet16, FiLMHybridNet24, FiLMHybridNet8>;
TYPED_TEST_SUITE (FiLMHybridNets, AllNets);

TYPED_TEST (FiLMHybridNets, ConstructedNetIsNeutral)
{
    constexpr int C = TypeParam::channels, L = TypeParam::layers;
    TypeParam net;
    EXPECT_EQ (net.maxBlockSize, 0);
    EXPECT_EQ (net.filmWeight.size(), 2 * L * C);
    EXPECT_TRUE (net.film.isZero() && net.filmBias.isZero() && net.filmWeight.isZero());

    for (size_t l = 0; l < (size_t) L; ++l)
    {
        EXPECT_EQ (net.dilation[l], 1 << (l % 10));
        EXPECT_EQ (net.inChannels[l], l == 0 ? 2 : C);
        EXPECT_EQ (net.historyLength[l], 2 * net.dilation[l]);
        EXPECT_EQ (net.im2colWidth[l], 3 * net.inChannels[l]);
        EXPECT_TRUE (net.filmScale[l].isOnes() && net.filmShift[l].isZero());
        EXPECT_EQ (net.history[l], std::vector<float> ((size_t) (net.historyLength[l] * net.inChannels[l]), 0.0f));
    }
}

TYPED_TEST (FiLMHybridNets, ConditioningScalesAndShiftsEachLayer)
{
    constexpr int C = TypeParam::channels, L = TypeParam::layers;
    NetRunner<TypeParam> runner (ModelFixtures::makeFiLMFile (C, L, 3), 16);
    ASSERT_TRUE (runner.loaded);
    auto& net = *runner.net;

    net.setConditioning (0.0f);

    for (int l = 0; l < L; ++l)
    {
        EXPECT_EQ (net.filmScale[(size_t) l], net.filmBias.segment (2 * C * l, C));
        EXPECT_EQ (net.filmShift[(size_t) l], net.filmBias.segment (2 * C * l + C, C));
    }

    net.setConditioning (0.75f);
    const int l = L - 1, c = C - 1;
    EXPECT_EQ (net.filmShift[(size_t) l][c], 0.75f * net.filmWeight[2 * C * l + C + c] + net.filmBias[2 * C * l + C + c]);
}

TYPED_TEST (FiLMHybridNets, LayerZeroRowsAreTapsOfBothInputs)
{
    constexpr int C = TypeParam::channels, L = TypeParam::layers;
    const auto file = ModelFixtures::makeFiLMFile (C, L, 9);
    NetRunner<TypeParam> runner (file, 16);
    const auto& packed = runner.net->convWeight[0];
    ASSERT_EQ (packed.rows(), 6);
    ASSERT_EQ (packed.cols(), C);

    // Rows: tap 2 of input 0 and 1, tap 1 of input 0 and 1, tap 0 of input 0 and 1.
    const int taps[6] { 2, 2, 1, 1, 0, 0 };

    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < C; ++c)
            EXPECT_EQ (packed (r, c), file["conv0.weight"][(size_t) c][(size_t) (r % 2)][(size_t) taps[r]].get<float>());

    const auto& projection = runner.net->resProjWeight;
    EXPECT_EQ (projection (1, C - 1), file["res_proj.weight"][(size_t) C - 1][1][0].get<float>());
}

// Block processing against a direct computation over the whole signal, in blocks of several lengths
// (shorter and longer than the histories). The nets run in single precision with the fast tanh (within a
// few ulp of tanh); 20 layers of residual sums stay within 2e-5 of the double-precision result.
TYPED_TEST (FiLMHybridNets, ForwardPassMatchesTheDirectComputation)
{
    constexpr int C = TypeParam::channels, L = TypeParam::layers;
    const auto file = ModelFixtures::makeFiLMFile (C, L, 21);
    const auto signal = testSignal (5000);
    NetRunner<TypeParam> runner (file);

    const auto expected = referenceFiLMOutput (file, signal, 0.8, 0.35);
    EXPECT_LT (worstRelativeError (runner.run (signal, { 1, 7, 300, 2048, 33, 1500 }, 0.8f, 0.35f), expected), 2e-5);
}

// Each output is computed in the same order whatever the block length and build, so splits agree bit for bit.
TYPED_TEST (FiLMHybridNets, BlockSplitsGiveTheSameOutput)
{
    constexpr int C = TypeParam::channels, L = TypeParam::layers;
    const auto file = ModelFixtures::makeFiLMFile (C, L, 4);
    const auto signal = testSignal (3000, 2);

    const auto whole = NetRunner<TypeParam> (file).run (signal, { 3000 }, 1.0f, 0.6f);
    const auto builds = ModelFixtures::buildsThisProcessorRuns();

    for (const auto* kernels : builds)
        for (const auto& split : { std::vector<int> { 1000, 2000 }, std::vector<int> { 1 },
                                   std::vector<int> { 511, 3, 1024 }, std::vector<int> { 17, 33, 250 } })
            EXPECT_EQ (NetRunner<TypeParam> (file).run (signal, split, 1.0f, 0.6f, { kernels }), whole)
                << kernels->name << " " << split.size();

    // Builds taking turns on one net hand its history over, whatever layout each keeps it in.
    EXPECT_EQ (NetRunner<TypeParam> (file).run (signal, { 700, 13, 256, 1, 2030 }, 1.0f, 0.6f, builds), whole);
}

// While the conditioning glides, every frame takes its own value as the second input and as its FiLM
// setting, whatever blocks the glide falls into.
TYPED_TEST (FiLMHybridNets, GlidingConditioningMatchesTheDirectComputation)
{
    constexpr int C = TypeParam::channels, L = TypeParam::layers;
    const auto file = ModelFixtures::makeFiLMFile (C, L, 23);
    const auto signal = testSignal (3000, 4);
    const auto conditioning = movedConditioning (signal.size(), 1000, 0.9f, 0.3f, 480);
    NetRunner<TypeParam> runner (file);

    const auto expected = referenceFiLMOutput (file, signal, 0.8, conditioning);
    EXPECT_LT (worstRelativeError (runner.runGliding (signal, { 256, 7, 300, 1024 }, 0.8f, conditioning), expected), 2e-5);
}

// A frame whose value is the net's setting gets that setting's bits, so a glide hands over to the blocks
// after it without a seam; and a glide gives the baseline's bits in every instruction-set build.
TYPED_TEST (FiLMHybridNets, GlidingFramesKeepTheBitsOfEverySettingAndBuild)
{
    constexpr int C = TypeParam::channels, L = TypeParam::layers;
    const auto file = ModelFixtures::makeFiLMFile (C, L, 24);
    const auto signal = testSignal (1500, 5);

    auto held = NetRunner<TypeParam> (file);
    const std::vector<float> steady (signal.size(), 0.6f);
    const auto expected = held.run (signal, { 500 }, 1.1f, 0.6f);
    auto frameByFrame = NetRunner<TypeParam> (file);
    std::vector<float> out (signal.size());

    for (size_t start = 0; start < signal.size(); start += 500)
    {
        frameByFrame.net->setConditioning (0.6f);
        frameByFrame.net->processChannel (frameByFrame.hidden.data(), frameByFrame.pairs.data(), out.data() + start,
                                          frameByFrame.headWeight, frameByFrame.headBias, 1.1f, 0.6f,
                                          signal.data() + start, 500, ModelKernelBuilds::Baseline::build,
                                          steady.data() + start);
    }

    EXPECT_EQ (out, expected);

    const auto conditioning = movedConditioning (signal.size(), 300, 0.2f, 1.0f, 700);
    const std::vector<int> blocks { 256, 7, 300 };
    const auto baseline = NetRunner<TypeParam> (file).runGliding (signal, blocks, 1.1f, conditioning);

    for (const auto* kernels : ModelFixtures::buildsThisProcessorRuns())
        EXPECT_EQ (NetRunner<TypeParam> (file).runGliding (signal, blocks, 1.1f, conditioning, *kernels), baseline)
            << kernels->name;
}

// A conditioning moved between two blocks steps every layer's scale and shift at once, and the shipped
// tube net's output jumps on a low tone; moved in a glide over the chain's 5 ms ramp (480 frames at 96 kHz),
// it follows without a jump.
TYPED_TEST (FiLMHybridNets, AMovedConditioningJumpsUnlessItGlides)
{
    constexpr int C = TypeParam::channels;
    const char* name = C == 8 ? "film_tube_R_10L8ch.json" : C == 16 ? "film_tube_R.json" : "film_tube_R_plus.json";
    std::ifstream stream (ModelFixtures::sourcePath (std::string ("resources/") + name), std::ios::binary);
    const std::string text ((std::istreambuf_iterator<char> (stream)), std::istreambuf_iterator<char>());
    const auto file = ModelJson::parse (text.data(), (int64_t) text.size());
    constexpr size_t frames = 7168;
    std::vector<float> tone (frames);

    for (size_t t = 0; t < frames; ++t)
        tone[t] = 0.5f * std::sin (0.008f * (float) t);

    for (const auto& [from, to] : { std::pair { 1.0f, 0.5f }, std::pair { 0.5f, 1.0f } })
    {
        SCOPED_TRACE (std::to_string (from) + " to " + std::to_string (to));
        float largestJump = 0.0f, steady = 0.0f;

        // Moves at eight phases of the tone, a block edge each.
        for (size_t move = 4096; move < 4096 + 8 * 128; move += 128)
        {
            const auto stepped = NetRunner<TypeParam> (file).runGliding (tone, { 128 }, 1.0f,
                                                                          movedConditioning (frames, move, from, to, 1));
            const auto glided = NetRunner<TypeParam> (file).runGliding (tone, { 128 }, 1.0f,
                                                                         movedConditioning (frames, move, from, to, 480));

            // The steady output's steps before the move (the histories settled) and well after it.
            const float around = std::max (largestStep (stepped, 2600, 4096), largestStep (stepped, frames - 1000, frames));
            steady = std::max (steady, around);
            largestJump = std::max (largestJump, largestStep (stepped, move, move + 4));
            EXPECT_LE (largestStep (glided, move - 1, frames), 1.5f * around) << move;
        }

        EXPECT_GT (largestJump, 3.0f * steady);
    }
}

TYPED_TEST (FiLMHybridNets, DoubleSamplesEqualFloatSamplesConvertedFirst)
{
    constexpr int C = TypeParam::channels, L = TypeParam::layers;
    const auto file = ModelFixtures::makeFiLMFile (C, L, 8);
    std::vector<double> doubles (700);

    for (size_t t = 0; t < doubles.size(); ++t)
        doubles[t] = 0.5 * std::sin (0.01 * (double) t) + 1e-9 * (double) t;

    const std::vector<float> floats (doubles.begin(), doubles.end());
    EXPECT_EQ (NetRunner<TypeParam> (file).run (doubles, { 256 }, 1.3f, 0.2f),
               NetRunner<TypeParam> (file).run (floats, { 256 }, 1.3f, 0.2f));
}

// A block shorter than the history keeps the older frames: the history ends with the new frames and
// starts with what was its tail.
TEST (FiLMHybridNet, ShortBlocksShiftTheHistory)
{
    NetRunner<FiLMHybridNet16> runner (ModelFixtures::makeFiLMFile (16, 10, 5), 64);
    auto& net = *runner.net;
    const auto before = std::vector<float> (10, 0.25f);
    runner.run (before, { 10 }, 1.0f, 0.5f);

    const auto history9 = net.history[9];
    runner.run (std::vector<float> (3, 0.1f), { 3 }, 1.0f, 0.5f);

    ASSERT_EQ (net.history[9].size(), 1024u * 16u);
    EXPECT_TRUE (std::equal (net.history[9].begin(), net.history[9].end() - 3 * 16, history9.begin() + 3 * 16));
    // Layer l writes layerOutput[l % 2]: layer 8's output of the block, the input of layer 9.
    EXPECT_TRUE (std::equal (net.history[9].end() - 3 * 16, net.history[9].end(), net.layerOutput[8 % 2].data()));
    EXPECT_EQ (net.history[0], std::vector<float> ({ 0.1f, 0.5f, 0.1f, 0.5f }));
}

TEST (FiLMHybridNet, ClearedHistoriesMakeTheNetStartFromSilence)
{
    const auto file = ModelFixtures::makeFiLMFile (8, 10, 12);
    const auto signal = testSignal (600, 3);
    NetRunner<FiLMHybridNet8> runner (file);
    runner.run (testSignal (2000, 9), { 512 }, 1.0f, 0.9f);
    runner.net->clearLayerHistories();

    const auto fresh = NetRunner<FiLMHybridNet8> (file).run (signal, { 200 }, 1.0f, 0.4f);
    EXPECT_EQ (runner.run (signal, { 200 }, 1.0f, 0.4f), fresh);
}

TEST (FiLMHybridNet, SingleFrameHeadIsADotProductAndAnEmptyHeadGivesTheBias)
{
    const auto file = ModelFixtures::makeFiLMFile (16, 10, 2);
    const auto signal = testSignal (5);
    NetRunner<FiLMHybridNet16> runner (file);
    const auto expected = referenceFiLMOutput (file, signal, 1.0, 0.5);
    EXPECT_LT (worstRelativeError (runner.run (signal, { 1 }, 1.0f, 0.5f), expected), 2e-5);

    runner.headWeight.clear();
    runner.headBias = 0.375f;
    EXPECT_EQ (runner.run (signal, { 1 }, 1.0f, 0.5f), std::vector<float> (5, 0.375f));
}

TEST (FiLMHybridNet, ActivationClampsAtTheNonFusedConstant)
{
    float values[] { 10.0f, 7.90531110763549805f, 0.0001f, -0.0003f, -50.0f, 0.5f };
    filmActivation (values, 6);
    float atClamp[] { 7.90531110763549805f };
    filmActivation (atClamp, 1);

    EXPECT_EQ (values[0], atClamp[0]);
    EXPECT_EQ (values[0], 1.0f);
    EXPECT_EQ (values[2], 0.0001f);
    EXPECT_EQ (values[3], -0.0003f);
    EXPECT_EQ (values[4], -1.0f);
    EXPECT_NEAR (values[5], std::tanh (0.5f), 2e-7);

    // The same values whether the vectorised middle or the scalar end of an array computes them.
    for (int offset = 0; offset < 8; ++offset)
    {
        std::vector<float> array (17, 3.3f);
        array[(size_t) offset] = 0.77f;
        filmActivation (array.data() + offset, 17 - offset);
        float single[] { 0.77f };
        filmActivation (single, 1);
        EXPECT_EQ (array[(size_t) offset], single[0]) << offset;
    }
}

TEST (FiLMHybridNet, TwentyLayerNetRepeatsTheDilations)
{
    FiLMHybridNet24 net;
    EXPECT_EQ (net.dilation[10], 1);
    EXPECT_EQ (net.historyLength[10], 2);
    EXPECT_EQ (net.dilation[19], 512);
    EXPECT_EQ (net.historyLength[19], 1024);
}

// The work buffers hold one slice of the layers' frames at most, however long the prepared blocks are.
TEST (FiLMHybridNet, PreparingAgainResizesAndZeroesTheHistories)
{
    NetRunner<FiLMHybridNet16> runner (ModelFixtures::makeFiLMFile (16, 10, 2), 128);
    runner.run (testSignal (128), { 128 }, 1.0f, 0.5f);
    auto& net = *runner.net;
    constexpr int slice = FiLMHybridNet16::subBlockFrames;

    for (auto [frames, rows] : { std::pair<int, int> { 300, slice }, { 300, slice }, { 100, 100 }, { 16384, slice } })
    {
        net.prepareBuffers (frames);
        EXPECT_EQ (net.maxBlockSize, frames);
        EXPECT_EQ (net.im2col.rows(), rows);
        EXPECT_EQ (net.im2col.cols(), 3 * 16);
        EXPECT_EQ (net.preActivation.rows(), rows);
        EXPECT_EQ (net.layerOutput[0].rows(), rows);
        EXPECT_EQ (net.layerOutput[1].rows(), rows);

        for (const auto& history : net.history)
            EXPECT_TRUE (std::all_of (history.begin(), history.end(), [] (float v) { return v == 0.0f; }));

        runner.run (testSignal (64), { 64 }, 1.0f, 0.5f);
    }
}
