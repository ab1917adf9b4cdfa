#include <gtest/gtest.h>

#include "ModelFixtures.h"
#include "models/FiLMModelFile.h"
#include "models/ModelKernels.h"

#include <memory>

// The nets' outputs pinned bit for bit to stored digests, so that a change of the work buffers, of the
// block splitting or of the order of the arithmetic cannot go unnoticed (the comparisons with the
// double-precision reference have a tolerance, the block-split comparisons compare the code with itself).
// The inputs are built from integer arithmetic and the fixtures' seeded generator only. If the arithmetic
// is changed on purpose, the new digests are printed by the failing case.
namespace
{
template <typename Net>
std::vector<float> runInBlocks (const ModelKernels& kernels, const ModelJson::Json& file, const std::vector<float>& samples,
                                const std::vector<int>& blockSizes, float scale, float conditioning)
{
    int longest = 0;

    for (int size : blockSizes)
        longest = std::max (longest, size);

    auto net = std::make_unique<Net>();
    std::vector<float> head, out (samples.size());
    float headBias = 0.0f;
    EXPECT_TRUE (loadFiLMNet (file, *net, head, headBias, "reference"));
    net->prepareBuffers (longest);
    std::vector<float> hidden ((size_t) longest * Net::channels), pairs ((size_t) longest * 2);
    size_t start = 0;

    for (size_t b = 0; start < samples.size(); ++b)
    {
        const int n = std::min (blockSizes[b % blockSizes.size()], (int) (samples.size() - start));
        net->setConditioning (conditioning);
        net->processChannel (hidden.data(), pairs.data(), out.data() + start, head, headBias, scale, conditioning,
                             samples.data() + start, n, kernels);
        start += (size_t) n;
    }

    return out;
}

struct ReferenceCase
{
    int channels;
    std::vector<int> blockSizes;
    float conditioning;
    uint64_t digest;
};

} // namespace

// 20000 frames: the largest block (4 x 4096, the 4x oversampled block of a 4096-frame host block), blocks
// that are no multiple of any internal slice, single frames and blocks shorter than the longest history.
// Every build this processor runs must give the baseline's bits.
TEST (FiLMHybridNetReference, OutputsMatchTheStoredDigestsInEveryBuild)
{
    const std::vector<ReferenceCase> cases {
        { 16, { 16384, 1, 777, 2838 }, 0.45f, 0x9b95e46c2d1e18dfull },
        { 16, { 5000, 3, 64, 1023 }, 0.8f, 0x7619fe73076977dcull },
        { 24, { 16384, 1, 777, 2838 }, 0.45f, 0x273d3461d5058bcfull },
        { 24, { 5000, 3, 64, 1023 }, 0.8f, 0xfd1414d3fdf49f97ull },
        { 8, { 16384, 1, 777, 2838 }, 0.45f, 0xba85869788d89cf9ull },
        { 8, { 5000, 3, 64, 1023 }, 0.8f, 0x2c9423a7531ae8d2ull },
    };

    const auto samples = ModelFixtures::referenceSignal (20000);

    for (const auto* kernels : ModelFixtures::buildsThisProcessorRuns())
    {
        SCOPED_TRACE (kernels->name);

        for (const auto& c : cases)
        {
            const auto file = ModelFixtures::makeFiLMFile (c.channels, c.channels == 24 ? 20 : 10, 31);
            const auto out = c.channels == 16 ? runInBlocks<FiLMHybridNet16> (*kernels, file, samples, c.blockSizes, 0.9f, c.conditioning)
                           : c.channels == 24 ? runInBlocks<FiLMHybridNet24> (*kernels, file, samples, c.blockSizes, 0.9f, c.conditioning)
                                              : runInBlocks<FiLMHybridNet8> (*kernels, file, samples, c.blockSizes, 0.9f, c.conditioning);
            EXPECT_EQ (ModelFixtures::hexDigest (ModelFixtures::digestOf (out)), ModelFixtures::hexDigest (c.digest))
                << c.channels << " channels, first block " << c.blockSizes[0];
        }
    }
}
