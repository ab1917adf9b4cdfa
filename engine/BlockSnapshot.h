#pragma once

#include "engine/AnalogClipper.h"

#include <cstdint>

class EngineState;

// The control values of one engine block: every parameter and editor setting the block uses, read once
// at its start. The oversampled chain's settings are derived from it (ChainSetUp).
struct BlockSnapshot
{
    bool bypassed = false;
    float oversample = 1.0f;
    int kind = 0; // the model kind the block runs (ModelModeSwitching::selectModelKind)

    bool polarity = false;
    float inTrim = 0.0f, drive = 0.0f, tol = 0.0f, outTrim = 0.0f;
    bool unity = false, lpfOn = false, hpfOn = false, loudnessOn = false, compensateGainOn = false;
    float mix = 1.0f;
    bool dryActive = false; // the dry/wet control lets dry signal through
    bool delta = false;
    bool tubeBypass = false, transBypass = false, clipBypass = false;

    // A stage is engaged when its models are loaded and it is not bypassed; whether it runs in the
    // oversampled chain is decided there (ChainSetUp::Settings::tubeRunning).
    bool tubeEngaged = false, transEngaged = false;
    bool clipPost = false, clipOn = false;
    bool hysteresisBypass = false, lowShelfBypass = false, highShelfBypass = false;
    bool hpfTight = false, clipperPos = false, transPattern = false;
    int mode = 0;
    bool msOn = false, lowPre = false, highPre = false;

    float analogExpansion = 0.0f, hysteresis = 0.0f, hysteresisBloom = 0.0f, hystSubLpf = 0.0f;
    float lowShelfGain = 0.0f, highShelfGain = 0.0f;
    float lpfResonance = 0.0f, hpfResonance = 0.0f;
    int lpfScale = 0;
    float amplitudeLfo = 0.0f;
    AnalogClipper::Settings clipper;

    bool expansionBypass = false;
    bool muteExpansion = false, muteLfo = false, muteHyst = false, muteBloom = false;
    int refLevel = 1;
};

BlockSnapshot readBlockSnapshot (const EngineState& state);

// The switch-relevant settings of a block as one word; a change between blocks is a topology change.
std::uint32_t makeEngineConfig (const BlockSnapshot& snapshot) noexcept;

// The word that means "no configuration recorded" (after a preparation, a reset or a bypass change).
inline constexpr std::uint32_t noEngineConfig = 0xffffffffu;

// Bits whose change means the clipper was switched in or out, or moved behind the output trim.
inline constexpr std::uint32_t clipperPlacementBits = 0x4004u;
