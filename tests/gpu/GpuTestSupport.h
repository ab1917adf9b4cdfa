#pragma once

#include "gpu/GpuSession.h"
#include "models/FiLMHybridNet.h"

#include <memory>
#include <string>
#include <vector>

// One built-in FiLMHybrid net (a stage file of one family) with what the GPU and the CPU need to run it.
struct FamilyNet
{
    std::string name;
    int channels = 0;
    GpuNetDescription description;
    std::vector<float> weights;

    // The CPU forward pass of a fresh net (cleared histories) over a whole signal, channel by channel,
    // input scale 1.
    std::vector<std::vector<float>> (*runOnCpu) (const std::vector<std::vector<float>>& signals, float conditioning) = nullptr;
};

// The tube nets of the three families: "Hybrid" (16 channels), "Hybrid+" (24) and "Hybrid-" (8).
const std::vector<FamilyNet>& familyNets();

// A test signal of one channel, up to about +-1.6 so the activations reach their saturated range.
std::vector<float> testSignal (int frames, float phase);

// A session of the net, uploaded and prepared for blocks of maxFrames frames; null when that fails.
std::unique_ptr<GpuSession> makeSession (ComputeDevice& device, const FamilyNet& net, int maxFrames);

// Runs the signals through the session in blocks of the given sizes (repeated until the signal ends) and
// returns what the GPU produced; a declined block fails the test.
std::vector<std::vector<float>> runOnGpu (GpuSession& session, const std::vector<std::vector<float>>& signals,
                                          const std::vector<int>& blockSizes, float conditioning);

// The largest |gpu - cpu| over every channel and frame.
float largestDifference (const std::vector<std::vector<float>>& gpu, const std::vector<std::vector<float>>& cpu);
