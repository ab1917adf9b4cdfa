#pragma once

#include "models/FiLMHybridNet.h"
#include "models/LstmModel.h"

// The tone models' inner loops, compiled from ModelKernels.cpp once per instruction-set build: baseline
// (SSE2), AVX2 and AVX-512. Each lane of a wider body does the baseline's operations in the baseline's
// order, with no fused multiply-add, so every build gives the same bits; the builds differ in vector width
// only. One table of entry points per build.
struct ModelKernels
{
    const char* name;

    // Whether the slices of the nets that can keep their layer inputs planar do (FiLMHybridNet::planes).
    bool planarFiLM;

    // One LSTM step: input points at (sample, conditioning); returns the output sample.
    float (*lstmStep32) (LstmModel<32>&, const float* input) noexcept;
    float (*lstmStep64) (LstmModel<64>&, const float* input) noexcept;
    float (*lstmStep96) (LstmModel<96>&, const float* input) noexcept;

    // One step of two models that hold the same weights and head (the caller checks), in one pass over
    // them: inputs and outputs per model. Each model's result is that of its own lstmStep.
    void (*lstmStepPair32) (LstmModel<32>&, LstmModel<32>&, const float* inputs[2], float outputs[2]) noexcept;
    void (*lstmStepPair64) (LstmModel<64>&, LstmModel<64>&, const float* inputs[2], float outputs[2]) noexcept;
    void (*lstmStepPair96) (LstmModel<96>&, LstmModel<96>&, const float* inputs[2], float outputs[2]) noexcept;

    // A FiLMHybrid net's layers over one slice of at most subBlockFrames frames (the weights packed):
    // writes frames x C skip sums and carries the layer histories on.
    void (*filmSlice8) (FiLMHybridNet8&, const float* pairs, float* hidden, int frames) noexcept;
    void (*filmSlice16) (FiLMHybridNet16&, const float* pairs, float* hidden, int frames) noexcept;
    void (*filmSlice24) (FiLMHybridNet24&, const float* pairs, float* hidden, int frames) noexcept;

    // The same while the conditioning glides: each frame's FiLM scale and shift come from its own
    // conditioning value (the second of its input pair) instead of the net's setting.
    void (*filmGlideSlice8) (FiLMHybridNet8&, const float* pairs, float* hidden, int frames) noexcept;
    void (*filmGlideSlice16) (FiLMHybridNet16&, const float* pairs, float* hidden, int frames) noexcept;
    void (*filmGlideSlice24) (FiLMHybridNet24&, const float* pairs, float* hidden, int frames) noexcept;

    float step (LstmModel<32>& model, const float* input) const noexcept { return lstmStep32 (model, input); }
    float step (LstmModel<64>& model, const float* input) const noexcept { return lstmStep64 (model, input); }
    float step (LstmModel<96>& model, const float* input) const noexcept { return lstmStep96 (model, input); }

    void stepPair (LstmModel<32>& a, LstmModel<32>& b, const float* in[2], float out[2]) const noexcept { lstmStepPair32 (a, b, in, out); }
    void stepPair (LstmModel<64>& a, LstmModel<64>& b, const float* in[2], float out[2]) const noexcept { lstmStepPair64 (a, b, in, out); }
    void stepPair (LstmModel<96>& a, LstmModel<96>& b, const float* in[2], float out[2]) const noexcept { lstmStepPair96 (a, b, in, out); }

    void forwardSlice (FiLMHybridNet8& net, const float* pairs, float* hidden, int frames, bool gliding) const noexcept { (gliding ? filmGlideSlice8 : filmSlice8) (net, pairs, hidden, frames); }
    void forwardSlice (FiLMHybridNet16& net, const float* pairs, float* hidden, int frames, bool gliding) const noexcept { (gliding ? filmGlideSlice16 : filmSlice16) (net, pairs, hidden, frames); }
    void forwardSlice (FiLMHybridNet24& net, const float* pairs, float* hidden, int frames, bool gliding) const noexcept { (gliding ? filmGlideSlice24 : filmSlice24) (net, pairs, hidden, frames); }
};

namespace ModelKernelBuilds
{
namespace Baseline
{
extern const ModelKernels build;
}

namespace Avx2
{
extern const ModelKernels build;
}

namespace Avx512
{
extern const ModelKernels build;
}
} // namespace ModelKernelBuilds

// The bodies of the build the engine runs: AVX-512, else AVX2, else baseline, from the two process-wide flags.
const ModelKernels& chooseModelKernels (bool useAvx512, bool useAvx2) noexcept;
