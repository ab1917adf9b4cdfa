#pragma once

#include "models/LstmModel.h"

// Loads one LSTM file into a stage's two models (channel 0 and 1). An empty value is replaced by the
// fallback when one is given. Returns true when both models were packed; then norm and residual hold the
// file's "norm_factor" (default 1.0) and "residual" (default false). A file that is empty, lacks a tensor,
// has a value of the wrong type or shape, a value that is not finite or a norm factor that is not a finite
// positive number packs nothing and leaves norm and residual alone. Never throws.
template <int H>
bool loadLstmModels (const ModelJson::Json& value, const ModelJson::Json* fallback, LstmModel<H>& channel0,
                     LstmModel<H>& channel1, float& norm, bool& residual) noexcept;

extern template bool loadLstmModels<32> (const ModelJson::Json&, const ModelJson::Json*, LstmModel<32>&,
                                         LstmModel<32>&, float&, bool&) noexcept;
extern template bool loadLstmModels<64> (const ModelJson::Json&, const ModelJson::Json*, LstmModel<64>&,
                                         LstmModel<64>&, float&, bool&) noexcept;
extern template bool loadLstmModels<96> (const ModelJson::Json&, const ModelJson::Json*, LstmModel<96>&,
                                         LstmModel<96>&, float&, bool&) noexcept;
