#pragma once

#include "engine/ToneStageBlock.h"

class EngineState;

// The oversampled chain's block set-up: every value that is constant over a block, read once.
namespace ChainSetUp
{
struct Settings
{
    int numChannels = 0;
    int numSamples = 0;
    int kind = 0;
    float bloom = 0.0f, drive = 0.0f, tolerance = 0.0f, expansion = 0.0f;
    bool patternB = false;
    float refGain = 1.0f, invRef = 1.0f;
    bool tubeActive = false, transActive = false;
    float tubeNorm = 1.0f, transNorm = 1.0f;
    bool hpfOn = true, clipPost = false, clipperPos = false, clipBypass = false;
    float hyst = 0.0f;
    bool hystEnabled = false;
    float hystSubLpf = 0.0f;
    bool lowShelfBypass = true, highShelfBypass = true, lowShelfPre = false, highShelfPre = false;
    bool msActive = false;
};

// Steps 2 and 3 of the set-up: reads the parameters and settings. The mixes are the base-rate block's.
Settings read (const EngineState& state, int blockChannels, int numSamples, double tubeMix,
               double transMix) noexcept;

// Smoother targets, band limit, shelf redesigns, clipper targets and bloom clearing (steps 3 to 7).
void applyBlockTargets (EngineState& state, const Settings& settings, float tubeMix, float transMix);

// The tube stage's block (residual gate and peak excluded): model, scales, curve table, expansion.
ToneStageBlock makeTubeBlock (EngineState& state, const Settings& settings, float inputPeak);

// The transformer stage's block; the LSTM limit follows the chain's input peak.
ToneStageBlock makeTransBlock (EngineState& state, const Settings& settings, float inputPeak);

// Points the stage at the FiLMHybrid output its block function just wrote, when it holds the block.
void attachFiLMOutput (EngineState& state, ToneStageBlock& stage, int numSamples);
} // namespace ChainSetUp
