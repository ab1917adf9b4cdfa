/*
 * Fills a ToneModels object from JSON resources, which loadModels requests by name through a
 * reader callback; loadEmbeddedModels supplies a reader that parses the embedded data. LSTM and
 * FiLM sets load in two independent stages, tube and transformers, each with its own norm and
 * loaded flag. The static curves are loaded first and then sampled for their normalisation
 * factors. An empty FiLM resource skips its stage, and loading goes on with the next.
 */
#include "models/ToneModels.h"

#include <nlohmann/json.hpp>

#include "models/EmbeddedResources.h"
#include "models/FiLMModelFile.h"
#include "models/LstmLoading.h"

#include <cmath>

namespace
{
using Json = ModelJson::Json;

bool isUsableNorm (float norm) noexcept
{
    // The finite test is needed for infinity, which would pass the comparison with zero.
    return std::isfinite (norm) && norm > 0.0f;
}

// Passes one parsed file to both nets of the pair, whose pointers must already be set. The two
// outputs are reset first, so a value left by an earlier file cannot pass for this file's own.
template <int H>
bool loadPair (const ToneModels::ResourceReader& read, const char* identifier, const Json* fallback,
               LstmPair<H>& models, float& norm, bool& residual)
{
    norm = 1.0f;
    residual = false;
    return loadLstmModels<H> (read (identifier), fallback, *models[0], *models[1], norm, residual);
}

// One LSTM size's files: the tube pair, then transformers A and B, which count only together.
template <int H>
void loadLstmSet (const ToneModels::ResourceReader& read, const char* tubeId, const char* transAId,
                  const char* transBId, const Json* fallback, LstmNetSet<H>& group)
{
    float norm = 1.0f;
    bool residual = false;

    // Norm and residual go through locals and reach the group only on success, so a failed load
    // keeps the earlier values.
    if (loadPair<H> (read, tubeId, fallback, group.tube, norm, residual))
    {
        group.tubeNorm = norm;
        group.tubeResidual = residual;
        group.tubeLoaded = true;
    }

    float normA = 1.0f, normB = 1.0f;
    bool residualA = false, residualB = false;
    // B is read even when A has failed, and each norm is stored on its own file's success; only
    // the flag below needs both.
    const bool loadedA = loadPair<H> (read, transAId, fallback, group.transA, normA, residualA);

    if (loadedA)
        group.transNorm[0] = normA;

    const bool loadedB = loadPair<H> (read, transBId, fallback, group.transB, normB, residualB);

    if (loadedB)
        group.transNorm[1] = normB;

    if (loadedA && loadedB)
    {
        group.transResidual = residualA;
        group.transLoaded = true;
    }
}
} // namespace

Json ToneModels::parseEmbeddedJson (const char* identifier) noexcept
{
    // Starts at 0 so that the parser never gets an unset length.
    int32_t numBytes = 0;
    const char* data = EmbeddedResources::find (identifier, numBytes);
    return ModelJson::parse (data, numBytes);
}

void ToneModels::loadEmbeddedModels()
{
    loadModels ([] (const char* identifier) { return parseEmbeddedJson (identifier); });
}

void ToneModels::loadModels (const ResourceReader& read)
{
    // Held in a local because lstm32 is loaded with its address. The two larger sets pass nullptr
    // and have no fallback.
    auto fallback = read ("default_model_json");
    auto filterCoefficients = read ("filter_coefficients_json");

    loadLstmSet (read, "model_tube_R_lstm_sd_json", "model_trans_A_lstm_sd_json", "model_trans_B_lstm_sd_json",
                 &fallback, lstm32);

    loadFilterSpecs (filterCoefficients);

    const std::pair<const char*, StaticCurveFamily*> curveFiles[] { { "static_curves_tube_R_json", &curvesTube },
                                                                    { "static_curves_trans_A_json", &curvesTransA },
                                                                    { "static_curves_trans_B_json", &curvesTransB } };

    for (const auto& [identifier, family] : curveFiles)
        family->load (read (identifier));

    // Must follow the loads above, because the factors are sampled from the curves. An invalid
    // family gets an empty list, for which normalisationForGain returns 1.
    curvesTube.computeNormalisation (curveNormsTube);
    curvesTransA.computeNormalisation (curveNormsTransA);
    curvesTransB.computeNormalisation (curveNormsTransB);

    // Reads one FiLM set's three files. The tube stands alone, but the transformers are passed on
    // only as a pair: with A present and B empty, loadTrans is not called.
    const auto loadFiLM = [&read] (const char* tubeId, const char* transAId, const char* transBId, auto&& loadTube,
                                   auto&& loadTrans)
    {
        {
            // The inner block destroys this parsed JSON before the transformer files are read, so
            // the three are not held together.
            const auto tube = read (tubeId);

            if (! ModelJson::isEmpty (tube))
                loadTube (tube);
        }

        const auto transA = read (transAId);
        const auto transB = read (transBId);

        if (! ModelJson::isEmpty (transA) && ! ModelJson::isEmpty (transB))
            loadTrans (transA, transB);
    };

    loadFiLM ("film_tube_R_json", "film_trans_A_json", "film_trans_B_json",
              [this] (const Json& v) { loadFiLM16Tube (v); },
              [this] (const Json& a, const Json& b) { loadFiLM16Trans (a, b); });
    loadFiLM ("film_tube_R_plus_json", "film_trans_A_plus_json", "film_trans_B_plus_json",
              [this] (const Json& v) { loadFiLM24Tube (v); },
              [this] (const Json& a, const Json& b) { loadFiLM24Trans (a, b); });
    loadFiLM ("film_tube_R_10L8ch_json", "film_trans_A_10L8ch_json", "film_trans_B_10L8ch_json",
              [this] (const Json& v) { loadFiLM8Tube (v); },
              [this] (const Json& a, const Json& b) { loadFiLM8Trans (a, b); });

    loadLstmSet (read, "model_tube_R_lstm_sd_64_json", "model_trans_A_lstm_sd_64_json",
                 "model_trans_B_lstm_sd_64_json", nullptr, lstm64);

    loadLstmSet (read, "model_tube_R_lstm_sd_96_json", "model_trans_A_lstm_sd_96_json",
                 "model_trans_B_lstm_sd_96_json", nullptr, lstm96);

    loadExpansionTable (read ("expansion_diff_hardware_json"), expansionTable);
}

// The leading :: is needed: a plain call would find this one-argument member first and not
// compile.
void ToneModels::loadFilterSpecs (const Json& value)
{
    ::loadFilterSpecs (value, tubeLpfSpec, xfmrHpfSpec, tubeHpfSpec);
}

//==================================================================================================
template <typename Set>
void ToneModels::loadFiLMTube (Set& set, const Json& value, const char* tag)
{
    // The sizes come from the set's own net type, so reading and packing are instantiated for
    // exactly the nets being filled.
    constexpr int C = Set::NetType::channels;
    constexpr int L = Set::NetType::layers;

    try
    {
        // The norm factor is kept even when the nets then fail to load.
        const float norm = ModelJson::readMetadataFloat (value, "norm_factor");

        // Nothing has changed yet, so an unusable norm leaves the set as it was, loaded flag
        // included.
        if (! isUsableNorm (norm))
            return;

        set.tubeNorm = norm;
        const auto tensors = readFiLMFile<C, L> (value, tag);

        // The new norm is already stored, so the flag is cleared: nets from an earlier load do not
        // belong with it.
        if (! tensors.has_value())
        {
            set.tubeLoaded = false;
            return;
        }

        for (int channel = 0; channel < 2; ++channel)
            packFiLMNet (*tensors, *set.nets[Set::tubeNet (channel)]);

        set.tubeHeadWeight = tensors->headWeight;
        set.tubeHeadBias = tensors->headBias;
        set.tubeLoaded = true;
    }
    catch (...)
    {
        // A bad file only leaves the stage unloaded.
    }
}

template <typename Set>
void ToneModels::loadFiLMTrans (Set& set, const Json& valueA, const Json& valueB, const char* tag)
{
    constexpr int C = Set::NetType::channels;
    constexpr int L = Set::NetType::layers;

    try
    {
        const float normA = ModelJson::readMetadataFloat (valueA, "norm_factor");

        if (! isUsableNorm (normA))
            return;

        set.transNorm[0] = normA;
        const float normB = ModelJson::readMetadataFloat (valueB, "norm_factor");

        if (! isUsableNorm (normB))
            return;

        set.transNorm[1] = normB;

        // Both files are checked before either is packed.
        const auto tensorsA = readFiLMFile<C, L> (valueA, tag);
        const auto tensorsB = readFiLMFile<C, L> (valueB, tag);

        // Each file that was read fills the nets of both channels, four in all when both succeed.
        // A file without tensors is skipped while the other is still packed, but the flag below
        // then turns false.
        for (int file = 0; file < 2; ++file)
        {
            const auto& tensors = file == 0 ? tensorsA : tensorsB;

            if (! tensors.has_value())
                continue;

            for (int channel = 0; channel < 2; ++channel)
                packFiLMNet (*tensors, *set.nets[Set::transNet (file == 1, channel)]);

            set.transHeadWeight[(size_t) file] = tensors->headWeight;
            set.transHeadBias[(size_t) file] = tensors->headBias;
        }

        set.transLoaded = tensorsA.has_value() && tensorsB.has_value();
    }
    catch (...)
    {
    }
}

// These wrappers bind one set and one tag to the templates; channel and layer counts follow from
// the set's type.
void ToneModels::loadFiLM16Tube (const Json& value) { loadFiLMTube (film16, value, "FiLM"); }
void ToneModels::loadFiLM16Trans (const Json& a, const Json& b) { loadFiLMTrans (film16, a, b, "FiLM"); }
void ToneModels::loadFiLM24Tube (const Json& value) { loadFiLMTube (film24, value, "FiLM+"); }
void ToneModels::loadFiLM24Trans (const Json& a, const Json& b) { loadFiLMTrans (film24, a, b, "FiLM+"); }
void ToneModels::loadFiLM8Tube (const Json& value) { loadFiLMTube (film8, value, "FiLM-"); }
void ToneModels::loadFiLM8Trans (const Json& a, const Json& b) { loadFiLMTrans (film8, a, b, "FiLM-"); }
