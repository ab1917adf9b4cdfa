/*
 * Loads all tone models from in-memory resource sets and checks which flags, norms and weights
 * result. Most tests take a complete set, remove or damage some files and load it through
 * LoadedModels, which feeds the files to loadModels by identifier. The rule behind them is that a
 * fault stays within its own stage: the stage's loaded flag remains clear while the others load as
 * usual. Norms follow a finer order, since some are stored even though the stage then fails.
 */
#include <gtest/gtest.h>

#include "ModelFixtures.h"
#include "models/ToneModels.h"

#include <memory>

using ModelJson::Json;

namespace
{
// Owns a worker and the models that use it, and loads them while it is being constructed, so a
// test can inspect the result at once.
struct LoadedModels
{
    explicit LoadedModels (const ModelFixtures::ResourceSet& resources)
    {
        // The reader refers to the caller's resource set, which may be a temporary that is gone
        // after construction. It must therefore not be called once loading has ended.
        models.loadModels ([&resources] (const char* identifier) { return resources.read (identifier); });
    }

    // Declared before the models because they are constructed with it; it is also destroyed after
    // them.
    ModelWorker worker;
    ToneModels models { worker };
};

template <typename Net>
bool holdsWeights (const Net& net)
{
    // Tells a filled net from one as constructed. The bias test relies on the loaded file having
    // at least one bias that is not 0.
    return net.convWeight[0].size() != 0 && ! net.filmBias.isZero();
}

template <int H>
bool holdsWeights (const LstmModel<H>& model)
{
    return model.headBias != 0.0f;
}

// Three different values, so a norm stored in the wrong place, such as A's under B, shows up.
constexpr float tubeNorm = 0.7943282127380371f, transANorm = 1.0221350193023682f, transBNorm = 1.3460643291473389f;
} // namespace

TEST (ToneModelsLoading, EverythingPresentSetsEveryFlagAndNorm)
{
    LoadedModels loaded (ModelFixtures::makeCompleteResourceSet());
    auto& m = loaded.models;

    for (bool flag : { m.lstm32.tubeLoaded, m.lstm32.transLoaded, m.lstm64.tubeLoaded, m.lstm64.transLoaded,
                       m.lstm96.tubeLoaded, m.lstm96.transLoaded, m.film16.tubeLoaded, m.film16.transLoaded,
                       m.film24.tubeLoaded, m.film24.transLoaded, m.film8.tubeLoaded, m.film8.transLoaded })
        EXPECT_TRUE (flag);

    for (bool residual : { m.lstm32.tubeResidual, m.lstm32.transResidual, m.lstm64.tubeResidual, m.lstm64.transResidual,
                           m.lstm96.tubeResidual, m.lstm96.transResidual })
        EXPECT_TRUE (residual);

    for (float norm : { m.lstm32.tubeNorm, m.lstm64.tubeNorm, m.lstm96.tubeNorm, m.film16.tubeNorm, m.film24.tubeNorm, m.film8.tubeNorm })
        EXPECT_EQ (norm, tubeNorm);

    for (float norm : { m.lstm32.transNorm[0], m.lstm64.transNorm[0], m.lstm96.transNorm[0], m.film16.transNorm[0], m.film24.transNorm[0], m.film8.transNorm[0] })
        EXPECT_EQ (norm, transANorm);

    for (float norm : { m.lstm32.transNorm[1], m.lstm64.transNorm[1], m.lstm96.transNorm[1], m.film16.transNorm[1], m.film24.transNorm[1], m.film8.transNorm[1] })
        EXPECT_EQ (norm, transBNorm);

    // Head weights number one per channel: 24 for film24 and 8 for film8.
    EXPECT_EQ (m.film24.tubeHeadWeight.size(), 24u);
    EXPECT_EQ (m.film8.transHeadWeight[1].size(), 8u);
    EXPECT_TRUE (m.curvesTube.valid && m.curvesTransA.valid && m.curvesTransB.valid);
    EXPECT_EQ (m.curveNormsTube.size(), 9u);
    EXPECT_TRUE (m.expansionTable.valid);
    EXPECT_EQ (m.expansionTable.size, 16);
    // The number is a double in the file and is rounded once to float. It differs from the 0.707
    // that stands when no file is read, so the match proves that the file was used.
    EXPECT_EQ (m.tubeHpfSpec.q, (float) 1.222336718749999);

    // Both channels hold the same weights.
    EXPECT_EQ (m.film16.nets[4]->convWeight[3], m.film16.nets[5]->convWeight[3]);
    EXPECT_EQ (m.lstm96.transB[0]->headBias, m.lstm96.transB[1]->headBias);
}

TEST (ToneModelsLoading, NothingPresentLeavesTheConstructedState)
{
    LoadedModels loaded (ModelFixtures::ResourceSet {});
    auto& m = loaded.models;

    for (bool flag : { m.lstm32.tubeLoaded, m.lstm32.transLoaded, m.lstm64.tubeLoaded, m.lstm64.transLoaded,
                       m.lstm96.tubeLoaded, m.lstm96.transLoaded, m.film16.tubeLoaded, m.film16.transLoaded,
                       m.film24.tubeLoaded, m.film24.transLoaded, m.film8.tubeLoaded, m.film8.transLoaded,
                       m.curvesTube.valid, m.expansionTable.valid })
        EXPECT_FALSE (flag);

    // A stage without a file keeps the neutral norm 1, and the filter specs keep the values they
    // were constructed with.
    EXPECT_EQ (m.lstm32.tubeNorm, 1.0f);
    EXPECT_EQ (m.film16.tubeNorm, 1.0f);
    EXPECT_TRUE (m.film16.tubeHeadWeight.empty());
    EXPECT_TRUE (m.curveNormsTube.empty());
    EXPECT_EQ (m.tubeLpfSpec.cutoffHz, 18970.0f);
    EXPECT_EQ (m.xfmrHpfSpec.loadedQ, 0.707f);
}

TEST (ToneModelsLoading, MissingTransformerBFileKeepsTheTubeAndLeavesBothTransformerNetsEmpty)
{
    auto resources = ModelFixtures::makeCompleteResourceSet();
    resources.files.erase ("film_trans_B_json");
    LoadedModels loaded (resources);
    auto& set = loaded.models.film16;

    EXPECT_TRUE (set.tubeLoaded);
    EXPECT_FALSE (set.transLoaded);

    // The nets come in pairs, one per channel: 0 and 1 for the tube, 2 and 3 for transformer A, 4
    // and 5 for B. A's file is intact here, yet its nets stay empty because B's is absent.
    for (size_t k = 2; k < 6; ++k)
        EXPECT_FALSE (holdsWeights (*set.nets[k])) << k;
}

TEST (ToneModelsLoading, FailedTransformerBFileKeepsANorm)
{
    auto resources = ModelFixtures::makeCompleteResourceSet();
    resources.files.erase ("model_trans_B_lstm_sd_64_json");
    // Unlike a missing file, this one is present and only its layer count is wrong, so loading
    // gets further before it fails.
    resources.files["film_trans_B_plus_json"]["__metadata__"]["num_layers"] = 10;
    LoadedModels loaded (resources);
    auto& m = loaded.models;

    // A's norm is stored before B's file is found missing, so it stays although the stage is off.
    // B's keeps its default.
    EXPECT_EQ (m.lstm64.transNorm[0], transANorm);
    EXPECT_EQ (m.lstm64.transNorm[1], 1.0f);
    EXPECT_FALSE (m.lstm64.transLoaded);
    EXPECT_FALSE (m.lstm64.transResidual);
    EXPECT_TRUE (m.lstm64.tubeLoaded);

    // A valid, B of the wrong layer count: A's nets hold weights, the stage stays off.
    EXPECT_FALSE (m.film24.transLoaded);
    EXPECT_TRUE (holdsWeights (*m.film24.nets[2]) && holdsWeights (*m.film24.nets[3]));
    EXPECT_FALSE (holdsWeights (*m.film24.nets[4]));
    // The norm is taken from the file even though its layer count is then refused.
    EXPECT_EQ (m.film24.transNorm[1], transBNorm);
}

TEST (ToneModelsLoading, MissingSmallLstmFileTakesTheFallback)
{
    auto resources = ModelFixtures::makeCompleteResourceSet();
    resources.files.erase ("model_trans_A_lstm_sd_json");
    LoadedModels loaded (resources);
    auto& m = loaded.models;

    EXPECT_TRUE (m.lstm32.transLoaded);
    // The fallback leaves A's norm at 1, in contrast to the value from the file it replaces.
    EXPECT_EQ (m.lstm32.transNorm[0], 1.0f);
    EXPECT_FALSE (m.lstm32.transResidual); // the A file (here the fallback) decides
    // Comparing the bias with the fallback's own number proves where the weights came from, which
    // the loaded flag alone can't.
    EXPECT_EQ (m.lstm32.transA[0]->headBias, resources.files["default_model_json"]["linear.bias"][0].get<float>());

    // These removals add to the one above, and a second load is needed because the first models
    // keep what they have read. Without the fallback the small tube stage has no weights left to
    // take.
    resources.files.erase ("model_tube_R_lstm_sd_96_json");
    resources.files.erase ("default_model_json");
    resources.files.erase ("model_tube_R_lstm_sd_json");
    LoadedModels withoutFallback (resources);
    EXPECT_FALSE (withoutFallback.models.lstm32.tubeLoaded);
    EXPECT_FALSE (withoutFallback.models.lstm96.tubeLoaded);
}

TEST (ToneModelsLoading, FiLMLayerCountMismatchKeepsNetsAsConstructedButStoresTheNorm)
{
    auto resources = ModelFixtures::makeCompleteResourceSet();
    resources.files["film_tube_R_json"]["__metadata__"]["num_layers"] = 20;
    LoadedModels loaded (resources);
    auto& set = loaded.models.film16;

    // The norm is stored, but no weights are copied and the stage stays off. The transformer of
    // the same set loads regardless.
    EXPECT_FALSE (set.tubeLoaded);
    EXPECT_EQ (set.tubeNorm, tubeNorm);
    EXPECT_FALSE (holdsWeights (*set.nets[0]) || holdsWeights (*set.nets[1]));
    EXPECT_TRUE (set.tubeHeadWeight.empty());
    EXPECT_TRUE (set.transLoaded);
}

// Malformed resources of every kind: construction goes on and exactly the affected flags stay clear.
TEST (ToneModelsLoading, MalformedResourcesLeaveTheirFlagsClear)
{
    auto resources = ModelFixtures::makeCompleteResourceSet();
    resources.files["model_tube_R_lstm_sd_json"]["lstm.weight_hh_l0"] = "broken";
    resources.files["model_trans_B_lstm_sd_json"]["__metadata__"]["residual"] = "yes";
    // An array with elements is not empty, so it doesn't pass for a missing file and has to be
    // refused for its type.
    resources.files["model_tube_R_lstm_sd_64_json"] = Json::array ({ 1, 2, 3 });
    // Fits a double but not a float.
    resources.files["model_trans_A_lstm_sd_96_json"]["lstm.weight_ih_l0"][0][0] = 1e300;
    resources.files["film_tube_R_plus_json"].erase ("conv7.bias");
    resources.files["film_trans_A_10L8ch_json"]["linear.bias"] = Json::array();
    // A norm of 0 is refused: below, the stage is off and its norm reads 1.
    resources.files["film_tube_R_10L8ch_json"]["__metadata__"]["norm_factor"] = 0.0;
    resources.files["film_trans_B_json"]["__metadata__"] = "none";
    resources.files["static_curves_trans_A_json"]["curves"][2]["curve_f1"] = 2;
    resources.files["expansion_diff_hardware_json"]["diff_curve"] = "flat";
    resources.files["filter_coefficients_json"]["tube_hpf"]["Q"] = "high";

    LoadedModels loaded (resources);
    auto& m = loaded.models;

    EXPECT_FALSE (m.lstm32.tubeLoaded);
    EXPECT_FALSE (m.lstm32.transLoaded);
    // Only B is damaged, by a residual flag that is no boolean, so the norm from A's file is
    // already in place when the stage fails.
    EXPECT_EQ (m.lstm32.transNorm[0], transANorm);
    EXPECT_FALSE (m.lstm64.tubeLoaded);
    // The damaged file is the tube's, so the transformer of the same size still loads; for the 96
    // set it is the other way round.
    EXPECT_TRUE (m.lstm64.transLoaded);
    EXPECT_TRUE (m.lstm96.tubeLoaded);
    EXPECT_FALSE (m.lstm96.transLoaded);
    EXPECT_FALSE (m.film24.tubeLoaded);
    // One missing bias keeps the whole net as constructed, including the layers whose values were
    // in the file.
    EXPECT_FALSE (holdsWeights (*m.film24.nets[0]));
    EXPECT_TRUE (m.film24.transLoaded);
    EXPECT_FALSE (m.film8.transLoaded);
    EXPECT_FALSE (m.film8.tubeLoaded);
    EXPECT_EQ (m.film8.tubeNorm, 1.0f);
    EXPECT_FALSE (m.film16.transLoaded);
    EXPECT_TRUE (m.film16.tubeLoaded);
    EXPECT_TRUE (m.curvesTube.valid);
    EXPECT_FALSE (m.curvesTransA.valid);
    // A family that is not valid yields no norms.
    EXPECT_TRUE (m.curveNormsTransA.empty());
    EXPECT_FALSE (m.expansionTable.valid);
    // The unusable Q is dropped and the default remains.
    EXPECT_EQ (m.tubeHpfSpec.q, 0.707f);
}

TEST (ToneModelsLoading, TruncatedTextCountsAsMissing)
{
    const auto text = ModelFixtures::makeFiLMFile (16, 10, 1).dump();
    auto resources = ModelFixtures::makeCompleteResourceSet();
    // Half of the text cannot parse, so what is stored is the empty object that stands for a
    // missing file.
    resources.files["film_tube_R_json"] = ModelJson::parse (text.data(), (int64_t) text.size() / 2);
    resources.files["film_trans_A_json"] = ModelJson::parse ("{}", 2);
    LoadedModels loaded (resources);

    EXPECT_FALSE (loaded.models.film16.tubeLoaded);
    EXPECT_FALSE (loaded.models.film16.transLoaded);
    // No norm is stored for a file that counts as missing, unlike for one with a wrong layer
    // count.
    EXPECT_EQ (loaded.models.film16.transNorm[0], 1.0f);
}
