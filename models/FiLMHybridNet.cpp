#include "models/FiLMHybridNet.h"

#include <nlohmann/json.hpp>

#include "models/GpuNetDescription.h"

#include <Eigen/Dense>

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

// The activation's clamp and the forward pass are defined without fused multiply-adds (with them Eigen's
// fast tanh clamps at 7.998812 instead of 7.905311). This file must be built for the baseline instruction set.
#if defined(EIGEN_VECTORIZE_FMA)
 #error "The model code is built without fused multiply-adds; see models/CMakeLists.txt"
#endif

namespace
{
using RowMajor = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using ConstBlockMap = Eigen::Map<const RowMajor>;
using Packet = Eigen::internal::Packet4f;

// Eigen's fast tanh (internal::generic_fast_tanh_float, which filmActivation runs) step by step on N packets
// side by side. Every value goes through the same operations in the same order, so the results are the same
// bits; the N long dependency chains overlap instead of waiting on one another.
static_assert (EIGEN_WORLD_VERSION == 3 && EIGEN_MAJOR_VERSION == 4 && EIGEN_MINOR_VERSION == 0,
               "tanhPackets follows Eigen 3.4.0's fast tanh; check it against the new version's");

template <int N>
void tanhPackets (Packet (&values)[N]) noexcept
{
    using namespace Eigen::internal;
    const auto plusClamp = pset1<Packet> (7.90531110763549805f);
    const auto minusClamp = pset1<Packet> (-7.90531110763549805f);
    const auto tiny = pset1<Packet> (0.0004f);
    const auto alpha1 = pset1<Packet> (4.89352455891786e-03f);
    const auto alpha3 = pset1<Packet> (6.37261928875436e-04f);
    const auto alpha5 = pset1<Packet> (1.48572235717979e-05f);
    const auto alpha7 = pset1<Packet> (5.12229709037114e-08f);
    const auto alpha9 = pset1<Packet> (-8.60467152213735e-11f);
    const auto alpha11 = pset1<Packet> (2.00018790482477e-13f);
    const auto alpha13 = pset1<Packet> (-2.76076847742355e-16f);
    const auto beta0 = pset1<Packet> (4.89352518554385e-03f);
    const auto beta2 = pset1<Packet> (2.26843463243900e-03f);
    const auto beta4 = pset1<Packet> (1.18534705686654e-04f);
    const auto beta6 = pset1<Packet> (1.19825839466702e-06f);

    Packet x[N], tinyMask[N], x2[N], p[N], q[N];

    for (int i = 0; i < N; ++i)
    {
        x[i] = pmax (pmin (values[i], plusClamp), minusClamp);
        tinyMask[i] = pcmp_lt (pabs (values[i]), tiny);
        x2[i] = pmul (x[i], x[i]);
    }

    for (int i = 0; i < N; ++i)
    {
        p[i] = pmadd (x2[i], alpha13, alpha11);
        q[i] = pmadd (x2[i], beta6, beta4);
    }

    for (int i = 0; i < N; ++i)
    {
        p[i] = pmadd (x2[i], p[i], alpha9);
        q[i] = pmadd (x2[i], q[i], beta2);
    }

    for (int i = 0; i < N; ++i)
    {
        p[i] = pmadd (x2[i], p[i], alpha7);
        q[i] = pmadd (x2[i], q[i], beta0);
    }

    for (int i = 0; i < N; ++i)
        p[i] = pmadd (x2[i], p[i], alpha5);

    for (int i = 0; i < N; ++i)
        p[i] = pmadd (x2[i], p[i], alpha3);

    for (int i = 0; i < N; ++i)
        p[i] = pmul (x[i], pmadd (x2[i], p[i], alpha1));

    for (int i = 0; i < N; ++i)
        values[i] = pselect (tinyMask[i], x[i], pdiv (p[i], q[i]));
}

// A layer's convolution over a slice, bias, FiLM scale and shift included. The three taps are read straight
// from the layer's input (the slice, or the history for frames before it). Each output value sums the
// products from zero in the order of the packed rows, then adds the bias; a frame takes the same operations
// whether it is computed alone or in a group, so block splits agree bit for bit.
template <int C, int In>
struct ConvKernel
{
    static constexpr int vectors = C / 4;
    static_assert (C % 4 == 0);

    // Frames per group: the group's accumulators and one weight row fit the 16 SSE registers.
    static constexpr int group = C <= 8 ? 4 : 2;

    const float* block;
    const float* past;
    int pastFrames, dilation;
    const float* weights;
    const float* bias;
    const float* scale;
    const float* shift;
    float* filmed;

    const float* frame (int r) const noexcept
    {
        return r >= 0 ? block + r * In : past + (pastFrames + r) * In;
    }

    // Frames t to t + G - 1: each weight row is loaded once for the group.
    template <int G>
    void run (int t) const noexcept
    {
        __m128 acc[G][vectors];

        for (int g = 0; g < G; ++g)
            for (int v = 0; v < vectors; ++v)
                acc[g][v] = _mm_setzero_ps();

        for (int b = 0; b < 3; ++b)
        {
            const float* x[G];

            for (int g = 0; g < G; ++g)
                x[g] = frame (t + g - b * dilation);

            const float* w = weights + b * In * C;

            // Kept rolled: unrolled, the compiler hoists the broadcasts out of it and runs out of registers.
#pragma GCC unroll 1
            for (int k = 0; k < In; ++k, w += C)
            {
                __m128 row[vectors];

                // Eigen aligns the weights to 16 bytes, and a row is a whole number of packets.
                for (int v = 0; v < vectors; ++v)
                    row[v] = _mm_load_ps (w + 4 * v);

                for (int g = 0; g < G; ++g)
                {
                    const auto input = _mm_set1_ps (x[g][k]);

                    for (int v = 0; v < vectors; ++v)
                        acc[g][v] = _mm_add_ps (acc[g][v], _mm_mul_ps (input, row[v]));
                }
            }
        }

        for (int g = 0; g < G; ++g)
        {
            for (int v = 0; v < vectors; ++v)
            {
                const auto biased = _mm_add_ps (acc[g][v], _mm_loadu_ps (bias + 4 * v));
                const auto scaled = _mm_mul_ps (biased, _mm_loadu_ps (scale + 4 * v));
                _mm_storeu_ps (filmed + (t + g) * C + 4 * v, _mm_add_ps (scaled, _mm_loadu_ps (shift + 4 * v)));
            }
        }
    }

    void runFrames (int frames) const noexcept
    {
        int t = 0;

        for (; t + group <= frames; t += group)
            run<group> (t);

        for (; t < frames; ++t)
            run<1> (t);
    }
};

// Packets of the activation pass computed side by side.
constexpr int activationPackets = 3;

// A layer after the first, over count = frames x C values: the activation, its sum into the skip sums and
// the residual sum with the layer's input.
void activateLayer (const float* filmed, const float* input, float* skip, float* output, int count) noexcept
{
    const auto finish = [&] (int i, Packet activation)
    {
        _mm_storeu_ps (skip + i, _mm_add_ps (_mm_loadu_ps (skip + i), activation));
        _mm_storeu_ps (output + i, _mm_add_ps (activation, _mm_loadu_ps (input + i)));
    };

    constexpr int n = activationPackets;
    int i = 0;

    for (; i + 4 * n <= count; i += 4 * n)
    {
        Packet values[n];

        for (int j = 0; j < n; ++j)
            values[j] = _mm_loadu_ps (filmed + i + 4 * j);

        tanhPackets (values);

        for (int j = 0; j < n; ++j)
            finish (i + 4 * j, values[j]);
    }

    for (; i < count; i += 4)
    {
        Packet values[1] { _mm_loadu_ps (filmed + i) };
        tanhPackets (values);
        finish (i, values[0]);
    }
}

// The first layer: the skip sums start from its activations and the residual is the projection of the input
// pair (its two products, then its bias).
template <int C>
void activateFirstLayer (const float* filmed, const float* pairs, const float* projectionWeights,
                         const float* projectionBias, float* skip, float* output, int frames) noexcept
{
    constexpr int vectors = C / 4;

    for (int t = 0; t < frames; ++t)
    {
        Packet values[vectors];

        for (int v = 0; v < vectors; ++v)
            values[v] = _mm_loadu_ps (filmed + t * C + 4 * v);

        tanhPackets (values);

        const auto sample = _mm_set1_ps (pairs[2 * t]);
        const auto conditioning = _mm_set1_ps (pairs[2 * t + 1]);

        for (int v = 0; v < vectors; ++v)
        {
            const auto products = _mm_add_ps (_mm_mul_ps (sample, _mm_loadu_ps (projectionWeights + 4 * v)),
                                              _mm_mul_ps (conditioning, _mm_loadu_ps (projectionWeights + C + 4 * v)));
            const auto projection = _mm_add_ps (products, _mm_loadu_ps (projectionBias + 4 * v));
            _mm_storeu_ps (skip + t * C + 4 * v, _mm_add_ps (_mm_setzero_ps(), values[v]));
            _mm_storeu_ps (output + t * C + 4 * v, _mm_add_ps (values[v], projection));
        }
    }
}
} // namespace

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
        dilation[(size_t) l] = 1 << (l % 10);
        inChannels[(size_t) l] = l == 0 ? 2 : C;
        historyLength[(size_t) l] = 2 * dilation[(size_t) l];
        im2colWidth[(size_t) l] = 3 * inChannels[(size_t) l];
        filmScale[(size_t) l] = Vector::Ones (C);
        filmShift[(size_t) l] = Vector::Zero (C);
    }

    filmWeight = Vector::Zero (filmSize);
    filmBias = Vector::Zero (filmSize);
    film = Vector::Zero (filmSize);
    clearLayerHistories();
}

template <int C, int L>
bool FiLMHybridNet<C, L>::packConvLayer (int layer, const ModelJson::Tensor& weight, const ModelJson::Tensor& bias)
{
    if (layer < 0 || layer >= L)
        return false;

    const auto l = (size_t) layer;
    const auto in = (size_t) inChannels[l];

    if (weight.shape != std::vector<size_t> { (size_t) C, in, 3 } || bias.shape != std::vector<size_t> { (size_t) C })
        return false;

    auto& packed = convWeight[l];
    packed.resize ((Eigen::Index) (3 * in), C);

    for (size_t c = 0; c < (size_t) C; ++c)
    {
        for (size_t k = 0; k < in; ++k)
        {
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

template <int C, int L>
void FiLMHybridNet<C, L>::clearLayerHistories()
{
    for (size_t l = 0; l < (size_t) L; ++l)
        history[l].assign ((size_t) (historyLength[l] * inChannels[l]), 0.0f);
}

template <int C, int L>
void FiLMHybridNet<C, L>::setConditioning (float conditioning) noexcept
{
    // The constructor sized film, filmScale and filmShift, so nothing here allocates.
    if (film.size() != filmBias.size())
        film.resize (filmBias.size());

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

        scale = film.segment (2 * C * l, C);
        shift = film.segment (2 * C * l + C, C);
    }
}

template <int C, int L>
void FiLMHybridNet<C, L>::prepareBuffers (int frames)
{
    maxBlockSize = frames;
    const auto rows = (Eigen::Index) std::clamp (frames, 0, subBlockFrames);

    im2col.resize (rows, 3 * C);
    preActivation.resize (rows, C);

    for (auto& output : layerOutput)
        output.resize (rows, C);

    clearLayerHistories();
}

template <int C, int L>
void FiLMHybridNet<C, L>::forwardLayers (const float* pairs, float* hiddenBuffer, int frames) noexcept
{
    // The kernels read the packed weights without bounds; a net missing some gives zero skip sums.
    if (! hasPackedWeights())
    {
        std::fill (hiddenBuffer, hiddenBuffer + (size_t) std::max (frames, 0) * C, 0.0f);
        return;
    }

    for (int first = 0; first < frames; first += subBlockFrames)
        forwardSlice (pairs + 2 * first, hiddenBuffer + (size_t) first * C, std::min (subBlockFrames, frames - first));
}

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
void FiLMHybridNet<C, L>::forwardSlice (const float* pairs, float* hiddenBuffer, int frames) noexcept
{
    float* filmed = preActivation.data();

    for (size_t l = 0; l < (size_t) L; ++l)
    {
        const int in = inChannels[l];
        const int h = historyLength[l];
        float* past = history[l].data();
        const float* block = l == 0 ? pairs : layerOutput[(l - 1) % 2].data();
        float* output = layerOutput[l % 2].data();

        if (l == 0)
        {
            const ConvKernel<C, 2> kernel { block, past, h, dilation[l], convWeight[l].data(), convBias[l].data(),
                                            filmScale[l].data(), filmShift[l].data(), filmed };
            kernel.runFrames (frames);
            activateFirstLayer<C> (filmed, pairs, resProjWeight.data(), resProjBias.data(), hiddenBuffer, output,
                                   frames);
        }
        else
        {
            const ConvKernel<C, C> kernel { block, past, h, dilation[l], convWeight[l].data(), convBias[l].data(),
                                            filmScale[l].data(), filmShift[l].data(), filmed };
            kernel.runFrames (frames);
            activateLayer (filmed, block, hiddenBuffer, output, frames * C);
        }

        // The last h frames of the layer's input, old history included when the slice is shorter than h.
        const auto frameBytes = sizeof (float) * (size_t) in;

        if (frames >= h)
        {
            std::memcpy (past, block + (frames - h) * in, frameBytes * (size_t) h);
        }
        else
        {
            std::memmove (past, past + frames * in, frameBytes * (size_t) (h - frames));
            std::memcpy (past + (h - frames) * in, block, frameBytes * (size_t) frames);
        }
    }
}

template <int C, int L>
template <typename Sample>
void FiLMHybridNet<C, L>::processChannel (float* hiddenBuffer, float* pairs, float* out,
                                           const std::vector<float>& headWeights, float headBias, float inputScale,
                                           float conditioning, const Sample* samples, int frames) noexcept
{
    const float reciprocal = 1.0f / inputScale;

    for (int t = 0; t < frames; ++t)
    {
        pairs[2 * t] = reciprocal * (float) samples[t];
        pairs[2 * t + 1] = conditioning;
    }

    forwardLayers (pairs, hiddenBuffer, frames);

    Eigen::Map<Eigen::VectorXf> result (out, frames);

    if (headWeights.size() == (size_t) C)
    {
        const ConstBlockMap hiddenRows (hiddenBuffer, frames, C);
        const Eigen::Map<const Eigen::VectorXf> head (headWeights.data(), C);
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

    const auto append = [&weights] (const float* data, Eigen::Index count)
    {
        const auto offset = (int32_t) weights.size();
        weights.insert (weights.end(), data, data + count);
        return offset;
    };

    for (size_t l = 0; l < (size_t) L; ++l)
    {
        description.convWeightOffsets[l] = append (convWeight[l].data(), convWeight[l].size());
        description.convBiasOffsets[l] = append (convBias[l].data(), convBias[l].size());
    }

    description.filmWeightOffset = append (filmWeight.data(), filmWeight.size());
    description.filmBiasOffset = append (filmBias.data(), filmBias.size());
    description.resProjWeightOffset = append (resProjWeight.data(), resProjWeight.size());
    description.resProjBiasOffset = append (resProjBias.data(), resProjBias.size());
}

#define AMALGORA_FILM_NET(C, L)                                                                                    \
    template class FiLMHybridNet<C, L>;                                                                            \
    template void FiLMHybridNet<C, L>::processChannel<float> (float*, float*, float*, const std::vector<float>&,  \
                                                              float, float, float, const float*, int) noexcept;   \
    template void FiLMHybridNet<C, L>::processChannel<double> (float*, float*, float*, const std::vector<float>&, \
                                                               float, float, float, const double*, int) noexcept;

AMALGORA_FILM_NET (16, 10)
AMALGORA_FILM_NET (24, 20)
AMALGORA_FILM_NET (8, 10)
