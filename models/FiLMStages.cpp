/*
 * Runs one stage (tube or transformer) of a FiLMHybrid configuration over a block, on the GPU when
 * the route takes it and otherwise on the CPU nets. Either way the result lands in the stage's
 * output buffers, not in channelData. The GPU attempt stages its input first, then the samples are
 * delayed in place if GPU latency is in force, and only then do the CPU nets read them. On the
 * CPU, channel 0 runs on the calling thread and channel 1 on the channel worker, each with its own
 * net and buffers but a shared head.
 */
#include "models/ToneModels.h"

#include <algorithm>

namespace
{
// Arguments of one channel's share of a stage block; the worker's job refers to it through one pointer,
// so handing the job over does not allocate.
template <typename Net, typename Sample>
struct ChannelJob
{
    // The pointers are borrowed: the net, the buffers and the samples must outlive the job and
    // must not be resized while it runs.
    Net* net;
    float* hidden;
    float* pairs;
    float* output;
    const std::vector<float>* headWeights;
    float headBias;
    float inputScale;
    float conditioning;
    const float* conditioningFrames;
    const Sample* samples;
    int frames;
    const ModelKernels* kernels;

    // Must not throw, because the caller still has to wait for the worker after running its own
    // share.
    void run() const noexcept
    {
        net->processChannel (hidden, pairs, output, *headWeights, headBias, inputScale, conditioning, samples, frames,
                             *kernels, conditioningFrames);
    }
};
} // namespace

namespace
{
// The nets and block buffers of one stage of a configuration.
template <typename Set>
struct FiLMStageParts
{
    // Being a reference, it lets the const accessors below hand out buffers and nets that can be
    // written to.
    Set& set;
    bool transformerStage;
    bool transformerB;

    auto& hidden() const noexcept { return transformerStage ? set.transHidden : set.tubeHidden; }
    auto& pairs() const noexcept { return transformerStage ? set.transInput : set.tubeInput; }
    auto& outputs() const noexcept { return transformerStage ? set.transOutput : set.tubeOutput; }

    typename Set::NetType& net (int channel) const noexcept
    {
        // The tube stage ignores transformerB. Channel 1 is net 1 for the tube, net 3 for
        // transformer A and net 5 for transformer B.
        return *set.nets[transformerStage ? Set::transNet (transformerB, channel) : Set::tubeNet (channel)];
    }

    float norm() const noexcept { return transformerStage ? set.transNorm[transformerB ? 1 : 0] : set.tubeNorm; }
    const std::vector<float>& headWeights() const noexcept
    {
        return transformerStage ? set.transHeadWeight[transformerB ? 1 : 0] : set.tubeHeadWeight;
    }
    float headBias() const noexcept { return transformerStage ? set.transHeadBias[transformerB ? 1 : 0] : set.tubeHeadBias; }

    // Every buffer a channel job touches holds the block; not so before preparation or for a block longer
    // than prepared.
    bool holdsBlock (int numChannels, int numSamples) const noexcept
    {
        // With 16 channels and 512 frames, each audio channel needs 8192 skip sums, 1024 input
        // values and 512 outputs, and a net prepared for at least 512 frames.
        const auto frames = (size_t) numSamples;

        for (int k = 0; k < numChannels; ++k)
        {
            const auto ch = (size_t) k;

            if (hidden()[ch].size() < frames * Set::channels || outputs()[ch].size() < frames
                || pairs()[ch].size() < frames * 2 || net (k).maxBlockSize < numSamples)
                return false;
        }

        return true;
    }
};
} // namespace

// Handles at most two channels and leaves further ones untouched. conditioningFrames, when given,
// holds one value for each frame; conditioning is the single value for the block. kind only
// matters for asking the GPU route whether it accepts the block.
template <typename Set, typename Sample>
void ToneModels::processFiLMStage (Set& set, ModelKind kind, bool transformerStage, bool transformerB,
                                   Sample* const* channelData, int numSamples, int numChannels, float inputScale,
                                   float conditioning, const float* conditioningFrames)
{
    if (numSamples <= 0 || numChannels <= 0 || channelData == nullptr)
        return;

    const FiLMStageParts<Set> stage { set, transformerStage, transformerB };
    const int numUsed = std::min (numChannels, 2);
    // The file's norm factor is folded into the input scale once here, so the CPU and GPU paths
    // work from the same number.
    const float scale = inputScale * stage.norm();

    // This return comes before the delay, so a block that does not fit leaves the samples, the
    // alignment rings and the path marker as they were.
    if (! stage.holdsBlock (numUsed, numSamples))
        return;

    auto& outputs = stage.outputs();
    // For a mono block the second pointer repeats the first, so both entries point to a buffer
    // that holds the block.
    float* outputPointers[2] { outputs[0].data(), outputs[numUsed > 1 ? 1 : 0].data() };
    // The order of the tests matters: the route must exist before it is asked, and the block is
    // staged only after the route accepts this kind.
    const bool ranOnGpu = gpuRoute != nullptr && gpuRoute->acceptsBlock (kind)
                       && runFiLMBlockOnGpu (transformerStage, outputPointers, channelData, numSamples, numUsed, scale,
                                             conditioning, conditioningFrames);

    // Must come after the GPU attempt, which has already copied the undelayed samples, and before
    // the CPU nets read them. It runs on both paths: with latency in force a CPU block is computed
    // from delayed samples, so it stays in line with the GPU blocks around it.
    delayStageForGpuLatency (transformerStage, channelData, numSamples, numUsed);

    // Each stage has its own marker: 2 after a block the GPU ran, 1 after a block the CPU nets
    // ran.
    auto& pathMarker = transformerStage ? transFiLMPath : tubeFiLMPath;

    if (ranOnGpu)
    {
        pathMarker.store (2);
        return;
    }

    pathMarker.store (1);

    // The nets keep the block's last value as their setting (a glide ends on it), for the blocks after it.
    for (int k = 0; k < numUsed; ++k)
        stage.net (k).setConditioning (conditioning);

    // Collects everything one channel needs. The two jobs differ only in net, buffers and samples;
    // head, scale and conditioning are the same for both.
    const auto jobFor = [&] (int k)
    {
        const auto ch = (size_t) k;
        return ChannelJob<typename Set::NetType, Sample> { &stage.net (k), stage.hidden()[ch].data(),
                                                           stage.pairs()[ch].data(), outputs[ch].data(),
                                                           &stage.headWeights(), stage.headBias(), scale,
                                                           conditioning, conditioningFrames, channelData[k],
                                                           numSamples, modelKernels };
    };

    const auto first = jobFor (0);

    if (numUsed < 2)
    {
        first.run();
        return;
    }

    const auto second = jobFor (1);
    // The closure carries just the address of second, which lives on this stack frame. The wait
    // below must therefore stay ahead of every return, or the worker would read a job that no
    // longer exists.
    channelWorker.submit ([job = &second] { job->run(); });
    first.run();
    channelWorker.wait();
}

// Copies the block into the staging arrays and hands it to the stage's session. False means the
// caller must run the CPU nets; channelData is only read here, so they still find the samples
// intact.
template <typename Sample>
bool ToneModels::runFiLMBlockOnGpu (bool transformerStage, float* const* outputs, Sample* const* channelData,
                                    int numSamples, int numChannels, float inputScale, float conditioning,
                                    const float* conditioningFrames) noexcept
{
    if (gpuRoute == nullptr || ! gpuRoute->isSessionUsable (transformerStage)
        || gpuStagingInput[0].size() < (size_t) numSamples)
        return false;

    // Every staging array the block uses must hold it.
    for (int k = 0; k < numChannels; ++k)
        if (gpuStagingInput[(size_t) k].size() < (size_t) numSamples
            || gpuStagingConditioning[(size_t) k].size() < (size_t) numSamples)
            return false;

    // Undoes the input scale for the GPU net, whose gains are fixed at 1. A scale of 0.5 turns a
    // sample of 0.25 into 0.5. A zero scale falls back to 1, because dividing by it would fill the
    // block with infinities or NaN.
    const float reciprocal = inputScale != 0.0f ? 1.0f / inputScale : 1.0f;

    for (int k = 0; k < numChannels; ++k)
    {
        auto* input = gpuStagingInput[(size_t) k].data();
        auto* conditioningValues = gpuStagingConditioning[(size_t) k].data();

        for (int t = 0; t < numSamples; ++t)
        {
            input[t] = reciprocal * (float) channelData[k][t];
            // The session takes one conditioning value per frame, so a constant setting is spread
            // over the whole block.
            conditioningValues[t] = conditioningFrames != nullptr ? conditioningFrames[t] : conditioning;
        }
    }

    // As with the outputs, a mono block repeats channel 0 in the second entry.
    const size_t second = numChannels > 1 ? 1 : 0;
    const float* inputs[2] { gpuStagingInput[0].data(), gpuStagingInput[second].data() };
    const float* conditioningPointers[2] { gpuStagingConditioning[0].data(), gpuStagingConditioning[second].data() };
    return gpuRoute->processOnSession (transformerStage, inputs, outputs, conditioningPointers, numChannels, numSamples);
}

// Delays the dry samples of a stage in place, and does nothing unless the route reports its
// latency in force.
template <typename Sample>
void ToneModels::delayStageForGpuLatency (bool transformerStage, Sample* const* channelData, int numSamples,
                                          int numChannels) noexcept
{
    if (gpuRoute == nullptr || ! gpuRoute->isLatencyInForce())
        return;

    // Each stage keeps its own rings, positions and length, so delaying one does not disturb the
    // history of the other.
    if (transformerStage)
        delayForGpuAlignment (transAlignRing, transAlignPos, transAlignLength, channelData, numSamples, numChannels);
    else
        delayForGpuAlignment (tubeAlignRing, tubeAlignPos, tubeAlignLength, channelData, numSamples, numChannels);
}

// A ring delay of length samples, done in place. With length 3 and a ring of zeros, the samples 1,
// 2, 3, 4 become 0, 0, 0, 1, and 2, 3, 4 wait in the ring for the next block. The positions are
// references, so the delay runs on without a gap between blocks.
template <typename Sample>
void ToneModels::delayForGpuAlignment (std::array<std::vector<float>, 2>& rings, std::array<int32_t, 2>& positions,
                                       int32_t length, Sample* const* channelData, int numSamples, int numChannels) noexcept
{
    if (length <= 0)
        return;

    for (int k = 0; k < std::min (numChannels, 2); ++k)
    {
        auto& ring = rings[(size_t) k];
        auto& position = positions[(size_t) k];

        // A ring too short for the delay would be indexed past its end, so that channel passes
        // through undelayed.
        if (ring.size() < (size_t) length)
            continue;

        // A position can lie outside the ring's used part if the length has become shorter since
        // the last block.
        if (position < 0 || position >= length)
            position = 0;

        Sample* samples = channelData[k];

        for (int t = 0; t < numSamples; ++t)
        {
            // The old value must be taken out before the new one overwrites the slot; that slot
            // was written exactly length samples ago. The ring stores floats, so double samples
            // are rounded to float on their way through.
            const float delayed = ring[(size_t) position];
            ring[(size_t) position] = (float) samples[t];
            samples[t] = (Sample) delayed;

            if (++position == length)
                position = 0;
        }
    }
}

// Defines the six stage entry points for one sample type, a tube and a transformer one for each
// configuration. The tube versions pass false for transformerB, which that stage does not look at.
// The three helper templates are instantiated explicitly, so that code outside this file can link
// to them.
#define AMALGORA_FILM_STAGES(Sample)                                                                               \
    void ToneModels::processFiLM16Tube (Sample* const* data, int n, int ch, float s, float x, const float* r)     \
    {                                                                                                              \
        processFiLMStage (film16, ModelKind::hybrid, false, false, data, n, ch, s, x, r);                          \
    }                                                                                                              \
    void ToneModels::processFiLM16Trans (Sample* const* data, int n, int ch, float s, float x, bool b,            \
                                         const float* r)                                                           \
    {                                                                                                              \
        processFiLMStage (film16, ModelKind::hybrid, true, b, data, n, ch, s, x, r);                               \
    }                                                                                                              \
    void ToneModels::processFiLM24Tube (Sample* const* data, int n, int ch, float s, float x, const float* r)     \
    {                                                                                                              \
        processFiLMStage (film24, ModelKind::hybridPlus, false, false, data, n, ch, s, x, r);                      \
    }                                                                                                              \
    void ToneModels::processFiLM24Trans (Sample* const* data, int n, int ch, float s, float x, bool b,            \
                                         const float* r)                                                           \
    {                                                                                                              \
        processFiLMStage (film24, ModelKind::hybridPlus, true, b, data, n, ch, s, x, r);                           \
    }                                                                                                              \
    void ToneModels::processFiLM8Tube (Sample* const* data, int n, int ch, float s, float x, const float* r)      \
    {                                                                                                              \
        processFiLMStage (film8, ModelKind::hybridMinus, false, false, data, n, ch, s, x, r);                      \
    }                                                                                                              \
    void ToneModels::processFiLM8Trans (Sample* const* data, int n, int ch, float s, float x, bool b,             \
                                        const float* r)                                                            \
    {                                                                                                              \
        processFiLMStage (film8, ModelKind::hybridMinus, true, b, data, n, ch, s, x, r);                           \
    }                                                                                                              \
    template bool ToneModels::runFiLMBlockOnGpu<Sample> (bool, float* const*, Sample* const*, int, int, float,     \
                                                         float, const float*) noexcept;                            \
    template void ToneModels::delayStageForGpuLatency<Sample> (bool, Sample* const*, int, int) noexcept;          \
    template void ToneModels::delayForGpuAlignment<Sample> (std::array<std::vector<float>, 2>&,                   \
                                                            std::array<int32_t, 2>&, int32_t, Sample* const*, int, \
                                                            int) noexcept;

AMALGORA_FILM_STAGES (float)
AMALGORA_FILM_STAGES (double)
