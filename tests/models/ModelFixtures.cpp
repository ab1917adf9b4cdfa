/*
 * Builds repeatable inputs for the model tests: JSON model files with seeded weights, a test
 * signal, digests of float outputs and the list of kernel builds to run. The file makers draw
 * their numbers from randomValues and nest them with rows and cube, and makeCompleteResourceSet
 * stores the results under the identifiers that ResourceSet::read looks up. Stored digests depend
 * on these numbers, so a changed seed, scale or drawing order changes the expected results of
 * tests that use them.
 */
#include "ModelFixtures.h"

#include "engine/InstructionSetSelection.h"
#include "models/ModelKernels.h"

#include <cmath>
#include <cstring>
#include <iomanip>
#include <random>
#include <sstream>

namespace ModelFixtures
{
// The order of the values counts, and so does each bit, so 0.0 and -0.0 give different digests.
// Bytes are taken from the lowest up by shifting, which makes the result independent of the
// machine's byte order. An empty vector returns the start value.
uint64_t digestOf (const std::vector<float>& values)
{
    uint64_t hash = 0xcbf29ce484222325ull;

    for (float value : values)
    {
        uint32_t bits = 0;
        std::memcpy (&bits, &value, sizeof (bits));

        for (int byte = 0; byte < 4; ++byte)
        {
            hash ^= (bits >> (8 * byte)) & 0xffu;
            hash *= 0x100000001b3ull;
        }
    }

    return hash;
}

std::string hexDigest (uint64_t digest)
{
    std::ostringstream text;
    // The width applies only to the digest, the next item written after it and the fill. A digest
    // of 0x1a becomes 0x000000000000001aull.
    text << "0x" << std::hex << std::setw (16) << std::setfill ('0') << digest << "ull";
    return text.str();
}

std::vector<float> referenceSignal (int frames)
{
    auto samples = randomValues (77, (size_t) frames, 0.25f);

    for (int t = 0; t < frames; ++t)
    {
        // The triangle repeats every 1600 frames: phase 0 gives -0.6, phase 400 gives 0, phase 800
        // gives 0.6 and phase 1200 gives 0 again. With the noise on top, samples stay within about
        // 0.85 of zero.
        const int phase = t % 1600;
        samples[(size_t) t] += 0.6f * (float) (phase < 800 ? phase - 400 : 1200 - phase) / 400.0f;
    }

    return samples;
}

std::vector<const ModelKernels*> buildsThisProcessorRuns()
{
    const auto choice = chooseInstructionSets (ProcessorFeatures::read());
    // The baseline goes in without a check. The others are added only if the processor's features
    // allow them, since running unsupported instructions would end the test program.
    std::vector<const ModelKernels*> builds { &ModelKernelBuilds::Baseline::build };

    if (choice.avx2)
        builds.push_back (&ModelKernelBuilds::Avx2::build);

    if (choice.avx512)
        builds.push_back (&ModelKernelBuilds::Avx512::build);

    return builds;
}

std::vector<float> randomValues (uint32_t seed, size_t count, float scale)
{
    // The generator is new in each call, so the values depend only on the arguments and not on
    // earlier calls.
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> distribution (-scale, scale);
    std::vector<float> values (count);

    for (auto& value : values)
        value = distribution (generator);

    return values;
}

namespace
{
// Cuts a flat row-major list into nested arrays. The list must hold at least numRows * numColumns
// values; with 2 columns, row 1 takes elements 2 and 3.
Json rows (const std::vector<float>& values, size_t numRows, size_t numColumns)
{
    auto result = Json::array();

    for (size_t r = 0; r < numRows; ++r)
        result.push_back (std::vector<float> (values.begin() + (std::ptrdiff_t) (r * numColumns),
                                              values.begin() + (std::ptrdiff_t) ((r + 1) * numColumns)));

    return result;
}

// Element (i, j, k) comes from index (i * b + j) * c + k. With b = 16 and c = 3, block 1 starts at
// element 48.
Json cube (const std::vector<float>& values, size_t a, size_t b, size_t c)
{
    auto result = Json::array();

    for (size_t i = 0; i < a; ++i)
        result.push_back (rows (std::vector<float> (values.begin() + (std::ptrdiff_t) (i * b * c),
                                                    values.begin() + (std::ptrdiff_t) ((i + 1) * b * c)),
                                b, c));

    return result;
}
} // namespace

Json makeLstmFile (int hiddenSize, int numInputs, uint32_t seed, float normFactor, bool residual)
{
    const auto h = (size_t) hiddenSize;
    // Shrinks the weights as the layer grows, so that sums over h random terms keep a similar
    // size. For h = 64 the scale is 0.125.
    const float scale = 1.0f / std::sqrt ((float) hiddenSize);
    Json file;
    file["lstm.weight_ih_l0"] = rows (randomValues (seed, 4 * h * (size_t) numInputs, 1.0f), 4 * h, (size_t) numInputs);
    file["lstm.weight_hh_l0"] = rows (randomValues (seed + 1, 4 * h * h, scale), 4 * h, h);
    file["lstm.bias_ih_l0"] = randomValues (seed + 2, 4 * h, 0.3f);
    file["lstm.bias_hh_l0"] = randomValues (seed + 3, 4 * h, 0.3f);
    file["linear.weight"] = rows (randomValues (seed + 4, h, scale), 1, h);
    file["linear.bias"] = randomValues (seed + 5, 1, 0.1f);

    // A file with one input carries neither norm_factor nor residual, so both arguments are
    // ignored here. Any other count is labelled as input size 2, so numInputs has to be 1 or 2.
    if (numInputs == 1)
        file["__metadata__"] = { { "input_size", 1 }, { "hidden_size", hiddenSize }, { "num_layers", 1 },
                                 { "architecture", "LSTM" } };
    else
        file["__metadata__"] = { { "input_size", 2 }, { "hidden_size", hiddenSize }, { "num_layers", 1 },
                                 { "architecture", "LSTM" }, { "norm_factor", normFactor }, { "residual", residual } };

    return file;
}

Json makeFiLMFile (int channels, int layers, uint32_t seed, float normFactor)
{
    const auto c = (size_t) channels;
    const auto l = (size_t) layers;
    Json file;

    for (size_t layer = 0; layer < l; ++layer)
    {
        // The first layer reads the two inputs, later ones the c channels before them. Each output
        // sums 3 * in products, so the scale is about 0.41 for 2 inputs and 0.14 for 16.
        const size_t in = layer == 0 ? 2 : c;
        const float scale = 1.0f / std::sqrt ((float) (3 * in));
        const auto prefix = "conv" + std::to_string (layer);
        // Layers are 7 seeds apart and use two each. With 20 layers the last offset is 134, well
        // below the 1000 where the other tensors begin.
        file[prefix + ".weight"] = cube (randomValues (seed + (uint32_t) layer * 7, c * in * 3, scale), c, in, 3);
        file[prefix + ".bias"] = randomValues (seed + (uint32_t) layer * 7 + 1, c, 0.1f);
    }

    file["res_proj.weight"] = cube (randomValues (seed + 1000, c * 2, 0.5f), c, 2, 1);
    file["res_proj.bias"] = randomValues (seed + 1001, c, 0.1f);

    // Each layer owns 2 * c entries, first the scales and then the shifts. With 16 channels, layer
    // 1 has its scales at 32 to 47 and its shifts at 48 to 63.
    auto filmWeight = randomValues (seed + 1002, 2 * l * c, 0.2f);
    auto filmBias = randomValues (seed + 1003, 2 * l * c, 0.1f);

    // Scales near 1, shifts near 0, as a trained FiLM generator gives them.
    for (size_t layer = 0; layer < l; ++layer)
        for (size_t k = 0; k < c; ++k)
            filmBias[2 * c * layer + k] += 1.0f;

    file["film.weight"] = rows (filmWeight, 2 * l * c, 1);
    file["film.bias"] = filmBias;
    file["linear.weight"] = rows (randomValues (seed + 1004, c, 0.3f), 1, c);
    file["linear.bias"] = randomValues (seed + 1005, 1, 0.05f);

    std::vector<int> dilations;

    for (size_t layer = 0; layer < l; ++layer)
        dilations.push_back (1 << (layer % 10));

    file["__metadata__"] = { { "architecture", "FiLMHybrid" }, { "input_size", 2 }, { "conv_channels", channels },
                             { "kernel_size", 3 }, { "num_layers", layers }, { "dilations", dilations },
                             { "norm_factor", normFactor }, { "residual", true } };
    return file;
}

Json makeCurveFile (int numCurves, int numPoints, bool withIntegral)
{
    Json file;
    file["table_size"] = numPoints;
    file["amp_min"] = -1.0;
    file["amp_max"] = 1.0;
    file["norm_factor"] = 0.7943282127380371;
    auto curves = Json::array();

    for (int i = 0; i < numCurves; ++i)
    {
        // A single curve sits in the middle, which also avoids a division by zero. Of nine curves,
        // the first has -22 dB, the fifth 0 dB with a drive of 1, and the last 22 dB with a drive
        // of about 12.6.
        const double gainNorm = numCurves > 1 ? (double) i / (numCurves - 1) : 0.5;
        const double drive = std::pow (10.0, (gainNorm * 44.0 - 22.0) / 20.0);
        std::vector<float> values ((size_t) numPoints);
        std::vector<double> integral ((size_t) numPoints, 0.0);

        for (int k = 0; k < numPoints; ++k)
        {
            // Needs at least two points. With 257 points, k = 128 falls exactly on x = 0.
            const double x = -1.0 + 2.0 * k / (numPoints - 1);
            // Dividing by tanh (drive) makes each curve end at -1 and 1 whatever its drive.
            values[(size_t) k] = (float) (std::tanh (drive * x) / std::tanh (drive));

            // Running integral by the trapezoidal rule, starting from 0 at x = -1. The points are
            // 2 / (numPoints - 1) apart, and the half from averaging two values cancels the 2.
            if (k > 0)
                integral[(size_t) k] = integral[(size_t) k - 1] + (values[(size_t) k] + values[(size_t) k - 1]) / (numPoints - 1);
        }

        Json curve { { "gain_db", gainNorm * 44.0 - 22.0 }, { "gain_norm", gainNorm }, { "curve", values } };

        if (withIntegral)
            curve["curve_f1"] = integral;

        curves.push_back (curve);
    }

    file["curves"] = curves;
    return file;
}

Json ResourceSet::read (const char* identifier) const
{
    // An unknown identifier gives an empty object, so a test can erase an entry to act out a
    // missing resource.
    const auto found = files.find (identifier);
    return found != files.end() ? found->second : Json::object();
}

ResourceSet makeCompleteResourceSet()
{
    ResourceSet set;
    const std::pair<const char*, float> stages[] { { "tube_R", 0.7943282127380371f },
                                                   { "trans_A", 1.0221350193023682f },
                                                   { "trans_B", 1.3460643291473389f } };
    // Each seeded file takes the next seed, six per stage: 100 to 105, 106 to 111 and 112 to 117.
    // Inserting or reordering files changes the weights of those that follow.
    uint32_t seed = 100;

    for (const auto& [stage, norm] : stages)
    {
        const std::string name (stage);
        set.files["model_" + name + "_lstm_sd_json"] = makeLstmFile (32, 2, seed++, norm);
        set.files["model_" + name + "_lstm_sd_64_json"] = makeLstmFile (64, 2, seed++, norm);
        set.files["model_" + name + "_lstm_sd_96_json"] = makeLstmFile (96, 2, seed++, norm);
        set.files["film_" + name + "_json"] = makeFiLMFile (16, 10, seed++, norm);
        set.files["film_" + name + "_plus_json"] = makeFiLMFile (24, 20, seed++, norm);
        set.files["film_" + name + "_10L8ch_json"] = makeFiLMFile (8, 10, seed++, norm);
        set.files["static_curves_" + name + "_json"] = makeCurveFile (9, 257);
    }

    // The only file here with a single input, so it has no norm factor.
    set.files["default_model_json"] = makeLstmFile (32, 1, 999);
    set.files["filter_coefficients_json"] = Json {
        { "tube_lpf", { { "type", "LPF" }, { "fc", 37951.57 }, { "Q", 1.1986276677578838 } } },
        { "tube_hpf", { { "type", "HPF" }, { "fc", 5.46875 }, { "Q", 1.222336718749999 } } },
        { "xfmr_hpf", { { "type", "HPF" }, { "fc", 5.0 }, { "Q", 1.2549249999999987 } } }
    };
    // The table size has to match the number of values drawn for the curve, 16 in both places.
    set.files["expansion_diff_hardware_json"] = Json { { "table_size", 16 }, { "norm_factor_R", 0.7251815795898438 },
                                                       { "diff_curve", randomValues (5, 16, 0.1f) } };
    return set;
}

std::string sourcePath (const std::string& relative)
{
    // The root comes from the build as a string, so the path doesn't depend on the directory the
    // tests run in.
    return std::string (AMALGORA_SOURCE_DIR) + "/" + relative;
}
} // namespace ModelFixtures
