/*
 * Collects raw CPUID and XCR0 values without judging them. On other architectures, or when leaf 1
 * is missing, every register stays 0, which reads as no features.
 */
#include "platform/ProcessorFeatures.h"

#if defined (__x86_64__) || defined (__i386__)
 #include <cpuid.h>
#endif

namespace ProcessorFeatures
{
ProcessorFeatureRegisters read() noexcept
{
    ProcessorFeatureRegisters registers;

   #if defined (__x86_64__) || defined (__i386__)
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;

    if (__get_cpuid (1, &eax, &ebx, &ecx, &edx) == 0)
        return registers;

    registers.leaf1Ecx = ecx;

    if ((ecx & (1u << 27)) != 0)
    {
        std::uint32_t low = 0, high = 0;
        // XGETBV with ECX 0, spelled as bytes so no AVX-enabling compiler flag is needed here.
        asm volatile (".byte 0x0f, 0x01, 0xd0" : "=a" (low), "=d" (high) : "c" (0));
        registers.xcr0 = ((std::uint64_t) high << 32) | low;
    }

    // A return of 0 means the processor's highest leaf is below 7, and leaf7Ebx then keeps its 0.
    if (__get_cpuid_count (7, 0, &eax, &ebx, &ecx, &edx) != 0)
        registers.leaf7Ebx = ebx;
   #endif

    return registers;
}
} // namespace ProcessorFeatures
