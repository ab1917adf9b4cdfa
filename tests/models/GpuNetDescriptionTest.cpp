/*
 * Checks how a loaded FiLMHybrid net is flattened into a single float array with a table of
 * offsets. checkDescription loads a generated file, lets the matching describe function fill the
 * description and the array, and compares the offsets with literal numbers for each net size. It
 * then reads a few weights back through those offsets and compares them with the file, which
 * catches a wrong order inside a block as well as a wrong block position.
 */
#include <gtest/gtest.h>

#include "ModelFixtures.h"
#include "models/FiLMModelFile.h"
#include "models/ToneModels.h"

#include <memory>

namespace
{
// Offsets count floats, not bytes. The blocks follow one another without gaps: weights then bias
// for each layer, then FiLM, residual projection and head, with the head bias as the last element.
struct Expected
{
    int layers, channels;
    int32_t layer1Weights, layer1Bias, lastWeights, lastBias, filmWeight, filmBias, resProjWeight, resProjBias,
        headWeight, headBias, total;
};

template <typename Net>
void checkDescription (const Expected& e, void (*describe) (const Net&, const std::vector<float>&, float,
                                                            GpuNetDescription&, std::vector<float>&))
{
    const auto file = ModelFixtures::makeFiLMFile (e.channels, e.layers, 5, 0.7f);
    auto net = std::make_unique<Net>();
    std::vector<float> head;
    float headBias = 0.0f;
    ASSERT_TRUE (loadFiLMNet (file, *net, head, headBias, "test"));

    GpuNetDescription description;
    // The offsets start at 0 and the total is exact, so the old 50 values must be replaced, not
    // appended to.
    std::vector<float> weights (50, 9.0f); // described into an array that already holds values
    describe (*net, head, headBias, description, weights);

    EXPECT_EQ (description.layers, e.layers);
    EXPECT_EQ (description.channels, e.channels);
    EXPECT_EQ (description.inputs, 2);
    EXPECT_EQ (description.kernel, 3);
    EXPECT_EQ (description.dilations, std::vector<int32_t> (net->dilation.begin(), net->dilation.end()));
    EXPECT_EQ (description.inChannels, std::vector<int32_t> (net->inChannels.begin(), net->inChannels.end()));
    EXPECT_EQ (description.convWeightOffsets[0], 0);
    EXPECT_EQ (description.convBiasOffsets[0], 6 * e.channels);
    EXPECT_EQ (description.convWeightOffsets[1], e.layer1Weights);
    EXPECT_EQ (description.convBiasOffsets[1], e.layer1Bias);
    EXPECT_EQ (description.convWeightOffsets.back(), e.lastWeights);
    EXPECT_EQ (description.convBiasOffsets.back(), e.lastBias);
    EXPECT_EQ (description.filmWeightOffset, e.filmWeight);
    EXPECT_EQ (description.filmBiasOffset, e.filmBias);
    EXPECT_EQ (description.resProjWeightOffset, e.resProjWeight);
    EXPECT_EQ (description.resProjBiasOffset, e.resProjBias);
    EXPECT_EQ (description.headWeightOffset, e.headWeight);
    EXPECT_EQ (description.headBiasOffset, e.headBias);
    // Fatal, because the reads below index the array by these offsets.
    ASSERT_EQ ((int32_t) weights.size(), e.total);
    EXPECT_EQ (description.normFactor, 1.0f);
    EXPECT_EQ (description.normFactorInv, 1.0f);
    EXPECT_EQ (description.outputGain, 1.0f);

    // Blocks as the net stores them: layer 1's tap-2 row of input 0, FiLM shift weights of the last layer,
    // the projection's conditioning row, the head.
    const int C = e.channels, L = e.layers;
    // The output channel runs fastest, so element 1 is output 1, and the block begins with the
    // file's last tap, index 2.
    EXPECT_EQ (weights[(size_t) e.layer1Weights + 1], file["conv1.weight"][1][0][2].get<float>());
    // Each layer owns 2 x C FiLM rows, with the shifts in the second half. For 16 channels and 10
    // layers the index is 32 x 9 + 16 = 304.
    EXPECT_EQ (weights[(size_t) (e.filmWeight + 2 * C * (L - 1) + C)], file["film.weight"][(size_t) (2 * C * (L - 1) + C)][0].get<float>());
    EXPECT_EQ (weights[(size_t) (e.resProjWeight + C)], file["res_proj.weight"][0][1][0].get<float>());
    EXPECT_EQ (weights[(size_t) e.headWeight], head[0]);
    EXPECT_EQ (weights.back(), headBias);
}
} // namespace

TEST (GpuNetDescription, SixteenChannelNet)
{
    // Layer 0 takes 2 x 3 x 16 = 96 weights and 16 biases, so layer 1 starts at 112. Each later
    // layer takes 768 + 16 = 784, which puts the last one at 112 + 8 x 784 = 6384.
    checkDescription<FiLMHybridNet16> ({ 10, 16, 112, 880, 6384, 7152, 7168, 7488, 7808, 7840, 7856, 7872, 7873 },
                                       &ToneModels::describeFiLM16ForGpu);
}

TEST (GpuNetDescription, TwentyFourChannelNet)
{
    // Here a later layer takes 24 x 24 x 3 + 24 = 1752 floats, so the last of 20 starts at 168 +
    // 18 x 1752 = 31704.
    checkDescription<FiLMHybridNet24> ({ 20, 24, 168, 1896, 31704, 33432, 33456, 34416, 35376, 35424, 35448, 35472, 35473 },
                                       &ToneModels::describeFiLM24ForGpu);
}

TEST (GpuNetDescription, EightChannelNet)
{
    checkDescription<FiLMHybridNet8> ({ 10, 8, 56, 248, 1656, 1848, 1856, 2016, 2176, 2192, 2200, 2208, 2209 },
                                      &ToneModels::describeFiLM8ForGpu);
}

TEST (GpuNetDescription, DefaultDescription)
{
    const GpuNetDescription description;
    EXPECT_EQ (description.layers, 0);
    EXPECT_EQ (description.kernel, 3);
    EXPECT_TRUE (description.dilations.empty());
    EXPECT_EQ (description.outputGain, 1.0f);
}
