#pragma once

#include "models/ModelJson.h"

#include <cstdint>
#include <vector>

// One fixed analog filter of the chain. The engine moves q between 0.707 and loadedQ as its controls move.
struct FilterSpec
{
    float cutoffHz = 0.0f;
    float q = 0.707f;
    float loadedQ = 0.707f;
};

// Fills the three fixed filters from "filter_coefficients.json": fixed defaults first, then "fc" and "Q" of
// "tube_lpf", "xfmr_hpf" and "tube_hpf" where present. A value that is not a finite number counts as missing.
void loadFilterSpecs (const ModelJson::Json& value, FilterSpec& tubeLpfSpec, FilterSpec& xfmrHpfSpec,
                      FilterSpec& tubeHpfSpec);

// The analog-expansion difference table over the input range -1 ... +1.
struct ExpansionDiffTable
{
    std::vector<float> curve;
    int32_t size = 0;
    float normFactorR = 1.0f;
    bool valid = false;
};

// Reads "table_size", "norm_factor_R" and "diff_curve"; a value of the wrong type (or not finite) ends the
// load, leaving valid as it was. Does nothing without "diff_curve".
void loadExpansionTable (const ModelJson::Json& value, ExpansionDiffTable& table);
