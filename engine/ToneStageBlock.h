#pragma once

#include "engine/ModelModeSwitching.h"
#include "models/LstmNetSet.h"

#include <array>

struct StaticCurveTable;
struct ExpansionDiffTable;

// What the tube or the transformer stage uses for one block, fixed in the chain's set-up so the
// per-sample step (ToneStageKernel.h) only reads it, apart from the residual peak it accumulates.
struct ToneStageBlock
{
    ModelModeSwitching::StageModel model = ModelModeSwitching::StageModel::none;
    bool active = false;
    bool transformer = false;
    bool patternB = false;
    float conditioning = 0.0f;
    // While the conditioning glides: one value per frame of the block, ending on conditioning; else null.
    const float* conditioningFrames = nullptr;
    float refGain = 1.0f, invRef = 1.0f;

    // Static curve (Standard): the table, and the normalisation. The transformer's normalisation is
    // applied in every mode, the tube's only to the curve.
    const StaticCurveTable* table = nullptr;
    float normalisation = 1.0f;
    // While the curve fades from a previous table: that table, its normalisation and the new table's
    // weight per frame of the block; else null.
    const StaticCurveTable* previousTable = nullptr;
    float previousNormalisation = 1.0f;
    const float* curveFadeFrames = nullptr;
    bool normaliseEveryModel = false;

    // FiLMHybrid: the net's output per channel (null when the block function could not fill it) and the
    // scale of its residual.
    std::array<const float*, 2> filmOutput {};
    float filmScale = 1.0f;

    // LSTM: the step of the stage's models, input scale, whether the output is a residual, and the output
    // limit, set for each frame from the chain input's recent peak (limit = peak x lstmLimitPerPeak +
    // lstmLimitFloor). When the step takes both channels in one pass, they are stepped before the channels
    // are run and the outputs wait in lstmPairOutputs.
    LstmStageStep lstm;
    std::array<float, 2> lstmPairOutputs {};
    float lstmScale = 1.0f;
    bool lstmResidual = false;
    float lstmLimit = 0.0f, lstmLimitPerPeak = 0.0f, lstmLimitFloor = 0.0f;

    // Residual gate of the frame and the largest residual seen in it.
    bool residualGate = true;
    float residualPeak = 0.0f;

    // Analog expansion (tube only): the channel it adds to (-1 none), its table and input divisor.
    int expansionChannel = -1;
    const ExpansionDiffTable* expansion = nullptr;
    float expansionDivisor = 1.0f;

    // Anti-aliasing of the curve: oversampling order and the correction filter.
    int order = 0;
    int correctionTaps = 0;
    const double* correctionCoefficients = nullptr;
    int alignmentLength = 0;
};
