#pragma once

#include <cstdint>

// A pipelined GPU session's queue and fence positions, as its statistics snapshot reports them.
struct GpuSessionStats
{
    int stagingFill = 0;  // frames staged for the next chunk
    int fifoFill = 0;     // frames waiting in the output queue
    int inFlight = 0;     // chunks submitted and not yet collected
    int outputDebt = 0;   // frames of zeros served and not yet made up
    std::uint64_t inFlightFence = 0;
    std::uint64_t completedFence = 0;
    int chunkFrames = 0;
};
