#pragma once

#include <cstdint>
#include <vector>

// What the GPU backend needs to run one FiLMHybrid net besides its flat float32 weight vector: the sizes,
// the per-layer tables and the index (in floats) of every weight block in that vector. The gains are
// always 1.0: samples reach the GPU already divided by the input scale.
struct GpuNetDescription
{
    int32_t layers = 0;
    int32_t channels = 0;
    int32_t inputs = 0;
    int32_t kernel = 3;
    std::vector<int32_t> dilations;
    std::vector<int32_t> inChannels;
    std::vector<int32_t> convWeightOffsets;
    std::vector<int32_t> convBiasOffsets;
    int32_t filmWeightOffset = 0;
    int32_t filmBiasOffset = 0;
    int32_t resProjWeightOffset = 0;
    int32_t resProjBiasOffset = 0;
    int32_t headWeightOffset = 0;
    int32_t headBiasOffset = 0;
    float normFactor = 1.0f;
    float normFactorInv = 1.0f;
    float outputGain = 1.0f;
};

// Describes a net together with its stage's linear head: the net's blocks, then the head weights and bias.
template <typename Net>
void describeFiLMForGpu (const Net& net, const std::vector<float>& headWeights, float headBias,
                         GpuNetDescription& description, std::vector<float>& weights)
{
    net.describeForGpu (description, weights);
    description.headWeightOffset = (int32_t) weights.size();
    weights.insert (weights.end(), headWeights.begin(), headWeights.end());
    description.headBiasOffset = (int32_t) weights.size();
    weights.push_back (headBias);
    description.normFactor = 1.0f;
    description.normFactorInv = 1.0f;
    description.outputGain = 1.0f;
}
