#pragma once

#include "platform/ProcessorFeatures.h"

#include <atomic>

// Process-wide flags picking the engine build per block; written by every processor constructor.
extern std::atomic<bool> useAvx512Engine;
extern std::atomic<bool> useAvx2Engine;

// Which instruction-set builds of the engine the processor and the operating system qualify for. The
// decision is a pure function of the identification registers, so every combination can be tested.
struct InstructionSetChoice
{
    bool avx512 = false;
    bool avx2 = false;
};

InstructionSetChoice chooseInstructionSets (const ProcessorFeatureRegisters& registers) noexcept;

// The build a choice runs, as the diagnostics header names it: "AVX512", "AVX2" or "baseline".
const char* simdPathName (InstructionSetChoice choice) noexcept;

// Reads this machine's registers and stores the outcome in useAvx512Engine, then useAvx2Engine.
void runInstructionSetTest() noexcept;
