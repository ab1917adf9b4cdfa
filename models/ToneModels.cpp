#include "models/ToneModels.h"

#include <array>
#include <cstring>
#include <iterator>
#include <new>
#include <type_traits>

namespace
{
template <int H>
void createModels (LstmNetSet<H>& set, int channel)
{
    for (auto* pair : { &set.tube, &set.transA, &set.transB })
        (*pair)[(size_t) channel] = std::make_unique<LstmModel<H>>();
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
void resetPair (LstmPair<H>& pair) noexcept
{
    for (auto& model : pair)
        model->reset();
}

// 512 steps of silence with the stage's conditioning settle the recurrent state before use.
template <int H>
void runPriming (const ModelKernels& kernels, LstmModel<H>& model, float conditioning) noexcept
{
    const float input[2] { 0.0f, conditioning };
    model.reset();

    for (int i = 0; i < 512; ++i)
        kernels.step (model, input);
}

// Everything reset() and process() write: after priming it depends only on the weights, the head and the
// conditioning. The padding word after extendedInput is never written, so it is not part of the state.
template <int H, typename Source, typename Destination>
void copyRunningState (const Source& source, Destination& destination) noexcept
{
    static_assert (sizeof (source.gates) == sizeof (destination.gates) && sizeof (source.hidden) == sizeof (destination.hidden)
                   && sizeof (source.cell) == sizeof (destination.cell));

    std::memcpy (destination.extendedInput, source.extendedInput, (size_t) LstmModel<H>::numColumns * sizeof (float));
    std::memcpy (destination.gates, source.gates, sizeof (destination.gates));
    std::memcpy (destination.hidden, source.hidden, sizeof (destination.hidden));
    std::memcpy (destination.cell, source.cell, sizeof (destination.cell));
    destination.output = source.output;
}

// A member added to LstmModel must be considered in copyRunningState and weightKeyOf. The weights start on a
// cache line, which makes the model's size a whole number of lines: a step streams them from the second-level
// cache, and a 32-byte offset would spread each pass's columns over one more line apiece (a fifth more
// traffic at H 64 and 96).
constexpr size_t alignedSize (size_t bytes, size_t alignment = 32) noexcept
{
    return (bytes + alignment - 1) / alignment * alignment;
}

template <int H>
constexpr size_t expectedModelSize() noexcept
{
    using Model = LstmModel<H>;
    return alignedSize (alignedSize (sizeof (float) * (size_t) Model::numGates * (size_t) Model::numColumns)
                            + alignedSize (sizeof (float) * (size_t) (Model::numColumns + 1))
                            + alignedSize (sizeof (float) * 9 * (size_t) H)
                            + 3 * alignedSize (sizeof (float) * (size_t) H)
                            + alignedSize (2 * sizeof (float)),
                        64);
}

static_assert (sizeof (LstmModel<32>) == expectedModelSize<32>() && sizeof (LstmModel<64>) == expectedModelSize<64>()
               && sizeof (LstmModel<96>) == expectedModelSize<96>());

uint32_t bitsOf (float value) noexcept
{
    uint32_t bits;
    std::memcpy (&bits, &value, sizeof (bits));
    return bits;
}

// Identifies the packed weights and the head. Every 32-bit word passes a bijective step of one of the
// lanes, so changing any single word always changes the key; that an arbitrary change leaves all lanes
// as they were is vanishingly unlikely. A checksum rather than a load counter, since the weights can be
// written directly.
using WeightKey = std::array<uint64_t, 8>;

void mixIntoKey (uint64_t& lane, float value) noexcept
{
    lane = (lane ^ bitsOf (value)) * 0xff51afd7ed558ccdull;
    lane ^= lane >> 32;
}

template <int H>
WeightKey weightKeyOf (const LstmModel<H>& model) noexcept
{
    constexpr size_t numLanes = std::tuple_size_v<WeightKey>;
    static_assert (LstmModel<H>::numGates * LstmModel<H>::numColumns % numLanes == 0 && H % numLanes == 0);

    WeightKey lanes;

    for (size_t k = 0; k < numLanes; ++k)
        lanes[k] = 0x9e3779b97f4a7c15ull * (k + 1);

    const auto mix = [&lanes] (const float* values, size_t count)
    {
        for (size_t i = 0; i < count; i += numLanes)
            for (size_t k = 0; k < numLanes; ++k)
                mixIntoKey (lanes[k], values[i + k]);
    };

    mix (model.combinedWeights, std::size (model.combinedWeights));
    mix (model.headWeights, std::size (model.headWeights));
    mixIntoKey (lanes[0], model.headBias);
    return lanes;
}

template <int H>
bool haveSameWeights (const LstmModel<H>& a, const LstmModel<H>& b) noexcept
{
    return std::memcmp (a.combinedWeights, b.combinedWeights, sizeof (a.combinedWeights)) == 0
        && std::memcmp (a.headWeights, b.headWeights, sizeof (a.headWeights)) == 0
        && bitsOf (a.headBias) == bitsOf (b.headBias);
}

// Primes both channels of a group. The second channel usually holds the same file as the first, and the
// conditioning rarely changes between primings, so the 512 steps are run only when neither shortcut
// applies; the result is the same to the bit either way.
template <int H, typename Entry>
void primePair (const ModelKernels& kernels, LstmPair<H>& pair, Entry& primed, float conditioning) noexcept
{
    auto& first = *pair[0];
    auto& second = *pair[1];
    const auto key = weightKeyOf (first);
    const auto conditioningBits = bitsOf (conditioning);

    if (primed.valid && primed.conditioningBits == conditioningBits && primed.key == key)
    {
        copyRunningState<H> (primed, first);
    }
    else
    {
        runPriming (kernels, first, conditioning);
        copyRunningState<H> (first, primed);
        primed.conditioningBits = conditioningBits;
        primed.key = key;
        primed.valid = true;
    }

    pair.sameWeights = haveSameWeights (first, second);

    if (pair.sameWeights)
        copyRunningState<H> (first, second);
    else
        runPriming (kernels, second, conditioning);
}
} // namespace

// The state priming left in a group's first model, with the conditioning and the weight key it came from.
struct ToneModels::PrimedStates
{
    template <int H>
    struct Entry
    {
        bool valid = false;
        uint32_t conditioningBits = 0;
        WeightKey key {};
        float extendedInput[LstmModel<H>::numColumns] {};
        float gates[std::extent_v<decltype (LstmModel<H>::gates)>] {};
        float hidden[H] {};
        float cell[H] {};
        float output = 0.0f;
    };

    // Tube, transformer A, transformer B of one size.
    template <int H>
    using Entries = std::array<Entry<H>, 3>;

    Entries<32> lstm32;
    Entries<64> lstm64;
    Entries<96> lstm96;

    Entries<32>& of (const LstmNetSet<32>&) noexcept { return lstm32; }
    Entries<64>& of (const LstmNetSet<64>&) noexcept { return lstm64; }
    Entries<96>& of (const LstmNetSet<96>&) noexcept { return lstm96; }
};

ToneModels::ToneModels (ModelWorker& worker) : channelWorker (worker), primedStates (std::make_unique<PrimedStates>())
{
    for (int channel = 0; channel < 2; ++channel)
    {
        forEachLstmSet ([channel] (auto& set) { createModels (set, channel); });
        createNets (film16, channel);
        createNets (film24, channel);
        createNets (film8, channel);
    }
}

ToneModels::~ToneModels() = default;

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
    forEachLstmSet ([] (auto& set)
    {
        if (set.tubeLoaded)
            resetPair (set.tube);

        if (set.transLoaded)
        {
            resetPair (set.transA);
            resetPair (set.transB);
        }
    });
}

template <int H>
void ToneModels::primeLstmSet (LstmNetSet<H>& set, float tubeConditioning, float transConditioning) noexcept
{
    auto& primed = primedStates->of (set);

    if (set.tubeLoaded)
        primePair (*modelKernels, set.tube, primed[0], tubeConditioning);

    if (set.transLoaded)
    {
        primePair (*modelKernels, set.transA, primed[1], transConditioning);
        primePair (*modelKernels, set.transB, primed[2], transConditioning);
    }
}

void ToneModels::primeLstm32Models (float tubeConditioning, float transConditioning) noexcept
{
    primeLstmSet (lstm32, tubeConditioning, transConditioning);
}

void ToneModels::primeLstm64And96Models (float tubeConditioning, float transConditioning) noexcept
{
    primeLstmSet (lstm64, tubeConditioning, transConditioning);
    primeLstmSet (lstm96, tubeConditioning, transConditioning);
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
