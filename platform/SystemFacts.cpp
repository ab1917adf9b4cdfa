/*
 * Fills a SystemFacts from JUCE, CPUID and sysinfo; a failed CPUID or sysinfo query leaves its
 * field empty or 0.
 */
#include "platform/SystemFacts.h"

#include <sys/sysinfo.h>

#if defined(__x86_64__) || defined(__i386__)
 #include <cpuid.h>
#endif

juce::String SystemFacts::readCpuBrand()
{
   #if defined(__x86_64__) || defined(__i386__)
    unsigned int regs[4] {};

    // Leaf 0x80000000 reports the highest extended leaf; the text needs 0x80000002 to 0x80000004.
    if (__get_cpuid (0x80000000u, &regs[0], &regs[1], &regs[2], &regs[3]) == 0 || regs[0] < 0x80000004u)
        return {};

    // Three leaves of 16 bytes make 48 characters, and the extra zero ends a text that fills them
    // all.
    char brand[49] {};

    for (unsigned int leaf = 0; leaf < 3; ++leaf)
    {
        __get_cpuid (0x80000002u + leaf, &regs[0], &regs[1], &regs[2], &regs[3]);
        std::memcpy (brand + leaf * 16, regs, sizeof (regs));
    }

    return juce::String (brand).trim();
   #else
    return {};
   #endif
}

SystemFacts SystemFacts::read()
{
    SystemFacts facts;
    facts.osName = juce::SystemStats::getOperatingSystemName();
    facts.osFamily = "Linux (Desktop)";
    facts.cpuBrand = readCpuBrand();
    facts.logicalCpus = juce::SystemStats::getNumCpus();
    facts.physicalCpus = juce::SystemStats::getNumPhysicalCpus();
    facts.hasAvx2 = juce::SystemStats::hasAVX2();
    facts.hasAvx512f = juce::SystemStats::hasAVX512F();

    struct sysinfo info {};

    // totalram counts units of mem_unit bytes; widening both first keeps the product whole, as in
    // 4194304 * 4096 = 17179869184.
    if (sysinfo (&info) == 0)
        facts.physicalMemoryBytes = (std::uint64_t) info.totalram * (std::uint64_t) info.mem_unit;

    return facts;
}
