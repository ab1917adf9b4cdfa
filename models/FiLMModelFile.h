#pragma once

#include "models/FiLMHybridNet.h"

#include <optional>

// Every tensor of one FiLMHybrid file, read and checked against a compiled configuration before anything
// is packed, so a malformed file leaves its nets as they were.
struct FiLMFileTensors
{
    std::vector<ModelJson::Tensor> convWeight, convBias;
    ModelJson::Tensor resProjWeight, resProjBias;
    std::vector<float> filmWeight, filmBias;
    std::vector<float> headWeight;
    float headBias = 0.0f;
};

// Reads a FiLMHybrid file for a net of C channels and L layers. Returns nothing when its "num_layers"
// differs from L; throws ModelJson::FileError (or the JSON library's error) for anything else that does
// not fit: a missing member, a wrong type or shape, a value that is not finite, or an empty head, whose
// message is the tag followed by " dense weight/bias is empty".
template <int C, int L>
std::optional<FiLMFileTensors> readFiLMFile (const ModelJson::Json& value, const char* tag);

// Packs checked tensors into a net.
template <int C, int L>
void packFiLMNet (const FiLMFileTensors& tensors, FiLMHybridNet<C, L>& net);

// Reads and packs one file into one net and the stage's head; false when the layer count differs.
template <int C, int L>
bool loadFiLMNet (const ModelJson::Json& value, FiLMHybridNet<C, L>& net, std::vector<float>& headWeight,
                  float& headBias, const char* tag);

inline bool loadFiLMNet16 (const ModelJson::Json& value, FiLMHybridNet16& net, std::vector<float>& headWeight,
                           float& headBias, const char* tag)
{
    return loadFiLMNet (value, net, headWeight, headBias, tag);
}

inline bool loadFiLMNet24 (const ModelJson::Json& value, FiLMHybridNet24& net, std::vector<float>& headWeight,
                           float& headBias, const char* tag)
{
    return loadFiLMNet (value, net, headWeight, headBias, tag);
}

inline bool loadFiLMNet8 (const ModelJson::Json& value, FiLMHybridNet8& net, std::vector<float>& headWeight,
                          float& headBias, const char* tag)
{
    return loadFiLMNet (value, net, headWeight, headBias, tag);
}
