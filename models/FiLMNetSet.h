#pragma once

#include "models/FiLMHybridNet.h"

#include <array>
#include <memory>
#include <vector>

// Everything of one FiLMHybrid configuration: six nets (tube channel 0 and 1, transformer A channel 0 and
// 1, transformer B channel 0 and 1), the stages' linear heads (shared by both channels), the per-channel
// block buffers, the loaded flags and the files' norm factors.
template <typename Net>
struct FiLMNetSet
{
    using NetType = Net;
    static constexpr int channels = Net::channels;

    static constexpr size_t tubeNet (int channel) noexcept { return (size_t) channel; }
    static constexpr size_t transNet (bool transformerB, int channel) noexcept
    {
        return (size_t) ((transformerB ? 4 : 2) + channel);
    }

    std::array<std::unique_ptr<Net>, 6> nets;
    std::vector<float> tubeHeadWeight;
    float tubeHeadBias = 0.0f;
    std::array<std::vector<float>, 2> transHeadWeight;
    std::array<float, 2> transHeadBias { 0.0f, 0.0f };
    // Per channel: frames x C skip sums, frames x 2 input pairs, frames head outputs.
    std::array<std::vector<float>, 2> tubeHidden, transHidden;
    std::array<std::vector<float>, 2> tubeInput, transInput;
    std::array<std::vector<float>, 2> tubeOutput, transOutput;
    bool tubeLoaded = false;
    bool transLoaded = false;
    float tubeNorm = 1.0f;
    std::array<float, 2> transNorm { 1.0f, 1.0f };
};
