/*
 * Copies the compute device's availability, name and failure reason into one value.
 */
#include "editor/GpuStatus.h"

#include "gpu/ComputeDevice.h"

GpuStatus queryGpuStatus()
{
    return { isGpuAvailable(), juce::String (getGpuAdapterName()), juce::String (getGpuUnavailableReason()) };
}
