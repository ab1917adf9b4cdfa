/*
 * Packs a convolution net's weights, keeps its streaming state and turns blocks of samples into
 * output samples. Weights are packed first, then setConditioning derives each layer's scale and
 * shift, and prepareBuffers sizes the work buffers before audio runs. For each block,
 * processChannel builds input pairs, forwardLayers hands them in slices to a kernel build, and the
 * head reduces each frame's skip sums to one value. The past frames carried between blocks live in
 * history or in planes, depending on the kernel build that ran last. describeForGpu exports the
 * same packed weights as one flat vector.
 */
#include "models/FiLMHybridNet.h"

#include <nlohmann/json.hpp>

#include "models/GpuNetDescription.h"
#include "models/ModelKernels.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cstring>

// The activation's clamp and the head are defined without fused multiply-adds (with them Eigen's fast tanh
// clamps at 7.998812 instead of 7.905311). This file must be built for the baseline instruction set.
#if defined(EIGEN_VECTORIZE_FMA)
 #error "The model code is built without fused multiply-adds; see models/CMakeLists.txt"
#endif

namespace
{
using RowMajor = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using ConstBlockMap = Eigen::Map<const RowMajor>;
} // namespace

// Works in place: the map wraps the caller's memory, and tanh is applied value by value, so
// reading and writing the same array is fine.
void filmActivation (float* values, int count) noexcept
{
    Eigen::Map<Eigen::ArrayXf> array (values, count);
    array = array.tanh();
}

template <int C, int L>
FiLMHybridNet<C, L>::FiLMHybridNet()
{
    for (int l = 0; l < L; ++l)
    {
        // Layers 0 to 9 get dilations 1 to 512; in a 20-layer net layer 10 starts again at 1.
        dilation[(size_t) l] = 1 << (l % 10);
        // The first layer reads the pair (sample, conditioning), the later ones the C outputs of
        // the layer before.
        inChannels[(size_t) l] = l == 0 ? 2 : C;
        // The oldest tap of frame t lies at t - 2 * dilation, so dilation 512 needs 1024 past
        // frames.
        historyLength[(size_t) l] = 2 * dilation[(size_t) l];
        im2colWidth[(size_t) l] = 3 * inChannels[(size_t) l];
        // Scale 1 and shift 0 leave the convolution's result as it is until setConditioning
        // replaces them.
        filmScale[(size_t) l] = Vector::Ones (C);
        filmShift[(size_t) l] = Vector::Zero (C);
    }

    filmWeight = Vector::Zero (filmSize);
    filmBias = Vector::Zero (filmSize);
    film = Vector::Zero (filmSize);
    // Has to follow the loop, since the buffer sizes come from historyLength and inChannels.
    clearLayerHistories();
}

template <int C, int L>
bool FiLMHybridNet<C, L>::packConvLayer (int layer, const ModelJson::Tensor& weight, const ModelJson::Tensor& bias)
{
    if (layer < 0 || layer >= L)
        return false;

    const auto l = (size_t) layer;
    const auto in = (size_t) inChannels[l];

    // Checked before anything is written, so a rejected tensor leaves the earlier weights in
    // place. The copy below relies on values holding as many floats as the shape implies.
    if (weight.shape != std::vector<size_t> { (size_t) C, in, 3 } || bias.shape != std::vector<size_t> { (size_t) C })
        return false;

    auto& packed = convWeight[l];
    packed.resize ((Eigen::Index) (3 * in), C);

    for (size_t c = 0; c < (size_t) C; ++c)
    {
        for (size_t k = 0; k < in; ++k)
        {
            // The source stores a kernel's taps oldest first, the packed matrix newest first. With
            // in = 16, c = 2 and k = 5 the taps start at (2 * 16 + 5) * 3 = 111: value 113 goes to
            // row 5, 112 to row 21 and 111 to row 37, all in column 2.
            const float* taps = weight.values.data() + (c * in + k) * 3;
            packed ((Eigen::Index) k, (Eigen::Index) c) = taps[2];
            packed ((Eigen::Index) (in + k), (Eigen::Index) c) = taps[1];
            packed ((Eigen::Index) (2 * in + k), (Eigen::Index) c) = taps[0];
        }
    }

    convBias[l] = Eigen::Map<const Vector> (bias.values.data(), C);
    return true;
}

template <int C, int L>
bool FiLMHybridNet<C, L>::packResProj (const ModelJson::Tensor& weight, const ModelJson::Tensor& bias)
{
    if (weight.shape.size() != 3 || weight.dim (0) != (size_t) C || weight.dim (1) != 2 || weight.dim (2) < 1
        || bias.shape != std::vector<size_t> { (size_t) C })
        return false;

    // The third dimension serves only as a stride. For c = 3 the values come from indices 6 and 7
    // with one tap, or 18 and 21 with three.
    const auto taps = weight.dim (2);
    resProjWeight.resize (2, C);

    for (size_t c = 0; c < (size_t) C; ++c)
    {
        resProjWeight (0, (Eigen::Index) c) = weight.values[(c * 2 + 0) * taps];
        resProjWeight (1, (Eigen::Index) c) = weight.values[(c * 2 + 1) * taps];
    }

    resProjBias = Eigen::Map<const Vector> (bias.values.data(), C);
    return true;
}

// Zeroes both layouts, so historyInPlanes can stay as it is: silence reads the same from either.
// The constructor's call sets the sizes; later calls keep them.
template <int C, int L>
void FiLMHybridNet<C, L>::clearLayerHistories()
{
    for (size_t l = 0; l < (size_t) L; ++l)
        history[l].assign ((size_t) (historyLength[l] * inChannels[l]), 0.0f);

    if constexpr (planarCapable)
    {
        // Layer 9 of the 8-channel net, for example, gets (1024 + 256) * 8 = 10240 floats.
        for (size_t l = 0; l < (size_t) L; ++l)
            planes[l].assign ((size_t) (planeStride ((int) l) * inChannels[l]), 0.0f);

        // Filmed values and skip sums of one slice, C rows each.
        planarWork.assign ((size_t) (2 * C * subBlockFrames), 0.0f);
    }
}

template <int C, int L>
void FiLMHybridNet<C, L>::moveHistory (bool toPlanes) noexcept
{
    // Does nothing when the state is already in the wanted layout, so repeated runs of one build
    // pay no copying.
    if (! planarCapable || toPlanes == historyInPlanes)
        return;

    for (size_t l = 0; l < (size_t) L; ++l)
    {
        // history stores whole frames one after another, in values each, while planes stores one
        // row per input. Only the h past values move; the slice room behind them holds no state.
        const int in = inChannels[l], h = historyLength[l], stride = planeStride ((int) l);

        for (int k = 0; k < in; ++k)
        {
            float* row = planes[l].data() + (size_t) (k * stride);
            float* column = history[l].data() + k;

            for (int j = 0; j < h; ++j)
            {
                if (toPlanes)
                    row[j] = column[j * in];
                else
                    column[j * in] = row[j];
            }
        }
    }

    // Set once all layers have moved, since the flag speaks for the whole net.
    historyInPlanes = toPlanes;
}

template <int C, int L>
void FiLMHybridNet<C, L>::setConditioning (float conditioning) noexcept
{
    // The constructor sized film, filmScale and filmShift, so nothing here allocates.
    if (film.size() != filmBias.size())
        film.resize (filmBias.size());

    // filmWeight has to be as long as filmBias, and both filmSize long, or the segments below
    // would run past the end.
    for (Eigen::Index i = 0; i < filmBias.size(); ++i)
        film[i] = conditioning * filmWeight[i] + filmBias[i];

    for (int l = 0; l < L; ++l)
    {
        auto& scale = filmScale[(size_t) l];
        auto& shift = filmShift[(size_t) l];

        if (scale.size() != C)
            scale.resize (C);

        if (shift.size() != C)
            shift.resize (C);

        // With C = 16, layer 3 takes its scale from film[96..111] and its shift from
        // film[112..127].
        scale = film.segment (2 * C * l, C);
        shift = film.segment (2 * C * l + C, C);
    }
}

template <int C, int L>
void FiLMHybridNet<C, L>::prepareBuffers (int frames)
{
    // Only recorded here; forwardLayers does not check it, so callers have to respect the limit
    // themselves.
    maxBlockSize = frames;
    // A block size of 64 gives 64 rows, 1024 gives 256, and a negative one gives none.
    const auto rows = (Eigen::Index) std::clamp (frames, 0, subBlockFrames);

    im2col.resize (rows, 3 * C);
    preActivation.resize (rows, C);

    for (auto& output : layerOutput)
        output.resize (rows, C);

    // Preparing drops the past, so a call in the middle of a stream would break the signal's
    // continuity.
    clearLayerHistories();
}

template <int C, int L>
void FiLMHybridNet<C, L>::forwardLayers (const float* pairs, float* hiddenBuffer, int frames) noexcept
{
    forwardLayers (pairs, hiddenBuffer, frames, ModelKernelBuilds::Baseline::build);
}

template <int C, int L>
void FiLMHybridNet<C, L>::forwardLayers (const float* pairs, float* hiddenBuffer, int frames,
                                         const ModelKernels& kernels, bool gliding) noexcept
{
    // The kernels read the packed weights without bounds; a net missing some gives zero skip sums.
    if (! hasPackedWeights())
    {
        std::fill (hiddenBuffer, hiddenBuffer + (size_t) std::max (frames, 0) * C, 0.0f);
        return;
    }

    // Has to come before the first slice, because the kernel reads and updates the past frames in
    // its own layout.
    moveHistory (planarCapable && kernels.planarFiLM);

    // 600 frames run as slices of 256, 256 and 88. The slices must go in order, as each one
    // continues from the histories the previous one left. A pair is two floats, so the second
    // slice starts at pairs + 512.
    for (int first = 0; first < frames; first += subBlockFrames)
        kernels.forwardSlice (*this, pairs + 2 * first, hiddenBuffer + (size_t) first * C,
                              std::min (subBlockFrames, frames - first), gliding);
}

// Compares sizes only, cheap enough to run on every forwardLayers call. One layer that was never
// packed is enough to fail the whole net.
template <int C, int L>
bool FiLMHybridNet<C, L>::hasPackedWeights() const noexcept
{
    for (size_t l = 0; l < (size_t) L; ++l)
        if (convWeight[l].rows() != 3 * inChannels[l] || convWeight[l].cols() != C || convBias[l].size() != C
            || filmScale[l].size() != C || filmShift[l].size() != C)
            return false;

    return resProjWeight.rows() == 2 && resProjWeight.cols() == C && resProjBias.size() == C;
}

template <int C, int L>
template <typename Sample>
void FiLMHybridNet<C, L>::processChannel (float* hiddenBuffer, float* pairs, float* out,
                                           const std::vector<float>& headWeights, float headBias, float inputScale,
                                           float conditioning, const Sample* samples, int frames) noexcept
{
    processChannel (hiddenBuffer, pairs, out, headWeights, headBias, inputScale, conditioning, samples, frames,
                    ModelKernelBuilds::Baseline::build);
}

template <int C, int L>
template <typename Sample>
void FiLMHybridNet<C, L>::processChannel (float* hiddenBuffer, float* pairs, float* out,
                                           const std::vector<float>& headWeights, float headBias, float inputScale,
                                           float conditioning, const Sample* samples, int frames,
                                           const ModelKernels& kernels, const float* conditioningFrames) noexcept
{
    // inputScale must not be zero. With a scale of 4, a sample of 2.0 enters the net as 0.5.
    const float reciprocal = 1.0f / inputScale;

    for (int t = 0; t < frames; ++t)
    {
        pairs[2 * t] = reciprocal * (float) samples[t];
        pairs[2 * t + 1] = conditioning;
    }

    // Overwrites only the second half of each pair. The same pointer being set also tells the
    // kernels to glide, so input and FiLM setting follow the same values.
    if (conditioningFrames != nullptr)
        for (int t = 0; t < frames; ++t)
            pairs[2 * t + 1] = conditioningFrames[t];

    forwardLayers (pairs, hiddenBuffer, frames, kernels, conditioningFrames != nullptr);

    Eigen::Map<Eigen::VectorXf> result (out, frames);

    // With a head of any other size the output is the constant headBias.
    if (headWeights.size() == (size_t) C)
    {
        const ConstBlockMap hiddenRows (hiddenBuffer, frames, C);
        const Eigen::Map<const Eigen::VectorXf> head (headWeights.data(), C);
        // lazyProduct with noalias evaluates each frame's dot product directly into out, with no
        // temporary, which keeps this path free of allocation.
        result.noalias() = hiddenRows.lazyProduct (head);
    }
    else
    {
        result.setZero();
    }

    result.array() += headBias;
}

template <int C, int L>
void FiLMHybridNet<C, L>::describeForGpu (GpuNetDescription& description, std::vector<float>& weights) const
{
    description = GpuNetDescription {};
    description.layers = L;
    description.channels = C;
    description.inputs = 2;
    description.kernel = 3;
    description.dilations.assign (dilation.begin(), dilation.end());
    description.inChannels.assign (inChannels.begin(), inChannels.end());
    description.convWeightOffsets.assign ((size_t) L, 0);
    description.convBiasOffsets.assign ((size_t) L, 0);

    weights.clear();

    // Offsets count floats, not bytes, and are taken before the insertion. For C = 16, layer 0 has
    // 6 * 16 = 96 weights at offset 0, its bias is at 96, and layer 1 starts at 112.
    const auto append = [&weights] (const float* data, Eigen::Index count)
    {
        const auto offset = (int32_t) weights.size();
        weights.insert (weights.end(), data, data + count);
        return offset;
    };

    for (size_t l = 0; l < (size_t) L; ++l)
    {
        // Copied as packed, so a reader of the vector finds the newest tap's rows first and C
        // output channels side by side in each row.
        description.convWeightOffsets[l] = append (convWeight[l].data(), convWeight[l].size());
        description.convBiasOffsets[l] = append (convBias[l].data(), convBias[l].size());
    }

    // The FiLM weights go out unevaluated: the current conditioning is not part of the export, so
    // the user of the vector has to apply its own.
    description.filmWeightOffset = append (filmWeight.data(), filmWeight.size());
    description.filmBiasOffset = append (filmBias.data(), filmBias.size());
    description.resProjWeightOffset = append (resProjWeight.data(), resProjWeight.size());
    description.resProjBiasOffset = append (resProjBias.data(), resProjBias.size());
}

// Instantiating the class does not instantiate its member templates, so each processChannel
// overload is named for float and for double as well.
#define AMALGORA_FILM_NET(C, L)                                                                                    \
    template class FiLMHybridNet<C, L>;                                                                            \
    template void FiLMHybridNet<C, L>::processChannel<float> (float*, float*, float*, const std::vector<float>&,  \
                                                              float, float, float, const float*, int) noexcept;   \
    template void FiLMHybridNet<C, L>::processChannel<double> (float*, float*, float*, const std::vector<float>&, \
                                                               float, float, float, const double*, int) noexcept; \
    template void FiLMHybridNet<C, L>::processChannel<float> (float*, float*, float*, const std::vector<float>&,  \
                                                              float, float, float, const float*, int,              \
                                                              const ModelKernels&, const float*) noexcept;        \
    template void FiLMHybridNet<C, L>::processChannel<double> (float*, float*, float*, const std::vector<float>&, \
                                                               float, float, float, const double*, int,           \
                                                               const ModelKernels&, const float*) noexcept;

// These sizes mirror the extern template lines in the header; a further size needs an entry in
// both places, or its users fail to link.
AMALGORA_FILM_NET (16, 10)
AMALGORA_FILM_NET (24, 20)
AMALGORA_FILM_NET (8, 10)
