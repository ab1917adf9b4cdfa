/*
 * Checks how raw processor and operating system register values become a choice of baseline, AVX2
 * or AVX-512 code. A table of made-up register values pins the rule on any machine, one missing
 * bit at a time. A second test feeds the real registers through the same function and compares the
 * result with the compiler's own processor detection.
 */
#include <gtest/gtest.h>

#include "engine/InstructionSetSelection.h"

namespace
{
// Register bits the decision reads.
constexpr std::uint32_t fma = 1u << 12, osxsave = 1u << 27, avx = 1u << 28;
constexpr std::uint32_t avx2 = 1u << 5, avx512f = 1u << 16, avx512dq = 1u << 17, avx512bw = 1u << 30,
                        avx512vl = 1u << 31;
constexpr std::uint32_t leaf1All = fma | osxsave | avx;
constexpr std::uint32_t leaf7All = avx2 | avx512f | avx512dq | avx512bw | avx512vl;
// The rows clear bits with 32-bit masks such as ~0x20u, which widen with zero upper halves, so
// this value must stay within the low 32 bits.
constexpr std::uint64_t xcr0All = 0xE7; // x87, SSE, AVX, opmask, ZMM upper halves, ZMM16-31

struct Case
{
    const char* name;
    std::uint32_t leaf1Ecx;
    std::uint32_t leaf7Ebx;
    std::uint64_t xcr0;
    bool avx512, avx2;
    const char* simdPath;
};

// AVX-512 is expected only where AVX2 is too, so losing FMA or AVX2 drops straight to baseline.
// Losing opmask state turns 0xE7 into 0xC7, which still holds the SSE and AVX bits (0x6), so that
// row expects AVX2.
const Case cases[] {
    { "everything", leaf1All, leaf7All, xcr0All, true, true, "AVX512" },
    { "avx2 and fma only", leaf1All, avx2, 0x7, false, true, "AVX2" },
    { "avx2 without fma", osxsave | avx, leaf7All, xcr0All, false, false, "baseline" },
    { "no osxsave", fma | avx, leaf7All, xcr0All, false, false, "baseline" },
    { "no avx bit", fma | osxsave, leaf7All, xcr0All, false, false, "baseline" },
    { "os saves no sse state", leaf1All, leaf7All, xcr0All & ~0x2u, false, false, "baseline" },
    { "os saves no avx state", leaf1All, leaf7All, xcr0All & ~0x4u, false, false, "baseline" },
    { "avx512 without vl", leaf1All, leaf7All & ~avx512vl, xcr0All, false, true, "AVX2" },
    { "avx512 without dq", leaf1All, leaf7All & ~avx512dq, xcr0All, false, true, "AVX2" },
    { "avx512 without bw", leaf1All, leaf7All & ~avx512bw, xcr0All, false, true, "AVX2" },
    { "avx512 without f", leaf1All, leaf7All & ~avx512f, xcr0All, false, true, "AVX2" },
    { "os saves no opmask", leaf1All, leaf7All, xcr0All & ~0x20u, false, true, "AVX2" },
    { "os saves no zmm upper halves", leaf1All, leaf7All, xcr0All & ~0x40u, false, true, "AVX2" },
    { "os saves no zmm16-31", leaf1All, leaf7All, xcr0All & ~0x80u, false, true, "AVX2" },
    { "avx512 without avx2", leaf1All, leaf7All & ~avx2, xcr0All, false, false, "baseline" },
    { "avx512 without fma", osxsave | avx, leaf7All, xcr0All, false, false, "baseline" },
    { "nothing", 0, 0, 0, false, false, "baseline" },
};
} // namespace

TEST (InstructionSetSelection, BuildFollowsProcessorAndOperatingSystem)
{
    for (const auto& c : cases)
    {
        // Expectations don't stop the loop, so the row name tells failures apart.
        SCOPED_TRACE (c.name);
        const auto choice = chooseInstructionSets ({ c.leaf1Ecx, c.leaf7Ebx, c.xcr0 });
        EXPECT_EQ (choice.avx512, c.avx512);
        EXPECT_EQ (choice.avx2, c.avx2);
        EXPECT_STREQ (simdPathName (choice), c.simdPath);
    }
}

TEST (InstructionSetSelection, ThisMachinesRegistersAreConsistent)
{
    const auto registers = ProcessorFeatures::read();
    const auto choice = chooseInstructionSets (registers);

    // Every x86-64 processor reports SSE state saving once the OS enables XSAVE.
    if ((registers.leaf1Ecx & osxsave) != 0)
    {
        EXPECT_NE (registers.xcr0 & 0x2u, 0u);
    }

    __builtin_cpu_init();
    EXPECT_EQ (choice.avx2, __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"));

    // Checked one way only: a processor with both features below may still be refused for lacking
    // DQ or BW.
    if (choice.avx512)
    {
        EXPECT_TRUE (__builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl"));
    }
}
