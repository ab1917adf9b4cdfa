#pragma once

#include <cstdint>

// Saves the floating-point control word and clears flush-to-zero and denormals-are-zero, so denormal
// values are computed exactly whatever the host set; the saved word is restored on every exit.
// Out of line on purpose: every instruction-set build of the engine shares this one baseline copy.
class DenormalModeScope
{
public:
    DenormalModeScope() noexcept;
    ~DenormalModeScope() noexcept;

    // The control word's flush-to-zero (bit 15) and denormals-are-zero (bit 6) bits.
    static constexpr std::uint32_t flushBits = 0x8040u;

    static std::uint32_t readControlWord() noexcept;
    static void writeControlWord (std::uint32_t word) noexcept;

private:
    std::uint32_t savedWord;

    DenormalModeScope (const DenormalModeScope&) = delete;
    DenormalModeScope& operator= (const DenormalModeScope&) = delete;
};

// The opposite for the base-rate block: sets flush-to-zero and denormals-are-zero for its duration, so
// denormal values are flushed there; restores the saved word on every exit.
class FlushDenormalsScope
{
public:
    FlushDenormalsScope() noexcept;
    ~FlushDenormalsScope() noexcept;

private:
    std::uint32_t savedWord;

    FlushDenormalsScope (const FlushDenormalsScope&) = delete;
    FlushDenormalsScope& operator= (const FlushDenormalsScope&) = delete;
};
