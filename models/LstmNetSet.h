#pragma once

#include "models/LstmModel.h"
#include "models/ModelKernels.h"

#include <array>
#include <memory>

// The two channels' models of one LSTM file. sameWeights: both hold the same weights and head, checked
// each time they are primed, so that the engine may step them in one pass.
template <int H>
struct LstmPair : std::array<std::unique_ptr<LstmModel<H>>, 2>
{
    bool sameWeights = false;
};

// Everything of one LSTM size, as FiLMNetSet holds a FiLMHybrid configuration: the model pairs of the tube
// and of transformers A and B, the loaded flags (the transformer's only with both A and B loaded), the
// files' norm factors (transformer A, B) and whether a stage's output is a residual.
template <int H>
struct LstmNetSet
{
    static constexpr int hiddenSize = H;

    LstmPair<H> tube, transA, transB;
    bool tubeLoaded = false;
    bool transLoaded = false;
    float tubeNorm = 1.0f;
    std::array<float, 2> transNorm { 1.0f, 1.0f };
    bool tubeResidual = false;
    bool transResidual = false;

    LstmPair<H>& pairFor (bool transformer, bool patternB) noexcept
    {
        return transformer ? (patternB ? transB : transA) : tube;
    }

    float normFor (bool transformer, bool patternB) const noexcept
    {
        return transformer ? transNorm[patternB ? 1 : 0] : tubeNorm;
    }

    bool isLoaded (bool transformer) const noexcept { return transformer ? transLoaded : tubeLoaded; }
    bool isResidual (bool transformer) const noexcept { return transformer ? transResidual : tubeResidual; }
};

// A stage's LSTM step for one block: the pair of models it runs, bound to the step of their size in the
// instruction-set build in use, so that a sample makes no choice of size, file or build. stepsBoth: both
// channels are stepped in one pass (two channels whose models hold the same weights).
class LstmStageStep
{
public:
    LstmStageStep() = default;

    template <int H>
    LstmStageStep (const ModelKernels& build, LstmPair<H>& pair, bool bothInOnePass) noexcept
        : single (&stepOne<H>),
          both (bothInOnePass ? &stepTwo<H> : nullptr),
          kernels (&build),
          models { pair[0].get(), pair[1].get() }
    {
    }

    bool isSet() const noexcept { return single != nullptr; }
    bool stepsBoth() const noexcept { return both != nullptr; }

    // One step of the channel's model: input = (scaled sample, conditioning).
    float step (int channel, const float* input) const noexcept
    {
        return single (*kernels, models[(size_t) channel], input);
    }

    // One step of both channels' models in one pass (only when stepsBoth()); each output is that of the
    // channel's own step.
    void stepBoth (const float** inputs, float* outputs) const noexcept { both (*kernels, models, inputs, outputs); }

private:
    using Models = std::array<void*, 2>;

    template <int H>
    static float stepOne (const ModelKernels& build, void* model, const float* input) noexcept
    {
        return build.step (*static_cast<LstmModel<H>*> (model), input);
    }

    template <int H>
    static void stepTwo (const ModelKernels& build, const Models& pair, const float** inputs, float* outputs) noexcept
    {
        build.stepPair (*static_cast<LstmModel<H>*> (pair[0]), *static_cast<LstmModel<H>*> (pair[1]), inputs, outputs);
    }

    float (*single) (const ModelKernels&, void*, const float*) noexcept = nullptr;
    void (*both) (const ModelKernels&, const Models&, const float**, float*) noexcept = nullptr;
    const ModelKernels* kernels = nullptr;
    Models models {};
};
