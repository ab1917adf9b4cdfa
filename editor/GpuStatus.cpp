#include "editor/GpuStatus.h"

GpuStatus queryGpuStatus()
{
    // No compute device is built on this platform yet.
    return { false, {}, "no GPU compute device in this build" };
}
