#pragma once

#include "gpu/GpuSessionStats.h"

#include <atomic>
#include <cstdint>

// What the block statistics read from, and tell, one GPU session. The session implements it; the
// processor calls it on the audio thread once per block, so no implementation may block or allocate.
class GpuSessionStatistics
{
public:
    virtual ~GpuSessionStatistics() = default;

    virtual GpuSessionStats getStats() const = 0;
    virtual int getUnderruns() const = 0;
    virtual int getFenceTimeouts() const = 0;
    virtual bool hasFailed() const = 0;
    virtual bool isReady() const = 0;
    virtual int getChunkFrames() const = 0;

    // GPU time spent on this session's work since it was created.
    virtual double getBusySeconds() const = 0;

    // The session sizes its wait for GPU results from these.
    virtual void setBlockTiming (bool nonRealtime, double blockSeconds) = 0;
};

// The sum over both sessions of one block's counters.
struct SessionCounters
{
    int underrunTotal = 0;
    int fenceTimeoutTotal = 0;
    bool deviceLost = false;
    double busySeconds = 0.0;
    int chunkFrames = 0;
};

void accumulateSessionCounters (SessionCounters& counters, const GpuSessionStatistics* session);

// Counters the audio thread adds to and each status line takes and resets, so every line covers the
// time since the one before.
struct BlockStats
{
    std::atomic<int> blockCount { 0 };
    std::atomic<int> encodeOver5 { 0 };
    std::atomic<int> encodeOver10 { 0 };
    std::atomic<int> encodeOver20 { 0 };
    std::atomic<int> encodeOver30 { 0 };
    std::atomic<int> encodeMaxMillionths { 0 };
    std::atomic<double> encodeSeconds { 0.0 };
};

// What the last block was, for the status line. Written by the audio thread and read by the diagnostics
// writer with relaxed atomics: a line may mix two blocks' values, which is fine for a diagnostic.
struct LastBlockInfo
{
    std::atomic<double> sampleRate { 0.0 };
    std::atomic<int> blockSize { 0 };
    std::atomic<int> modelModeIndex { -1 };
    std::atomic<int> oversamplingFactor { 1 };
    std::atomic<int> chunkFrames { 0 };
    std::atomic<int> numChannels { 0 };
    std::atomic<bool> offline { false };
    std::atomic<int> underrunTotal { 0 };
    std::atomic<int> fenceTimeoutTotal { 0 };
    std::atomic<bool> deviceLost { false };
    std::atomic<int> underrunHits { 0 };

    // The tube session's stagingFill, fifoFill, inFlight, outputDebt, and the low 32 bits of its
    // inFlightFence and completedFence.
    std::atomic<int> tubeStats[6] {};
    std::atomic<int> tubeUnderruns { 0 };
    std::atomic<int> transUnderruns { 0 };
    std::atomic<int> transFifoFill { 0 };
    std::atomic<int> transInFlight { 0 };
};
