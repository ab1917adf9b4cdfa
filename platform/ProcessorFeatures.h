#pragma once

#include <cstdint>

// The raw processor-identification registers that decide which instruction-set build of the engine may
// run: CPUID leaf 1 ECX, CPUID leaf 7 sub-leaf 0 EBX and the extended control register XCR0.
struct ProcessorFeatureRegisters
{
    std::uint32_t leaf1Ecx = 0;
    std::uint32_t leaf7Ebx = 0;
    std::uint64_t xcr0 = 0;
};

namespace ProcessorFeatures
{
// Reads the registers of the processor this runs on. XCR0 is read only when CPUID reports OSXSAVE (the
// instruction faults otherwise) and is 0 when it is not read; leaf 7 is 0 when the processor lacks it.
ProcessorFeatureRegisters read() noexcept;
} // namespace ProcessorFeatures
