#include <gtest/gtest.h>

#include "ModelFixtures.h"
#include "models/LstmLoading.h"
#include "models/ModelKernels.h"

#include <memory>

// The LSTM steps pinned bit for bit to stored digests, in every build this processor runs and for the
// step of two models in one pass, so that no build and no schedule of the arithmetic can drift from the
// baseline. Drives of 6 and 40 push the gates far into the saturation of the exponential and tanh. If the arithmetic
// is changed on purpose, the new digests are printed by the failing case.
namespace
{
struct ReferenceCase
{
    int hiddenSize;
    uint32_t seed;
    float conditioning;
    float drive;
    uint64_t digest;
};

// 512 priming steps of (0, conditioning), then the driven reference signal; the outputs of both.
template <int H, typename Step>
std::vector<float> referenceOutputs (const ReferenceCase& c, Step&& step)
{
    const auto samples = ModelFixtures::referenceSignal (6000);
    std::vector<float> out;

    for (int t = 0; t < 512; ++t)
        out.push_back (step (0.0f, c.conditioning));

    for (float sample : samples)
        out.push_back (step (c.drive * sample, c.conditioning));

    return out;
}

template <int H>
struct Models
{
    std::unique_ptr<LstmModel<H>> first = std::make_unique<LstmModel<H>>();
    std::unique_ptr<LstmModel<H>> second = std::make_unique<LstmModel<H>>();

    explicit Models (uint32_t seed)
    {
        float norm = 1.0f;
        bool residual = false;
        EXPECT_TRUE (loadLstmModels<H> (ModelFixtures::makeLstmFile (H, 2, seed), nullptr, *first, *second, norm, residual));
    }
};

template <int H>
void expectDigests (const ModelKernels& kernels, const ReferenceCase& c)
{
    Models<H> single (c.seed);
    const auto alone = referenceOutputs<H> (c, [&] (float sample, float conditioning)
    {
        const float input[2] { sample, conditioning };
        return kernels.step (*single.first, input);
    });
    EXPECT_EQ (ModelFixtures::hexDigest (ModelFixtures::digestOf (alone)), ModelFixtures::hexDigest (c.digest))
        << "H " << H << ", seed " << c.seed;

    // The second model sees another signal (the negated one); both must match their own single steps.
    Models<H> pair (c.seed), negated (c.seed);
    std::vector<float> firstOut, secondOut, negatedOut;
    referenceOutputs<H> (c, [&] (float sample, float conditioning)
    {
        const float left[2] { sample, conditioning }, right[2] { -sample, conditioning };
        const float* inputs[2] { left, right };
        float outputs[2];
        kernels.stepPair (*pair.first, *pair.second, inputs, outputs);
        firstOut.push_back (outputs[0]);
        secondOut.push_back (outputs[1]);
        negatedOut.push_back (kernels.step (*negated.first, right));
        return 0.0f;
    });
    EXPECT_EQ (ModelFixtures::digestOf (firstOut), ModelFixtures::digestOf (alone)) << "H " << H << ", pair, first";
    EXPECT_EQ (ModelFixtures::digestOf (secondOut), ModelFixtures::digestOf (negatedOut)) << "H " << H << ", pair, second";
}
} // namespace

TEST (LstmModelReference, OutputsMatchTheStoredDigestsInEveryBuild)
{
    const ReferenceCase cases[] {
        { 32, 5, 0.3f, 1.0f, 0x1568db69148c11d3ull },
        { 32, 6, 0.9f, 6.0f, 0x6a5eec603198f0b2ull },
        { 32, 11, 1.0f, 40.0f, 0x7d3510bf3d67e63eull },
        { 64, 7, 0.5f, 1.0f, 0xb34c591c6fe712cdull },
        { 64, 8, 0.1f, 6.0f, 0x799374b3478ce2d5ull },
        { 96, 9, 0.7f, 1.0f, 0x90f7d37a371067e5ull },
        { 96, 10, 0.2f, 6.0f, 0xfff3150cc5797563ull },
    };

    for (const auto* kernels : ModelFixtures::buildsThisProcessorRuns())
    {
        SCOPED_TRACE (kernels->name);

        for (const auto& c : cases)
        {
            if (c.hiddenSize == 32)
                expectDigests<32> (*kernels, c);
            else if (c.hiddenSize == 64)
                expectDigests<64> (*kernels, c);
            else
                expectDigests<96> (*kernels, c);
        }
    }
}
