#include <gtest/gtest.h>

#include "ModelFixtures.h"
#include "models/LstmLoading.h"
#include "models/ToneModels.h"

namespace
{
template <int H>
float primedOutput (const ModelJson::Json& file, float conditioning)
{
    auto model = std::make_unique<LstmModel<H>>();
    auto other = std::make_unique<LstmModel<H>>();
    float norm = 1.0f;
    bool residual = false;
    EXPECT_TRUE (loadLstmModels<H> (file, nullptr, *model, *other, norm, residual));
    const float input[2] { 0.0f, conditioning };

    for (int i = 0; i < 512; ++i)
        model->process (input);

    return model->getOutput();
}
} // namespace

// Preparation resets and primes every loaded model with 512 silent steps at its stage's conditioning.
TEST (LstmPriming, PreparationPrimesEveryLoadedModelWithItsStagesConditioning)
{
    auto resources = ModelFixtures::makeCompleteResourceSet();
    resources.files.erase ("model_trans_B_lstm_sd_96_json");
    ModelWorker worker;
    ToneModels models (worker);
    models.loadModels ([&resources] (const char* identifier) { return resources.read (identifier); });

    // State from earlier processing must not survive preparation.
    const float noise[2] { 0.9f, 0.1f };
    models.processLstmTube64 (1, noise);
    models.prepareModels (256, 1.0f, 0.25f);

    EXPECT_EQ (models.lstmTube32[0]->getOutput(), primedOutput<32> (resources.files["model_tube_R_lstm_sd_json"], 1.0f));
    EXPECT_EQ (models.lstmTube64[1]->getOutput(), primedOutput<64> (resources.files["model_tube_R_lstm_sd_64_json"], 1.0f));
    EXPECT_EQ (models.lstmTransB32[1]->getOutput(), primedOutput<32> (resources.files["model_trans_B_lstm_sd_json"], 0.25f));
    EXPECT_EQ (models.lstmTransA64[0]->getOutput(), primedOutput<64> (resources.files["model_trans_A_lstm_sd_64_json"], 0.25f));

    // The unloaded 96 transformer group is not touched: its models still hold nothing.
    EXPECT_FALSE (models.lstmTrans96Loaded);
    EXPECT_EQ (models.lstmTransA96[0]->getOutput(), 0.0f);
}

TEST (LstmPriming, PrimingAnUnloadedGroupTouchesNothing)
{
    ModelWorker worker;
    ToneModels models (worker);
    models.lstmTube32[0]->hidden[3] = 0.25f;
    models.primeLstm32Models (1.0f, 1.0f);
    models.resetLoadedLstmModels();
    EXPECT_EQ (models.lstmTube32[0]->hidden[3], 0.25f);
}
