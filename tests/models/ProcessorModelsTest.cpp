/*
 * Constructs the whole processor and compares what it holds with the values expected from the
 * resources built into the program. A check runs only if the files it depends on are built in, so
 * a build without some of them still passes. A second test calls prepareToPlay and checks the
 * buffer sizes that follow from the block size.
 */
#include <gtest/gtest.h>

#include "ModelFixtures.h"
#include "models/EmbeddedResources.h"
#include "processor/AmalgoraProcessor.h"

namespace
{
// True only if every identifier is found. The byte count is required by find but not used here.
// Callers pass the files of one stage together, since a stage that lacks one of them is not
// expected to load.
bool builtIn (std::initializer_list<const char*> identifiers)
{
    for (const char* identifier : identifiers)
    {
        int32_t numBytes = 0;

        if (EmbeddedResources::find (identifier, numBytes) == nullptr)
            return false;
    }

    return true;
}

// Compared for exact equality below, hence the full digits: each literal has to round to the same
// float as the number in the file.
constexpr float tubeNorm = 0.7943282127380371f, transANorm = 1.0221350193023682f, transBNorm = 1.3460643291473389f;
} // namespace

// The processor loads the built-in resources at construction: every family whose files are built in is
// loaded with the quoted norm factors and residual flags.
TEST (ProcessorModels, ConstructionLoadsTheBuiltInModels)
{
    AmalgoraProcessor processor;

    // Flattens one LSTM set into plain values so that one loop can check all three sizes. The
    // values are copied when the array is built, which is late enough because the constructor has
    // already loaded the models.
    struct LstmCase
    {
        const char *tube, *transA, *transB;
        bool tubeLoaded, transLoaded, tubeResidual, transResidual;
        float tubeNormValue, transANormValue, transBNormValue;
    };

    const LstmCase lstm[] {
        { "model_tube_R_lstm_sd_json", "model_trans_A_lstm_sd_json", "model_trans_B_lstm_sd_json",
          processor.lstm32.tubeLoaded, processor.lstm32.transLoaded, processor.lstm32.tubeResidual,
          processor.lstm32.transResidual, processor.lstm32.tubeNorm, processor.lstm32.transNorm[0],
          processor.lstm32.transNorm[1] },
        { "model_tube_R_lstm_sd_64_json", "model_trans_A_lstm_sd_64_json", "model_trans_B_lstm_sd_64_json",
          processor.lstm64.tubeLoaded, processor.lstm64.transLoaded, processor.lstm64.tubeResidual,
          processor.lstm64.transResidual, processor.lstm64.tubeNorm, processor.lstm64.transNorm[0],
          processor.lstm64.transNorm[1] },
        { "model_tube_R_lstm_sd_96_json", "model_trans_A_lstm_sd_96_json", "model_trans_B_lstm_sd_96_json",
          processor.lstm96.tubeLoaded, processor.lstm96.transLoaded, processor.lstm96.tubeResidual,
          processor.lstm96.transResidual, processor.lstm96.tubeNorm, processor.lstm96.transNorm[0],
          processor.lstm96.transNorm[1] },
    };

    for (const auto& c : lstm)
    {
        // Tube and transformer are judged apart, so a build holding only the tube file still has
        // that half checked.
        if (builtIn ({ c.tube }))
        {
            EXPECT_TRUE (c.tubeLoaded && c.tubeResidual) << c.tube;
            EXPECT_EQ (c.tubeNormValue, tubeNorm) << c.tube;
        }

        // The transformer stage needs both its files, and each brings its own norm: A's goes to
        // index 0, B's to index 1.
        if (builtIn ({ c.transA, c.transB }))
        {
            EXPECT_TRUE (c.transLoaded && c.transResidual) << c.transA;
            EXPECT_EQ (c.transANormValue, transANorm) << c.transA;
            EXPECT_EQ (c.transBNormValue, transBNorm) << c.transB;
        }
    }

    // Generic in the set, so the three FiLM sizes share it. The tube's head has one weight per
    // channel, which ties the loaded file to the expected network width.
    const auto checkFiLM = [] (const auto& set, const char* tube, const char* transA, const char* transB, size_t channels)
    {
        if (builtIn ({ tube }))
        {
            EXPECT_TRUE (set.tubeLoaded) << tube;
            EXPECT_EQ (set.tubeNorm, tubeNorm) << tube;
            EXPECT_EQ (set.tubeHeadWeight.size(), channels) << tube;
        }

        if (builtIn ({ transA, transB }))
        {
            EXPECT_TRUE (set.transLoaded) << transA;
            EXPECT_EQ (set.transNorm[0], transANorm) << transA;
            EXPECT_EQ (set.transNorm[1], transBNorm) << transB;
        }
    };

    checkFiLM (processor.film16, "film_tube_R_json", "film_trans_A_json", "film_trans_B_json", 16);
    checkFiLM (processor.film24, "film_tube_R_plus_json", "film_trans_A_plus_json", "film_trans_B_plus_json", 24);
    checkFiLM (processor.film8, "film_tube_R_10L8ch_json", "film_trans_A_10L8ch_json", "film_trans_B_10L8ch_json", 8);

    if (builtIn ({ "static_curves_tube_R_json", "static_curves_trans_A_json", "static_curves_trans_B_json" }))
    {
        EXPECT_TRUE (processor.curvesTube.valid && processor.curvesTransA.valid && processor.curvesTransB.valid);
        // There is one norm per curve, and the tube file has 9 curves where transformer B has 10.
        EXPECT_EQ (processor.curveNormsTube.size(), 9u);
        EXPECT_EQ (processor.curveNormsTransB.size(), 10u);
    }

    if (builtIn ({ "expansion_diff_hardware_json" }))
    {
        EXPECT_TRUE (processor.expansionTable.valid);
        EXPECT_EQ (processor.expansionTable.size, 2048);
        EXPECT_EQ (processor.expansionTable.normFactorR, 0.7251815795898438f);
    }
}

TEST (ProcessorModels, PreparationSizesTheFiLMBuffersForFourTimesTheBlock)
{
    AmalgoraProcessor processor;
    // A block of 512 samples at four times the rate is 2048 samples. The hidden buffer holds every
    // channel for each of them, so 24 channels need 2048 * 24 = 49152 values.
    processor.prepareToPlay (48000.0, 512);
    EXPECT_EQ (processor.film16.tubeOutput[1].size(), 2048u);
    EXPECT_EQ (processor.film24.transHidden[0].size(), 2048u * 24u);
    EXPECT_EQ (processor.film8.nets[5]->maxBlockSize, 2048);
}
