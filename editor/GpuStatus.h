#pragma once

#include <juce_core/juce_core.h>

// What the editor shows of the GPU compute device: whether one is usable, its name, and why not.
struct GpuStatus
{
    bool available = false;
    juce::String adapterName;
    juce::String unavailableReason;
};

// Asks the process-wide compute device (creating it on first use).
GpuStatus queryGpuStatus();
