#include "models/ToneModels.h"

#include <new>

namespace
{
template <int H>
void createPair (ToneModels::LstmPair<H>& pair, int channel)
{
    pair[(size_t) channel] = std::make_unique<LstmModel<H>>();
}

template <typename Set>
void createNets (Set& set, int channel)
{
    using Net = typename Set::NetType;
    set.nets[Set::tubeNet (channel)] = std::make_unique<Net>();
    set.nets[Set::transNet (false, channel)] = std::make_unique<Net>();
    set.nets[Set::transNet (true, channel)] = std::make_unique<Net>();
}

template <int H>
void resetPair (ToneModels::LstmPair<H>& pair) noexcept
{
    for (auto& model : pair)
        model->reset();
}

// 512 steps of silence with the stage's conditioning settle the recurrent state before use.
template <int H>
void primePair (ToneModels::LstmPair<H>& pair, float conditioning) noexcept
{
    const float input[2] { 0.0f, conditioning };

    for (auto& model : pair)
    {
        model->reset();

        for (int i = 0; i < 512; ++i)
            model->process (input);
    }
}
} // namespace

ToneModels::ToneModels (ModelWorker& worker) : channelWorker (worker)
{
    for (int channel = 0; channel < 2; ++channel)
    {
        createPair (lstmTube32, channel);
        createPair (lstmTransA32, channel);
        createPair (lstmTransB32, channel);
        createPair (lstmTube64, channel);
        createPair (lstmTransA64, channel);
        createPair (lstmTransB64, channel);
        createPair (lstmTube96, channel);
        createPair (lstmTransA96, channel);
        createPair (lstmTransB96, channel);
        createNets (film16, channel);
        createNets (film24, channel);
        createNets (film8, channel);
    }
}

//==================================================================================================
void ToneModels::prepareModels (int maximumBlockSize, float tubeConditioning, float transConditioning)
{
    resetLoadedLstmModels();
    primeLstm32Models (tubeConditioning, transConditioning);
    primeLstm64And96Models (tubeConditioning, transConditioning);

    // Up to 4x oversampling of the largest host block. An absurd block size must not take the host down:
    // when the buffers cannot be had, they stay empty and the stages skip their blocks.
    constexpr int64_t maximumFrames = 1 << 22;
    const int64_t frames = 4 * (int64_t) std::max (1, maximumBlockSize);

    try
    {
        if (frames > maximumFrames)
            throw std::bad_alloc();

        prepareFiLM16Nets ((int) frames);
        prepareFiLM24Nets ((int) frames);
        prepareFiLM8Nets ((int) frames);
    }
    catch (const std::bad_alloc&)
    {
        releaseFiLMBuffers (film16);
        releaseFiLMBuffers (film24);
        releaseFiLMBuffers (film8);
    }
}

void ToneModels::resetLoadedLstmModels() noexcept
{
    if (lstmTube32Loaded)
        resetPair (lstmTube32);

    if (lstmTube64Loaded)
        resetPair (lstmTube64);

    if (lstmTube96Loaded)
        resetPair (lstmTube96);

    if (lstmTrans32Loaded)
    {
        resetPair (lstmTransA32);
        resetPair (lstmTransB32);
    }

    if (lstmTrans64Loaded)
    {
        resetPair (lstmTransA64);
        resetPair (lstmTransB64);
    }

    if (lstmTrans96Loaded)
    {
        resetPair (lstmTransA96);
        resetPair (lstmTransB96);
    }
}

void ToneModels::primeLstm32Models (float tubeConditioning, float transConditioning) noexcept
{
    if (lstmTube32Loaded)
        primePair (lstmTube32, tubeConditioning);

    if (lstmTrans32Loaded)
    {
        primePair (lstmTransA32, transConditioning);
        primePair (lstmTransB32, transConditioning);
    }
}

void ToneModels::primeLstm64And96Models (float tubeConditioning, float transConditioning) noexcept
{
    if (lstmTube64Loaded)
        primePair (lstmTube64, tubeConditioning);

    if (lstmTube96Loaded)
        primePair (lstmTube96, tubeConditioning);

    if (lstmTrans64Loaded)
    {
        primePair (lstmTransA64, transConditioning);
        primePair (lstmTransB64, transConditioning);
    }

    if (lstmTrans96Loaded)
    {
        primePair (lstmTransA96, transConditioning);
        primePair (lstmTransB96, transConditioning);
    }
}

//==================================================================================================
template <typename Set>
void ToneModels::prepareFiLMNets (Set& set, int frames)
{
    for (auto& net : set.nets)
        net->prepareBuffers (frames);

    const auto f = (size_t) frames;

    for (size_t k = 0; k < 2; ++k)
    {
        set.tubeHidden[k].assign (f * (size_t) Set::channels, 0.0f);
        set.transHidden[k].assign (f * (size_t) Set::channels, 0.0f);
        set.tubeInput[k].assign (f * 2, 0.0f);
        set.transInput[k].assign (f * 2, 0.0f);
        set.tubeOutput[k].assign (f, 0.0f);
        set.transOutput[k].assign (f, 0.0f);
    }
}

template <typename Set>
void ToneModels::releaseFiLMBuffers (Set& set) noexcept
{
    for (auto& net : set.nets)
        net->maxBlockSize = 0;

    for (auto* buffers : { &set.tubeHidden, &set.transHidden, &set.tubeInput, &set.transInput, &set.tubeOutput,
                           &set.transOutput })
    {
        for (auto& buffer : *buffers)
        {
            buffer.clear();
            buffer.shrink_to_fit();
        }
    }
}

template <typename Set>
void ToneModels::resetFiLMNets (Set& set)
{
    for (auto& net : set.nets)
        net->clearLayerHistories();
}

void ToneModels::prepareFiLM16Nets (int frames) { prepareFiLMNets (film16, frames); }
void ToneModels::prepareFiLM24Nets (int frames) { prepareFiLMNets (film24, frames); }
void ToneModels::prepareFiLM8Nets (int frames) { prepareFiLMNets (film8, frames); }

void ToneModels::resetFiLM16Nets() { resetFiLMNets (film16); }
void ToneModels::resetFiLM24Nets() { resetFiLMNets (film24); }
void ToneModels::resetFiLM8Nets() { resetFiLMNets (film8); }

//==================================================================================================
void ToneModels::describeFiLM16ForGpu (const FiLMHybridNet16& net, const std::vector<float>& headWeights, float headBias,
                                       GpuNetDescription& description, std::vector<float>& weights)
{
    describeFiLMForGpu (net, headWeights, headBias, description, weights);
}

void ToneModels::describeFiLM24ForGpu (const FiLMHybridNet24& net, const std::vector<float>& headWeights, float headBias,
                                       GpuNetDescription& description, std::vector<float>& weights)
{
    describeFiLMForGpu (net, headWeights, headBias, description, weights);
}

void ToneModels::describeFiLM8ForGpu (const FiLMHybridNet8& net, const std::vector<float>& headWeights, float headBias,
                                      GpuNetDescription& description, std::vector<float>& weights)
{
    describeFiLMForGpu (net, headWeights, headBias, description, weights);
}
