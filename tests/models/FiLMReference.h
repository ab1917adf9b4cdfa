#pragma once

#include "models/ModelJson.h"

#include <nlohmann/json.hpp>

#include <vector>

// A plain re-computation of a FiLMHybrid file's stage output over a whole signal, frame by frame with direct
// convolution sums in double precision; frames before the signal count as zero in both inputs.
std::vector<double> referenceFiLMOutput (const ModelJson::Json& file, const std::vector<float>& samples,
                                         double inputScale, double conditioning);

// The same with a conditioning value of its own for every frame, as its input and its FiLM scale and shift.
std::vector<double> referenceFiLMOutput (const ModelJson::Json& file, const std::vector<float>& samples,
                                         double inputScale, const std::vector<float>& conditioning);
