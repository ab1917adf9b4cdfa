/*
 * Checks that priming leaves LSTM models where a reset and 512 silent steps at their stage's
 * conditioning would leave them. The first tests load a resource set, prepare it and compare
 * outputs with separately loaded models. The later ones run scripted cases: a list of actions
 * disturbs state, changes weights and primes, and after each priming the models of one size are
 * compared bit for bit with copies of themselves run through the plain loop. PrimingGroups lets
 * the sizes share these cases by mapping a size to its groups and its priming function.
 */
#include <gtest/gtest.h>

#include "ModelFixtures.h"
#include "models/LstmLoading.h"
#include "models/ToneModels.h"

#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Gives the expected output from models that never went through ToneModels. The loader fills two
// models, but only the first is stepped and read. A failed load is reported and the steps still
// run.
template <int H>
float primedOutput (const ModelJson::Json& file, float conditioning)
{
    auto model = std::make_unique<LstmModel<H>>();
    auto other = std::make_unique<LstmModel<H>>();
    float norm = 1.0f;
    bool residual = false;
    EXPECT_TRUE (loadLstmModels<H> (file, nullptr, *model, *other, norm, residual));
    const float input[2] { 0.0f, conditioning };

    // The sample stays 0, so the conditioning is the only outside input that drives the state
    // during these steps.
    for (int i = 0; i < 512; ++i)
        model->process (input);

    return model->getOutput();
}
} // namespace

// Preparation resets and primes every loaded model with 512 silent steps at its stage's conditioning.
TEST (LstmPriming, PreparationPrimesEveryLoadedModelWithItsStagesConditioning)
{
    auto resources = ModelFixtures::makeCompleteResourceSet();
    // Takes away one of the two 96 transformer files. Reading it then yields an empty object, and
    // the test expects the whole group to count as unloaded although the other file is present.
    resources.files.erase ("model_trans_B_lstm_sd_96_json");
    ModelWorker worker;
    ToneModels models (worker);
    models.loadModels ([&resources] (const char* identifier) { return resources.read (identifier); });

    // State from earlier processing must not survive preparation.
    const float noise[2] { 0.9f, 0.1f };
    // Disturbs the 64 tube group, whose second model is compared below with one that never saw
    // this input.
    models.lstmStepFor (models.lstm64.tube, false).step (1, noise);
    models.prepareModels (256, 1.0f, 0.25f);

    // The comparisons are exact, without a tolerance. Tube models are expected at 1.0 and
    // transformer models at 0.25, so swapped conditioning values would show up here.
    EXPECT_EQ (models.lstm32.tube[0]->getOutput(), primedOutput<32> (resources.files["model_tube_R_lstm_sd_json"], 1.0f));
    EXPECT_EQ (models.lstm64.tube[1]->getOutput(), primedOutput<64> (resources.files["model_tube_R_lstm_sd_64_json"], 1.0f));
    EXPECT_EQ (models.lstm32.transB[1]->getOutput(), primedOutput<32> (resources.files["model_trans_B_lstm_sd_json"], 0.25f));
    EXPECT_EQ (models.lstm64.transA[0]->getOutput(), primedOutput<64> (resources.files["model_trans_A_lstm_sd_64_json"], 0.25f));

    // The unloaded 96 transformer group is not touched: its models still hold nothing.
    EXPECT_FALSE (models.lstm96.transLoaded);
    EXPECT_EQ (models.lstm96.transA[0]->getOutput(), 0.0f);
}

TEST (LstmPriming, PrimingAnUnloadedGroupTouchesNothing)
{
    ModelWorker worker;
    ToneModels models (worker);
    // A marker written by hand into a model that was never loaded. It must outlive both calls
    // below, so a priming or a reset that ignored the loaded state would fail the test.
    models.lstm32.tube[0]->hidden[3] = 0.25f;
    models.primeLstm32Models (1.0f, 1.0f);
    models.resetLoadedLstmModels();
    EXPECT_EQ (models.lstm32.tube[0]->hidden[3], 0.25f);
}

//==================================================================================================
// Priming shortcuts: whatever path a priming takes, every model must end in the state of a copy of itself
// that ran reset() and the 512 steps.
namespace
{
// Declared without a body, so that a size with no specialisation fails to compile.
template <int H>
struct PrimingGroups;

template <>
struct PrimingGroups<32>
{
    // The order matters: runPrimingCase gives the tube conditioning to index 0 and the transformer
    // conditioning to the other two.
    static std::array<LstmPair<32>*, 3> of (ToneModels& m) { return { &m.lstm32.tube, &m.lstm32.transA, &m.lstm32.transB }; }
    static void prime (ToneModels& m, float tube, float trans) { m.primeLstm32Models (tube, trans); }
};

template <>
struct PrimingGroups<64>
{
    static std::array<LstmPair<64>*, 3> of (ToneModels& m) { return { &m.lstm64.tube, &m.lstm64.transA, &m.lstm64.transB }; }
    // Sizes 64 and 96 are primed by the same function, and each run looks only at the groups of
    // its own size.
    static void prime (ToneModels& m, float tube, float trans) { m.primeLstm64And96Models (tube, trans); }
};

template <>
struct PrimingGroups<96>
{
    static std::array<LstmPair<96>*, 3> of (ToneModels& m) { return { &m.lstm96.tube, &m.lstm96.transA, &m.lstm96.transB }; }
    static void prime (ToneModels& m, float tube, float trans) { m.primeLstm64And96Models (tube, trans); }
};

template <int H>
std::unique_ptr<LstmModel<H>> primedByPlainLoop (const LstmModel<H>& model, float conditioning)
{
    // The copy takes the weights as they are now, so a weight changed by an earlier action also
    // counts in the reference. The model under test stays untouched.
    auto reference = std::make_unique<LstmModel<H>> (model);
    const float input[2] { 0.0f, conditioning };
    reference->reset();

    for (int i = 0; i < 512; ++i)
        reference->process (input);

    return reference;
}

// Compares bytes, not values: 0.0 and -0.0 count as different, and NaNs with the same bits count
// as equal, which the case with the poisoned weight relies on. Array must hold its elements in
// place, because only sizeof (Array) bytes are read.
template <typename Array>
bool sameBits (const Array& a, const Array& b)
{
    return std::memcmp (&a, &b, sizeof (Array)) == 0;
}

template <int H>
::testing::AssertionResult haveSameState (const LstmModel<H>& actual, const LstmModel<H>& expected)
{
    // Names the first member that differs, in the order tested here, so later members may differ
    // as well.
    const char* differing = ! sameBits (actual.extendedInput, expected.extendedInput) ? "extendedInput"
                          : ! sameBits (actual.gates, expected.gates)                 ? "gates"
                          : ! sameBits (actual.hidden, expected.hidden)               ? "hidden"
                          : ! sameBits (actual.cell, expected.cell)                   ? "cell"
                          : ! sameBits (actual.output, expected.output)               ? "output"
                                                                                      : nullptr;

    if (differing == nullptr)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << differing << " differs";
}

// Each negating step undoes itself when repeated, which is how a case changes a weight back. The
// poisoning step overwrites the weight and can't be undone this way.
enum class Step
{
    prime,
    processNoise,
    negateConditioningWeight,
    negateRecurrentWeight,
    negateBiasWeight,
    negateHeadWeight,
    negateHeadBias,
    poisonSampleWeight
};

// channels: bit 0 channel 0, bit 1 channel 1 (for the weight steps).
struct PrimingAction
{
    Step step;
    // Read only by prime steps. Noise steps ignore these values and the channel mask and run on
    // both channels.
    float tube = 0.0f, trans = 0.0f;
    int channels = 3;
};

PrimingAction prime (float tube, float trans) { return { Step::prime, tube, trans }; }
PrimingAction change (Step step, int channels = 3) { return { step, 0.0f, 0.0f, channels }; }

struct PrimingCase
{
    const char* name;
    std::vector<PrimingAction> actions;
};

// The list is built on the first call and shared by all sizes. Zero followed by negative zero is
// there because the two compare equal but differ in their bits, so a shortcut that compared
// conditioning by value would take the second priming for a repeat. The cases with unequal
// channels prime twice after the change, so that a repeated priming is covered for them too.
const std::vector<PrimingCase>& primingCases()
{
    static const std::vector<PrimingCase> cases {
        { "first priming", { prime (0.7f, 0.3f) } },
        { "same conditioning after processing", { prime (0.7f, 0.3f), change (Step::processNoise), prime (0.7f, 0.3f) } },
        { "new conditioning", { prime (0.7f, 0.3f), prime (0.2f, 0.9f) } },
        { "back to the earlier conditioning", { prime (0.7f, 0.3f), prime (0.2f, 0.9f), prime (0.7f, 0.3f) } },
        { "one stage's conditioning changes", { prime (0.7f, 0.3f), prime (0.7f, 0.31f), prime (0.71f, 0.31f) } },
        { "zero then negative zero", { prime (0.0f, 0.0f), prime (-0.0f, -0.0f) } },
        { "conditioning weight changed", { prime (0.7f, 0.3f), change (Step::negateConditioningWeight), prime (0.7f, 0.3f) } },
        { "recurrent weight changed", { prime (0.7f, 0.3f), change (Step::negateRecurrentWeight), prime (0.7f, 0.3f) } },
        { "bias weight changed", { prime (0.7f, 0.3f), change (Step::negateBiasWeight), prime (0.7f, 0.3f) } },
        { "head weight changed", { prime (0.7f, 0.3f), change (Step::negateHeadWeight), prime (0.7f, 0.3f) } },
        { "head bias changed", { prime (0.7f, 0.3f), change (Step::negateHeadBias), prime (0.7f, 0.3f) } },
        { "weight changed and changed back",
          { prime (0.7f, 0.3f), change (Step::negateRecurrentWeight), prime (0.7f, 0.3f),
            change (Step::negateRecurrentWeight), prime (0.7f, 0.3f) } },
        { "sample weight not finite in channel 0", { prime (0.7f, 0.3f), change (Step::poisonSampleWeight, 1), prime (0.7f, 0.3f) } },
        { "channel 1 weight differs", { change (Step::negateRecurrentWeight, 2), prime (0.7f, 0.3f), prime (0.7f, 0.3f) } },
        { "channel 1 head bias differs", { change (Step::negateHeadBias, 2), prime (0.7f, 0.3f), prime (0.7f, 0.3f) } },
        { "channel 0 weight differs",
          { prime (0.7f, 0.3f), change (Step::negateConditioningWeight, 1), prime (0.7f, 0.3f), prime (0.7f, 0.3f) } },
    };

    return cases;
}

template <int H>
void applyChange (LstmModel<H>& model, Step step)
{
    using Model = LstmModel<H>;

    const auto negate = [] (float& value)
    {
        // Negating zero would leave the weight equal in value, and the case would test no change.
        // The assertion leaves only this lambda, so the case itself goes on.
        ASSERT_NE (value, 0.0f);
        value = -value;
    };

    switch (step)
    {
        // Column 1 holds the conditioning weight, the recurrent weights start at column 2 and the
        // bias sits at column H + 2. For H = 32 the cases below touch recurrent column 18 and bias
        // column 34.
        case Step::negateConditioningWeight: negate (model.weight (5, 1)); break;
        case Step::negateRecurrentWeight: negate (model.weight (7, 2 + H / 2)); break;
        case Step::negateBiasWeight: negate (model.weight (Model::numGates - 1, H + 2)); break;
        case Step::negateHeadWeight: negate (model.headWeights[H / 2]); break;
        case Step::negateHeadBias: negate (model.headBias); break;
        // NaN times the silent sample of 0 is still NaN, so a priming that dropped the sample's
        // product would end in another state than the plain loop.
        case Step::poisonSampleWeight: model.combinedWeights[0] = std::numeric_limits<float>::quiet_NaN(); break;
        // The caller handles these two itself. They are listed so that the switch names every
        // step.
        case Step::prime:
        case Step::processNoise: break;
    }
}

template <int H>
void runPrimingCase (const PrimingCase& primingCase)
{
    SCOPED_TRACE (primingCase.name);

    // Each case loads its own models, so neither changed weights nor earlier primings reach the
    // next case.
    auto resources = ModelFixtures::makeCompleteResourceSet();
    ModelWorker worker;
    ToneModels models (worker);
    models.loadModels ([&resources] (const char* identifier) { return resources.read (identifier); });
    const auto groups = PrimingGroups<H>::of (models);
    int primings = 0;

    for (const auto& action : primingCase.actions)
    {
        if (action.step == Step::processNoise)
        {
            const float noise[2] { 0.9f, -0.4f };

            for (auto* pair : groups)
                for (auto& model : *pair)
                    model->process (noise);
        }
        else if (action.step != Step::prime)
        {
            for (auto* pair : groups)
                for (size_t channel = 0; channel < 2; ++channel)
                    if ((action.channels & (1 << channel)) != 0)
                        applyChange (*(*pair)[channel], action.step);
        }
        else
        {
            SCOPED_TRACE ("priming " + std::to_string (++primings));
            PrimingGroups<H>::prime (models, action.tube, action.trans);

            for (size_t group = 0; group < groups.size(); ++group)
            {
                const float conditioning = group == 0 ? action.tube : action.trans;
                const auto& pair = *groups[group];
                // Works out afresh from the weights whether the two channels are equal. Changing
                // both channels of an equal pair keeps them twins, while a mask of 1 or 2 makes
                // them differ.
                const bool twins = sameBits (pair[0]->combinedWeights, pair[1]->combinedWeights)
                                && sameBits (pair[0]->headWeights, pair[1]->headWeights)
                                && sameBits (pair[0]->headBias, pair[1]->headBias);
                // The flag is checked in both directions: claiming equality for different weights
                // fails, and so does missing it for equal ones. It has to be up to date after each
                // priming, including those that follow a weight change.
                EXPECT_EQ (pair.sameWeights, twins) << "size " << H << ", group " << group
                                                    << ": may the engine step both channels in one pass";

                for (size_t channel = 0; channel < 2; ++channel)
                {
                    const auto& model = *(*groups[group])[channel];
                    EXPECT_TRUE (haveSameState (model, *primedByPlainLoop (model, conditioning)))
                        << "size " << H << ", group " << group << ", channel " << channel;
                }
            }
        }
    }
}

// Runs the cases one after another for one size. The trace set in runPrimingCase tells which case
// a failure belongs to.
template <int H>
void runPrimingCases()
{
    for (const auto& primingCase : primingCases())
        runPrimingCase<H> (primingCase);
}
} // namespace

TEST (LstmPriming, PrimedStateMatchesThePlainLoopOnEveryPath32) { runPrimingCases<32>(); }
TEST (LstmPriming, PrimedStateMatchesThePlainLoopOnEveryPath64) { runPrimingCases<64>(); }
TEST (LstmPriming, PrimedStateMatchesThePlainLoopOnEveryPath96) { runPrimingCases<96>(); }
