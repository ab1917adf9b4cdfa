/*
 * Loads an LSTM stage by reading and checking everything into locals, then packing the same
 * weights into both channel models. Nothing the caller owns changes until the last check has
 * passed, so a rejected file leaves a working stage as it was.
 */
#include "models/LstmLoading.h"

#include <nlohmann/json.hpp>

#include <cmath>

template <int H>
bool loadLstmModels (const ModelJson::Json& value, const ModelJson::Json* fallback, LstmModel<H>& channel0,
                     LstmModel<H>& channel1, float& norm, bool& residual) noexcept
{
    try
    {
        // The fallback stands in only for an empty value. A file that has content but is malformed
        // is rejected, not replaced.
        const auto* source = &value;

        if (ModelJson::isEmpty (*source) && fallback != nullptr)
            source = fallback;

        if (ModelJson::isEmpty (*source))
            return false;

        LstmTensors tensors;
        LstmHeadTensors head;
        // A tensor that cannot be read raises no exception here: the reader returns empty sets,
        // which the next check turns into a failure.
        readLstmTensors (*source, tensors, head);

        if (tensors.inputWeights.empty() || tensors.recurrentWeights.empty() || tensors.bias.empty()
            || head.weights.empty() || head.bias.empty())
            return false;

        // The sizes are not declared anywhere we trust; a file of another size must not be read past its end.
        if (! LstmModel<H>::hasCompatibleShapes (tensors, head))
            return false;

        float fileNorm = 1.0f;
        bool fileResidual = false;

        if (source->is_object() && source->contains ("__metadata__"))
        {
            const auto& metadata = source->at ("__metadata__");
            fileNorm = ModelJson::readJsonFloat (metadata, "norm_factor", 1.0f);
            fileResidual = ModelJson::readResidualFlag (metadata, false);
        }

        // The engine divides by the norm factor; anything but a finite positive value would poison the stage.
        if (! std::isfinite (fileNorm) || fileNorm <= 0.0f)
            return false;

        // Packing cannot throw, so from here on both models, norm and residual change together.
        channel0.packWeights (tensors, head);
        channel1.packWeights (tensors, head);
        norm = fileNorm;
        residual = fileResidual;
        return true;
    }
    catch (...)
    {
        // Metadata of the wrong type ends up here; an exception leaving a noexcept function would
        // end the program.
        return false;
    }
}

template bool loadLstmModels<32> (const ModelJson::Json&, const ModelJson::Json*, LstmModel<32>&, LstmModel<32>&,
                                  float&, bool&) noexcept;
template bool loadLstmModels<64> (const ModelJson::Json&, const ModelJson::Json*, LstmModel<64>&, LstmModel<64>&,
                                  float&, bool&) noexcept;
template bool loadLstmModels<96> (const ModelJson::Json&, const ModelJson::Json*, LstmModel<96>&, LstmModel<96>&,
                                  float&, bool&) noexcept;
