#include "engine/InstructionSetSelection.h"

std::atomic<bool> useAvx512Engine { false };
std::atomic<bool> useAvx2Engine { false };

namespace
{
constexpr bool bit (std::uint64_t value, int index) noexcept
{
    return ((value >> index) & 1u) != 0;
}
} // namespace

InstructionSetChoice chooseInstructionSets (const ProcessorFeatureRegisters& r) noexcept
{
    InstructionSetChoice choice;

    // OSXSAVE and AVX: without them XCR0 cannot be trusted (or read) and no wide build may run.
    if (! bit (r.leaf1Ecx, 27) || ! bit (r.leaf1Ecx, 28))
        return choice;

    // The operating system must save the SSE and AVX register state.
    if ((r.xcr0 & 0x6u) != 0x6u)
        return choice;

    const bool fma = bit (r.leaf1Ecx, 12);
    const bool avx2 = bit (r.leaf7Ebx, 5);
    const bool avx512f = bit (r.leaf7Ebx, 16);
    const bool avx512dq = bit (r.leaf7Ebx, 17);
    const bool avx512bw = bit (r.leaf7Ebx, 30);
    const bool avx512vl = bit (r.leaf7Ebx, 31);

    // Both wide builds contain fused multiply-adds.
    choice.avx2 = avx2 && fma;
    // Opmask registers and both halves of the ZMM file must be saved as well.
    choice.avx512 = choice.avx2 && avx512f && avx512dq && avx512bw && avx512vl && (r.xcr0 & 0xE6u) == 0xE6u;
    return choice;
}

const char* simdPathName (InstructionSetChoice choice) noexcept
{
    if (choice.avx512)
        return "AVX512";

    return choice.avx2 ? "AVX2" : "baseline";
}

void runInstructionSetTest() noexcept
{
    const auto choice = chooseInstructionSets (ProcessorFeatures::read());
    useAvx512Engine.store (choice.avx512);
    useAvx2Engine.store (choice.avx2);
}
