#pragma once

#include "engine/BlockSnapshot.h"
#include "engine/ToneStageBlock.h"

class EngineState;

// The oversampled chain's block set-up: every value that is constant over a block, derived from the
// block's snapshot and the chain's state.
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
    // A stage runs while its mix, or the ramp of its mix, is above zero (also while fading out).
    bool tubeRunning = false, transRunning = false;
    float tubeNorm = 1.0f, transNorm = 1.0f;
    bool hpfOn = true, clipPost = false, clipperPos = false, clipBypass = false;
    float hyst = 0.0f;
    bool hystEnabled = false;
    float hystSubLpf = 0.0f;
    bool lowShelfBypass = true, highShelfBypass = true, lowShelfPre = false, highShelfPre = false;
    bool msActive = false;
};

// The chain's settings of a block; the mixes are the base-rate block's.
Settings read (const EngineState& state, const BlockSnapshot& snapshot, int blockChannels, int numSamples,
               double tubeMix, double transMix) noexcept;

// Smoother targets, shelf redesigns, clipper targets and bloom clearing.
void applyBlockTargets (EngineState& state, const BlockSnapshot& snapshot, const Settings& settings, float tubeMix,
                        float transMix);

// The tube stage's block (residual gate and peak excluded): model, scales, curve table, expansion.
ToneStageBlock makeTubeBlock (EngineState& state, const Settings& settings);

// The transformer stage's block; its LSTM limit, like the tube's, follows the chain's input peak.
ToneStageBlock makeTransBlock (EngineState& state, const Settings& settings);

// Starts the recent-peak windows (10 ms at the oversampled rate) from the current sample.
void resetRecentPeaks (EngineState& state) noexcept;

// Points the stage at the FiLMHybrid output its block function just wrote, when it holds the block.
void attachFiLMOutput (EngineState& state, ToneStageBlock& stage, int numSamples);
} // namespace ChainSetUp
