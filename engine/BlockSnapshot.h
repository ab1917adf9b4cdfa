#pragma once

#include <cstdint>

class EngineState;

// The control values of one engine block, read once from the cached parameter values.
struct BlockSnapshot
{
    bool polarity = false;
    float inTrim = 0.0f, drive = 0.0f, tol = 0.0f, outTrim = 0.0f;
    bool unity = false, lpfOn = false, hpfOn = false, loudnessOn = false;
    float mix = 1.0f;
    bool delta = false;
    bool tubeBypass = false, transBypass = false, clipBypass = false;
    bool tubeActive = false, transActive = false, clipPost = false, clipOn = false;
    bool hysteresisBypass = false, lowShelfBypass = false, highShelfBypass = false;
    bool hpfTight = false, clipperPos = false, transPattern = false;
    int mode = 0;
    bool msOn = false, lowPre = false, highPre = false;
};

BlockSnapshot readBlockSnapshot (const EngineState& state);

// The switch-relevant settings of a block as one word; a change between blocks is a topology change.
std::uint32_t makeEngineConfig (const BlockSnapshot& snapshot) noexcept;

// The word that means "no configuration recorded" (after a preparation, a reset or a bypass change).
inline constexpr std::uint32_t noEngineConfig = 0xffffffffu;

// Bits whose change means the clipper was switched in or out, or moved behind the output trim.
inline constexpr std::uint32_t clipperPlacementBits = 0x4004u;
