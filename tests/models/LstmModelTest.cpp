/*
 * Tests the LSTM forward pass and the loading of its weights from JSON, mostly on generated files.
 * LoadedPair loads one file into two models, as for two channels, and keeps the norm and residual
 * values that the loader returns. ReferenceLstm computes the same network directly from the file's
 * tensors, so packing and arithmetic are checked together, while other tests inspect the packed
 * matrix itself. Models keep state between calls, so the order of process and reset calls decides
 * what a comparison means. The loading tests set norm and residual beforehand where they need to
 * tell an untouched value from a written one.
 */
#include <gtest/gtest.h>

#include "ModelFixtures.h"
#include "models/LstmLoading.h"

#include <algorithm>
#include <cmath>
#include <memory>

using ModelJson::Json;

namespace
{
// A plain re-computation of the LSTM from the file's tensors (gate order i, f, g, o), in double precision.
class ReferenceLstm
{
public:
    explicit ReferenceLstm (const Json& file)
        : inputWeights (file["lstm.weight_ih_l0"].get<std::vector<std::vector<double>>>()),
          recurrentWeights (file["lstm.weight_hh_l0"].get<std::vector<std::vector<double>>>()),
          inputBias (file["lstm.bias_ih_l0"].get<std::vector<double>>()),
          recurrentBias (file["lstm.bias_hh_l0"].get<std::vector<double>>()),
          head (file["linear.weight"][0].get<std::vector<double>>()),
          headBias (file["linear.bias"][0].get<double>()),
          h (head.size(), 0.0), c (head.size(), 0.0)
    {
    }

    // Advances the state by one sample and returns the head output. All 4n gate sums are formed
    // first, because they need the previous h; updating h inside that loop would mix two time
    // steps.
    double step (double sample, double conditioning)
    {
        const size_t n = h.size();
        std::vector<double> z (4 * n);

        for (size_t r = 0; r < 4 * n; ++r)
        {
            z[r] = inputBias[r] + recurrentBias[r] + inputWeights[r][0] * sample;

            // Files with a single input have one column per row, so the conditioning value then
            // has no effect.
            if (inputWeights[r].size() > 1)
                z[r] += inputWeights[r][1] * conditioning;

            for (size_t j = 0; j < n; ++j)
                z[r] += recurrentWeights[r][j] * h[j];
        }

        const auto sigmoid = [] (double v) { return 1.0 / (1.0 + std::exp (-v)); };
        double out = headBias;

        for (size_t j = 0; j < n; ++j)
        {
            // The new cell keeps the part of the old one passed by the forget gate (rows n to 2n -
            // 1) and adds the candidate (from row 2n) scaled by the input gate (from row 0). h
            // uses the new cell, so this line has to come first.
            c[j] = sigmoid (z[n + j]) * c[j] + sigmoid (z[j]) * std::tanh (z[2 * n + j]);
            h[j] = sigmoid (z[3 * n + j]) * std::tanh (c[j]);
            out += head[j] * h[j];
        }

        return out;
    }

private:
    std::vector<std::vector<double>> inputWeights, recurrentWeights;
    // Members are initialised in declaration order, and h and c take their length from head, so
    // head has to stay declared before them.
    std::vector<double> inputBias, recurrentBias, head;
    double headBias;
    std::vector<double> h, c;
};

// Two models of one hidden size with the values a load writes. The defaults match what a file
// without those metadata entries gives, so tests that must detect a write overwrite them first.
template <int H>
struct LoadedPair
{
    std::unique_ptr<LstmModel<H>> first = std::make_unique<LstmModel<H>>();
    std::unique_ptr<LstmModel<H>> second = std::make_unique<LstmModel<H>>();
    float norm = 1.0f;
    bool residual = false;

    bool load (const Json& file, const Json* fallback = nullptr)
    {
        return loadLstmModels<H> (file, fallback, *first, *second, norm, residual);
    }
};

// A repeatable signal of two sines whose magnitude stays within 0.9.
float testSignal (int t)
{
    return 0.6f * std::sin (0.031f * (float) t) + 0.3f * std::sin (0.17f * (float) t + 1.0f);
}

// Shows that a failed load packed nothing, given that a new model starts with zero weights.
template <typename Model>
bool hasZeroWeights (const Model& model)
{
    return std::all_of (std::begin (model.combinedWeights), std::end (model.combinedWeights), [] (float v) { return v == 0.0f; })
        && model.headBias == 0.0f;
}
} // namespace

template <typename Size>
class LstmModelSizes : public ::testing::Test
{
};

using AllSizes = ::testing::Types<std::integral_constant<int, 32>, std::integral_constant<int, 64>,
                                  std::integral_constant<int, 96>>;
TYPED_TEST_SUITE (LstmModelSizes, AllSizes);

TYPED_TEST (LstmModelSizes, UnloadedModelOutputsZero)
{
    auto model = std::make_unique<LstmModel<TypeParam::value>>();
    // The 32-byte alignment has to hold for heap objects too, which is how the tests create the
    // models.
    EXPECT_EQ ((uintptr_t) model.get() % 32, 0u);

    for (float x : { 0.0f, 1.0f, -3.0f, 100.0f })
    {
        const float pair[2] { x, 0.5f };
        EXPECT_EQ (model->process (pair), 0.0f);
    }
}

// The forward pass against a double-precision re-computation from the file over 3000 samples with a
// changing conditioning value. Single precision with Eigen's exp and tanh stays within 2e-5.
TYPED_TEST (LstmModelSizes, ForwardPassMatchesTheReference)
{
    constexpr int H = TypeParam::value;
    const auto file = ModelFixtures::makeLstmFile (H, 2, 7 + H);
    LoadedPair<H> pair;
    ASSERT_TRUE (pair.load (file));

    ReferenceLstm reference (file);
    double worst = 0.0;

    for (int t = 0; t < 3000; ++t)
    {
        // The conditioning value jumps from 0.2 to 0.9 at sample 1500, so the match must hold
        // through a change with the state already built up.
        const float input[2] { testSignal (t), t < 1500 ? 0.2f : 0.9f };
        const double expected = reference.step (input[0], input[1]);
        worst = std::max (worst, std::abs (pair.first->process (input) - expected) / (1.0 + std::abs (expected)));
    }

    EXPECT_LT (worst, 2e-5);
}

TYPED_TEST (LstmModelSizes, BothChannelsGiveBitIdenticalOutputsAfterReset)
{
    constexpr int H = TypeParam::value;
    LoadedPair<H> pair;
    ASSERT_TRUE (pair.load (ModelFixtures::makeLstmFile (H, 2, 3)));

    // Only the first model runs here. After its reset it must equal the second, which has never
    // processed a sample, so any leftover state shows as a difference.
    for (int t = 0; t < 100; ++t)
    {
        const float input[2] { testSignal (t), 0.4f };
        pair.first->process (input);
    }

    pair.first->reset();

    for (int t = 0; t < 500; ++t)
    {
        const float input[2] { testSignal (t), 0.7f };
        ASSERT_EQ (pair.first->process (input), pair.second->process (input)) << t;
    }
}

TYPED_TEST (LstmModelSizes, ResetClearsTheStateOnly)
{
    constexpr int H = TypeParam::value;
    LoadedPair<H> pair;
    ASSERT_TRUE (pair.load (ModelFixtures::makeLstmFile (H, 2, 11)));
    auto& model = *pair.first;
    const float input[2] { 0.5f, 0.5f };
    const float firstOutput = model.process (input);
    // The second call moves the state on, so that the output and state before the reset are not
    // simply those of the first sample.
    model.process (input);
    const float lastOutput = model.getOutput();

    model.reset();
    EXPECT_TRUE (std::all_of (std::begin (model.hidden), std::end (model.hidden), [] (float v) { return v == 0.0f; }));
    EXPECT_TRUE (std::all_of (std::begin (model.cell), std::end (model.cell), [] (float v) { return v == 0.0f; }));
    // The last input element is the constant 1 that multiplies the bias column. Clearing it with
    // the state would drop every bias from the gates.
    EXPECT_EQ (model.extendedInput[H + 2], 1.0f);
    EXPECT_EQ (model.getOutput(), lastOutput);
    // The model was new at its first call, so the same input after a reset must give exactly the
    // same output.
    EXPECT_EQ (model.process (input), firstOutput);
}

TEST (LstmModel, GateBlocksArePackedForgetInputOutputCandidate)
{
    constexpr int H = 32;
    auto file = ModelFixtures::makeLstmFile (H, 2, 1);
    // Every gate gets its own pair of values: row / H picks the block, so row 40 lies in f and
    // gets 3 and 4.
    const float blockValues[4][2] { { 1, 2 }, { 3, 4 }, { 5, 6 }, { 7, 8 } }; // file order i, f, g, o

    for (int row = 0; row < 4 * H; ++row)
        file["lstm.weight_ih_l0"][(size_t) row] = { blockValues[row / H][0], blockValues[row / H][1] };

    LoadedPair<H> pair;
    ASSERT_TRUE (pair.load (file));
    const auto& model = *pair.first;
    // The packed order is f, i, o, g. The file's sample values 1, 3, 5, 7 for i, f, g, o therefore
    // appear as 3, 1, 7, 5.
    const float sampleColumn[4] { 3, 1, 7, 5 }, conditioningColumn[4] { 4, 2, 8, 6 };

    for (int row = 0; row < 4 * H; ++row)
    {
        EXPECT_EQ (model.weight (row, 0), sampleColumn[row / H]) << row;
        EXPECT_EQ (model.weight (row, 1), conditioningColumn[row / H]) << row;
    }
}

TEST (LstmModel, BiasColumnIsTheSumOfBothBiases)
{
    constexpr int H = 32;
    auto file = ModelFixtures::makeLstmFile (H, 2, 1);
    std::vector<float> inputBias (4 * H), recurrentBias (4 * H);

    for (int r = 0; r < 4 * H; ++r)
    {
        // Each row number serves as its own bias, so a packed sum tells which file row it came
        // from. Packed row 0 holds 1000 + 32 = 1032, the first row of the file's f block.
        inputBias[(size_t) r] = (float) r;
        recurrentBias[(size_t) r] = 1000.0f;
    }

    file["lstm.bias_ih_l0"] = inputBias;
    file["lstm.bias_hh_l0"] = recurrentBias;
    LoadedPair<H> pair;
    ASSERT_TRUE (pair.load (file));

    const auto& model = *pair.first;
    EXPECT_EQ (model.weight (0, H + 2), 1000.0f + H);     // packed f starts with file row H
    EXPECT_EQ (model.weight (H, H + 2), 1000.0f);         // packed i starts with file row 0
    // Packed o starts with file row 3H, giving 1096, and packed g with file row 2H, giving 1064.
    EXPECT_EQ (model.weight (2 * H, H + 2), 1000.0f + 3 * H);
    EXPECT_EQ (model.weight (3 * H, H + 2), 1000.0f + 2 * H);
}

TEST (LstmModel, ZeroWeightsOutputTheHeadBias)
{
    constexpr int H = 32;
    auto file = ModelFixtures::makeLstmFile (H, 2, 1);
    file["lstm.weight_ih_l0"] = std::vector<std::vector<float>> (4 * H, std::vector<float> (2, 0.0f));
    file["lstm.weight_hh_l0"] = std::vector<std::vector<float>> (4 * H, std::vector<float> (H, 0.0f));
    file["lstm.bias_ih_l0"] = std::vector<float> (4 * H, 0.0f);
    file["lstm.bias_hh_l0"] = std::vector<float> (4 * H, 0.0f);
    file["linear.bias"] = { 0.125 };
    LoadedPair<H> pair;
    ASSERT_TRUE (pair.load (file));

    for (int t = 0; t < 1000; ++t)
    {
        const float input[2] { testSignal (t), 1.0f };
        // With all gate sums at zero the candidate is tanh(0) = 0, so cell and hidden state stay
        // zero and only the head bias is left. 0.125 is exact in binary, which allows an exact
        // comparison.
        ASSERT_EQ (pair.first->process (input), 0.125f);
    }
}

TEST (LstmLoading, ReadsNormAndResidualFromTheMetadata)
{
    struct Case
    {
        Json metadata;
        float norm;
        bool residual;
    };

    const Case cases[] { { { { "norm_factor", 0.5 }, { "residual", true } }, 0.5f, true },
                         { { { "norm_factor", 1.25 } }, 1.25f, false },
                         { Json::object(), 1.0f, false } };

    for (const auto& c : cases)
    {
        auto file = ModelFixtures::makeLstmFile (32, 2, 1);
        file["__metadata__"] = c.metadata;
        LoadedPair<32> pair;
        ASSERT_TRUE (pair.load (file)) << c.metadata.dump();
        EXPECT_EQ (pair.norm, c.norm);
        EXPECT_EQ (pair.residual, c.residual);
    }

    auto withoutMetadata = ModelFixtures::makeLstmFile (32, 2, 1);
    withoutMetadata.erase ("__metadata__");
    LoadedPair<32> pair;
    // Set to a value the loader would not choose, so that the 1 below proves a missing metadata
    // block writes the default.
    pair.norm = 7.0f;
    ASSERT_TRUE (pair.load (withoutMetadata));
    EXPECT_EQ (pair.norm, 1.0f);
}

// Every unusable file fails without packing anything and leaves norm and residual alone.
TEST (LstmLoading, UnusableFilesPackNothing)
{
    // Starts every case from a fresh loadable file, so each failure comes from the one change made
    // to it.
    const auto modified = [] (auto change)
    {
        auto file = ModelFixtures::makeLstmFile (32, 2, 1);
        change (file);
        return file;
    };

    // For hidden size 32 a gate tensor has 4 x 32 = 128 rows, so erasing row 127 removes the last
    // one. The sizes must match exactly: both a larger and a smaller hidden size are refused, as
    // is a third input column.
    const std::pair<const char*, Json> cases[] {
        { "empty", Json::object() },
        { "array", Json::array ({ 1, 2 }) },
        { "only bias_ih", modified ([] (Json& f) { f.erase ("lstm.bias_hh_l0"); }) },
        { "no head bias", modified ([] (Json& f) { f.erase ("linear.bias"); }) },
        { "no recurrent weights", modified ([] (Json& f) { f.erase ("lstm.weight_hh_l0"); }) },
        { "residual is a string", modified ([] (Json& f) { f["__metadata__"]["residual"] = "yes"; }) },
        { "metadata not an object", modified ([] (Json& f) { f["__metadata__"] = 3; }) },
        { "norm is a string", modified ([] (Json& f) { f["__metadata__"]["norm_factor"] = "1"; }) },
        { "norm is zero", modified ([] (Json& f) { f["__metadata__"]["norm_factor"] = 0; }) },
        { "norm is negative", modified ([] (Json& f) { f["__metadata__"]["norm_factor"] = -1; }) },
        { "weight is a string", modified ([] (Json& f) { f["lstm.weight_hh_l0"][3][4] = "w"; }) },
        { "weight overflows", modified ([] (Json& f) { f["lstm.weight_hh_l0"][3][4] = 1e39; }) },
        { "hidden size 64 in a 32 model", ModelFixtures::makeLstmFile (64, 2, 1) },
        { "hidden size 16", ModelFixtures::makeLstmFile (16, 2, 1) },
        { "three inputs", ModelFixtures::makeLstmFile (32, 3, 1) },
        { "short recurrent row", modified ([] (Json& f) { f["lstm.weight_hh_l0"][10].erase (5); }) },
        { "missing gate row", modified ([] (Json& f) { f["lstm.weight_ih_l0"].erase (127); }) },
        { "short bias", modified ([] (Json& f) { f["lstm.bias_ih_l0"].erase (0); }) },
        { "short head", modified ([] (Json& f) { f["linear.weight"][0].erase (0); }) },
        { "empty head bias", modified ([] (Json& f) { f["linear.bias"] = Json::array(); }) },
    };

    for (const auto& [name, file] : cases)
    {
        LoadedPair<32> pair;
        // These differ from the defaults 1 and false, so a loader that wrote them before finding
        // the error would be noticed.
        pair.norm = 7.0f;
        pair.residual = true;
        EXPECT_FALSE (pair.load (file)) << name;
        EXPECT_TRUE (hasZeroWeights (*pair.first) && hasZeroWeights (*pair.second)) << name;
        EXPECT_EQ (pair.norm, 7.0f) << name;
        EXPECT_TRUE (pair.residual) << name;
    }
}

// A shorter recurrent bias adds nothing to the rows it lacks.
TEST (LstmLoading, ShortRecurrentBiasCountsAsZero)
{
    auto file = ModelFixtures::makeLstmFile (32, 2, 1);
    // Only file rows 0 and 1 get the extra 1, making 0.5 + 1 = 1.5; the other rows keep 0.5.
    // Column 34 is H + 2, the bias column.
    file["lstm.bias_hh_l0"] = { 1.0, 1.0 };
    file["lstm.bias_ih_l0"] = std::vector<float> (128, 0.5f);
    LoadedPair<32> pair;
    ASSERT_TRUE (pair.load (file));
    EXPECT_EQ (pair.first->weight (32, 34), 1.5f); // file row 0, packed as i
    EXPECT_EQ (pair.first->weight (0, 34), 0.5f);  // file row 32, packed as f
}

// The single-input fallback runs with a zero conditioning column: it ignores the conditioning value.
TEST (LstmLoading, EmptyFileTakesTheSingleInputFallback)
{
    const auto fallback = ModelFixtures::makeLstmFile (32, 1, 5);
    LoadedPair<32> pair;
    // The fallback is used because the main file is an empty object. Norm and residual then take
    // their defaults of 1 and false.
    ASSERT_TRUE (pair.load (Json::object(), &fallback));
    EXPECT_EQ (pair.norm, 1.0f);
    EXPECT_FALSE (pair.residual);

    for (int row = 0; row < 128; ++row)
        EXPECT_EQ (pair.first->weight (row, 1), 0.0f) << row;

    ReferenceLstm reference (fallback);

    for (int t = 0; t < 200; ++t)
    {
        // The model gets 0.9 as conditioning while the reference gets 0, so they agree only if
        // that column really has no effect.
        const float input[2] { testSignal (t), 0.9f };
        EXPECT_NEAR (pair.first->process (input), reference.step (input[0], 0.0), 2e-5);
    }

    LoadedPair<32> withoutFallback;
    EXPECT_FALSE (withoutFallback.load (Json::object()));
}
