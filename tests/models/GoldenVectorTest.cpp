/*
 * Runs the LSTM, FiLMHybrid and static curve code on inputs stored in golden JSON files and
 * compares the results with the outputs stored beside them. casesOf pairs each golden case with
 * the resource file it names, and a test skips itself when no pair is left. Each test then loads
 * the resource into the runtime classes, brings the state to a known start and hands the outputs
 * to expectClose. Recurrent and convolution history carries over between calls, so a reset or
 * prepareModels has to come before every compared run.
 */
#include <gtest/gtest.h>

#include "ModelFixtures.h"
#include "models/FiLMModelFile.h"
#include "models/LstmLoading.h"
#include "models/ToneModels.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

// The forward passes against the reference outputs the model generator exports with the resources
// (tests/data/models/README.md). The generator computes in float32 with exact tanh and exp; the runtime
// uses Eigen's approximations, accurate to a few ulp, and sums in another order. Outputs are of order 1;
// the differences seen are below 1e-7 x (1 + |y|). The bound 1e-5 x (1 + |y|) leaves room for other
// trained weights while any wrong weight, tap, gate or block boundary shows up far above it.
using ModelJson::Json;

namespace
{
constexpr double tolerance = 1e-5;

// A file that cannot be opened gives an empty string rather than an error, because the stream
// iterator is at its end from the start.
std::string readText (const std::string& path)
{
    std::ifstream stream (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (stream), std::istreambuf_iterator<char>() };
}

Json readJsonFile (const std::string& path)
{
    const auto text = readText (path);
    return ModelJson::parse (text.data(), (int64_t) text.size());
}

// The environment variable replaces the whole folder, so the name is appended without the
// tests/data/models part. resourcePath works the same way with its own variable, which lets
// vectors and resources come from different places.
std::string goldenPath (const std::string& name)
{
    if (const char* folder = std::getenv ("AMALGORA_GOLDEN_DIR"))
        return std::string (folder) + "/" + name;

    return ModelFixtures::sourcePath ("tests/data/models/" + name);
}

std::string resourcePath (const std::string& file)
{
    if (const char* folder = std::getenv ("AMALGORA_GOLDEN_RESOURCES"))
        return std::string (folder) + "/" + file;

    return ModelFixtures::sourcePath ("resources/" + file);
}

// The golden cases whose resource file is present.
std::vector<std::pair<Json, Json>> casesOf (const std::string& goldenFile)
{
    std::vector<std::pair<Json, Json>> cases;
    const auto golden = readJsonFile (goldenPath (goldenFile));

    // A missing or unrelated golden file ends here with an empty list, which the tests turn into a
    // skip instead of a failure.
    if (! golden.contains ("cases"))
        return cases;

    for (const auto& c : golden["cases"])
    {
        auto file = readJsonFile (resourcePath (c["file"].get<std::string>()));

        if (! ModelJson::isEmpty (file))
            cases.emplace_back (c, std::move (file));
    }

    return cases;
}

// Reduces the comparison to one number, the largest error scaled by 1 + |expected|. With the
// tolerance of 1e-5, an expected 0 allows a difference of 1e-5 and an expected 1 allows 2e-5, so
// values near zero do not demand an impossible relative accuracy. The length check is fatal
// because the loop indexes both sequences by the expected size.
template <typename Actual>
void expectClose (const Actual& actual, const std::vector<float>& expected, const std::string& what)
{
    ASSERT_EQ (actual.size(), expected.size()) << what;
    double worst = 0.0;

    for (size_t i = 0; i < expected.size(); ++i)
        worst = std::max (worst, std::abs ((double) actual[i] - (double) expected[i]) / (1.0 + std::abs ((double) expected[i])));

    EXPECT_LE (worst, tolerance) << what;
    // The check above is non-fatal, so the worst error is recorded in the test report whether or
    // not it is within the bound.
    char text[32];
    std::snprintf (text, sizeof (text), "%.3e", worst);
    ::testing::Test::RecordProperty (what, text);
}

// Loads one file into two models, as for two channels, and runs them sample by sample. The first
// model is compared from a cleared state; the second is compared only when the case has a primed
// output.
template <int H>
void checkLstmCase (const Json& c, const Json& file)
{
    auto first = std::make_unique<LstmModel<H>>();
    auto second = std::make_unique<LstmModel<H>>();
    float norm = 1.0f;
    bool residual = false;
    const auto name = c["family"].get<std::string>() + " " + c["file"].get<std::string>();
    ASSERT_TRUE (loadLstmModels<H> (file, nullptr, *first, *second, norm, residual)) << name;

    const auto input = c["input"].get<std::vector<float>>();
    const float conditioning = c["conditioning"].get<float>();

    const auto run = [&] (LstmModel<H>& model)
    {
        std::vector<float> out;

        for (float x : input)
        {
            // The model takes the audio sample first and the conditioning value second.
            const float pair[2] { x, conditioning };
            out.push_back (model.process (pair));
        }

        return out;
    };

    first->reset();
    expectClose (run (*first), c["output_after_reset"].get<std::vector<float>>(), name + " after reset");

    if (c.contains ("output_after_priming"))
    {
        // Both models are reset first, since the first one still holds the state of the run above.
        // The 512 zero samples keep the real conditioning value, so the state settles as it would
        // in silence at that setting.
        for (auto* model : { first.get(), second.get() })
        {
            model->reset();
            const float silence[2] { 0.0f, conditioning };

            for (int i = 0; i < 512; ++i)
                model->process (silence);
        }

        const auto expected = c["output_after_priming"].get<std::vector<float>>();
        expectClose (run (*first), expected, name + " after priming");
        expectClose (run (*second), expected, name + " channel 1");
    }
}

// Feeds the input through the tube stage of one family in blocks and joins the stage's output
// buffers into one sequence. The result is read from tubeOutput, not from the channel buffers, and
// each call writes it from the start again, so it has to be collected before the next block.
template <typename Sample>
std::vector<float> runStage (ToneModels& models, const std::string& family, const std::vector<float>& input,
                             const std::vector<int>& blocks, bool stereo, float referenceScale, float conditioning)
{
    std::vector<Sample> left (input.begin(), input.end()), right (left);
    std::vector<float> out[2];
    size_t start = 0;

    for (size_t b = 0; start < input.size(); ++b)
    {
        // The block list repeats until the input is used up, and the last block is shortened. With
        // blocks { 64, 1 } and 100 samples the sizes are 64, 1 and 35.
        const int n = std::min (blocks[b % blocks.size()], (int) (input.size() - start));
        Sample* channels[] { left.data() + start, right.data() + start };

        if (family == "film8")
            models.processFiLM8Tube (channels, n, stereo ? 2 : 1, referenceScale, conditioning);
        else if (family == "film16")
            models.processFiLM16Tube (channels, n, stereo ? 2 : 1, referenceScale, conditioning);
        else
            models.processFiLM24Tube (channels, n, stereo ? 2 : 1, referenceScale, conditioning);

        const auto& outputs = family == "film8" ? models.film8.tubeOutput
                            : family == "film16" ? models.film16.tubeOutput : models.film24.tubeOutput;

        for (size_t k = 0; k < (stereo ? 2u : 1u); ++k)
            out[k].insert (out[k].end(), outputs[k].begin(), outputs[k].begin() + n);

        start += (size_t) n;
    }

    if (stereo)
    {
        // Both channels received the same samples, so they must agree bit for bit; returning only
        // channel 0 then loses nothing.
        EXPECT_EQ (out[0], out[1]) << family;
    }

    return out[0];
}
} // namespace

TEST (GoldenVectors, LstmModels)
{
    const auto cases = casesOf ("golden_lstm.json");

    if (cases.empty())
        GTEST_SKIP() << "no golden LSTM vectors with their resources";

    for (const auto& [c, file] : cases)
    {
        const auto family = c["family"].get<std::string>();

        // Any family other than lstm64 and lstm96 is loaded as hidden size 32, where a file of
        // another size fails the load assertion.
        if (family == "lstm64")
            checkLstmCase<64> (c, file);
        else if (family == "lstm96")
            checkLstmCase<96> (c, file);
        else
            checkLstmCase<32> (c, file);
    }
}

// Every FiLMHybrid case through the stage code, loaded as a tube stage: the golden block split in float and
// double, mono and stereo (channel 1 on the worker), and one whole block.
TEST (GoldenVectors, FiLMHybridStages)
{
    const auto cases = casesOf ("golden_film.json");

    if (cases.empty())
        GTEST_SKIP() << "no golden FiLMHybrid vectors with their resources";

    for (const auto& [c, file] : cases)
    {
        const auto family = c["family"].get<std::string>();
        const auto name = family + " " + c["file"].get<std::string>();
        const auto input = c["input"].get<std::vector<float>>();
        const auto expected = c["output"].get<std::vector<float>>();
        const auto blocks = c["blocks"].get<std::vector<int>>();
        const float conditioning = c["conditioning"].get<float>();

        // The stage multiplies the reference scale by the file's norm factor itself.
        const float norm = ModelJson::readMetadataFloat (file, "norm_factor");
        // Dividing here cancels that multiplication. With an input scale of 0.5 and a norm factor
        // of 0.25 the stage gets 2, and 2 x 0.25 is 0.5 again.
        const float referenceScale = c["input_scale"].get<float>() / norm;

        for (bool stereo : { false, true })
        {
            // The worker is declared before the models that use it, so it is destroyed after them.
            ModelWorker worker;
            worker.start();
            ToneModels models (worker);
            const auto load = family == "film8" ? &ToneModels::loadFiLM8Tube
                            : family == "film16" ? &ToneModels::loadFiLM16Tube : &ToneModels::loadFiLM24Tube;
            (models.*load) (file);
            ASSERT_TRUE (family == "film8" ? models.film8.tubeLoaded
                                           : family == "film16" ? models.film16.tubeLoaded : models.film24.tubeLoaded) << name;

            // All runs are compared with the same expected output, so each one is prepared anew;
            // samples left from the previous run would change the first outputs.
            models.prepareModels (256, 0.5f, 0.5f);
            const auto label = name + (stereo ? " stereo" : " mono");
            expectClose (runStage<float> (models, family, input, blocks, stereo, referenceScale, conditioning), expected, label + " float");

            models.prepareModels (256, 0.5f, 0.5f);
            expectClose (runStage<double> (models, family, input, blocks, stereo, referenceScale, conditioning), expected, label + " double");

            models.prepareModels (256, 0.5f, 0.5f);
            expectClose (runStage<float> (models, family, input, { (int) input.size() }, stereo, referenceScale, conditioning),
                         expected, label + " one block");
        }
    }
}

TEST (GoldenVectors, StaticCurves)
{
    const auto cases = casesOf ("golden_curves.json");

    if (cases.empty())
        GTEST_SKIP() << "no golden curve vectors with their resources";

    for (const auto& [c, file] : cases)
    {
        const auto name = c["file"].get<std::string>() + " gain " + c["gain"].dump();
        StaticCurveFamily family;
        family.load (file);
        ASSERT_TRUE (family.valid) << name;

        std::vector<float> norms;
        family.computeNormalisation (norms);
        const float gain = c["gain"].get<float>();
        // The bound is relative to the expected factor alone, without the added 1 that expectClose
        // uses, so a small factor is held to the same relative accuracy as a large one.
        EXPECT_NEAR (family.normalisationForGain (norms, gain), c["normalisation"].get<double>(), 1e-5 * c["normalisation"].get<double>()) << name;

        StaticCurveTable table;
        family.buildTable (gain, table);
        std::vector<float> lookups, adaa;

        for (float x : c["x"].get<std::vector<float>>())
            lookups.push_back (table.lookup (x));

        const auto current = c["adaa_current"].get<std::vector<float>>();
        const auto previous = c["adaa_previous"].get<std::vector<float>>();

        // Each pair brings its own previous sample, so the pairs need not follow one another in
        // time.
        for (size_t i = 0; i < current.size(); ++i)
            adaa.push_back (table.processAdaa (current[i], previous[i]));

        expectClose (lookups, c["lookup"].get<std::vector<float>>(), name + " lookup");
        expectClose (adaa, c["adaa"].get<std::vector<float>>(), name + " adaa");
    }
}
