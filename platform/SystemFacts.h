#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

// Facts about the machine that the diagnostics header reports.
struct SystemFacts
{
    juce::String osName;     // the running system's own description
    juce::String osFamily;   // the desktop family the build targets
    juce::String cpuBrand;   // the processor's brand text, trimmed; empty when the processor has none
    int logicalCpus = 0;
    int physicalCpus = 0;
    bool hasAvx2 = false;
    bool hasAvx512f = false;
    std::uint64_t physicalMemoryBytes = 0;

    static SystemFacts read();

    // The brand text from the processor's extended identification leaves.
    static juce::String readCpuBrand();
};
