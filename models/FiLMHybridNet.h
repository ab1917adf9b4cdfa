#pragma once

#include "models/ModelJson.h"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <vector>

struct GpuNetDescription;
struct ModelKernels;

// A causal, dilated 1-D convolution net with kernel 3 whose layers are scaled and shifted per channel
// (FiLM) by one conditioning value, with a residual path and a skip sum of all layers' activations.
// C channels, L layers; layer l has dilation 2^(l mod 10). The linear head lives with the stage (FiLMNetSet).
template <int C, int L>
class FiLMHybridNet
{
public:
    static constexpr int channels = C;
    static constexpr int layers = L;
    static constexpr int filmSize = 2 * L * C;

    // The layers run over at most this many frames at a time: a longer block is worked through in slices,
    // so the work buffers do not grow with the block size. Every frame is computed the same way whichever
    // slice holds it, so the outputs are those of one pass over the whole block.
    static constexpr int subBlockFrames = 256;

    using Matrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    using Vector = Eigen::VectorXf;

    FiLMHybridNet();

    // Layer l's kernel [C][inChannels[l]][3] and bias [C]. Returns false, changing nothing, when the
    // tensors do not have those shapes.
    bool packConvLayer (int layer, const ModelJson::Tensor& weight, const ModelJson::Tensor& bias);

    // The layer-0 residual projection [C][2][k >= 1] (first value of each entry used) and its bias [C].
    bool packResProj (const ModelJson::Tensor& weight, const ModelJson::Tensor& bias);

    // Every layer's history becomes zeros: the frames before the next block count as silence.
    void clearLayerHistories();

    // film = x * filmWeight + filmBias, split into each layer's scale and shift. Does not allocate.
    void setConditioning (float conditioning) noexcept;

    // Accepts blocks of up to frames frames, sizes the work buffers (at most subBlockFrames rows) and clears
    // the histories.
    void prepareBuffers (int frames);

    // Scales the samples by 1 / inputScale into input pairs (sample, conditioning), runs the layers and
    // applies the head: out[t] = headWeights . skip(t) + headBias. frames must not exceed maxBlockSize and
    // every buffer must hold frames frames. Allocation-free. The layers run in the given build's body (every
    // build gives the same bits), or in the baseline's. With conditioningFrames (one value per frame, while
    // the conditioning glides) each frame takes its own value as input and FiLM setting; otherwise every
    // frame takes conditioning and the FiLM setting of the last setConditioning.
    template <typename Sample>
    void processChannel (float* hiddenBuffer, float* pairs, float* out, const std::vector<float>& headWeights,
                         float headBias, float inputScale, float conditioning, const Sample* samples,
                         int frames) noexcept;
    template <typename Sample>
    void processChannel (float* hiddenBuffer, float* pairs, float* out, const std::vector<float>& headWeights,
                         float headBias, float inputScale, float conditioning, const Sample* samples, int frames,
                         const ModelKernels& kernels, const float* conditioningFrames = nullptr) noexcept;

    // Runs the layer stack over frames input pairs, writes frames x C skip sums and carries the histories on.
    // gliding: each frame's FiLM setting follows its pair's conditioning value.
    void forwardLayers (const float* pairs, float* hiddenBuffer, int frames) noexcept;
    void forwardLayers (const float* pairs, float* hiddenBuffer, int frames, const ModelKernels& kernels,
                        bool gliding = false) noexcept;

    // Appends this net's weights to the flat GPU vector (emptied first) and fills the description.
    void describeForGpu (GpuNetDescription& description, std::vector<float>& weights) const;

    int32_t maxBlockSize = 0;
    std::array<int32_t, L> dilation {}, inChannels {}, historyLength {}, im2colWidth {};
    // Layer l: 3 x inChannels rows by C columns; row b * in + k holds the tap at t - b * dilation, input k.
    std::array<Matrix, L> convWeight;
    std::array<Vector, L> convBias;
    Matrix resProjWeight;
    Vector resProjBias;
    // L groups of 2C: the layer's C scale values, then its C shift values.
    Vector filmWeight, filmBias, film;
    std::array<Vector, L> filmScale, filmShift;
    std::array<std::vector<float>, L> history;
    // The AVX-512 build runs the 8- and 24-channel nets with their layer inputs planar (16 frames in a
    // vector, where a frame's channels would fill half a vector or three halves): row k of planes[l],
    // planeStride (l) values long, holds input k's last historyLength[l] values and then room for a slice.
    // historyInPlanes says which of history and planes holds the state; a run in the other layout moves it
    // over first, so builds can take turns on one net.
    static constexpr bool planarCapable = C == 8 || C == 24;
    std::array<std::vector<float>, L> planes;
    std::vector<float> planarWork;
    bool historyInPlanes = false;
    int planeStride (int l) const noexcept { return historyLength[(size_t) l] + subBlockFrames; }
    void moveHistory (bool toPlanes) noexcept;
    // Work buffers of one slice, shared by the layers, which run one after the other: the convolution with
    // bias, FiLM scale and shift before the activation, and the layer outputs: layer l writes
    // layerOutput[l % 2] and reads the other. The layers read their taps in place; im2col (room for the taps
    // side by side, im2colWidth[l] of 3C columns) is sized with the others but not used by the forward pass.
    Matrix im2col, preActivation;
    std::array<Matrix, 2> layerOutput;

private:
    bool hasPackedWeights() const noexcept;
};

using FiLMHybridNet16 = FiLMHybridNet<16, 10>;
using FiLMHybridNet24 = FiLMHybridNet<24, 20>;
using FiLMHybridNet8 = FiLMHybridNet<8, 10>;

extern template class FiLMHybridNet<16, 10>;
extern template class FiLMHybridNet<24, 20>;
extern template class FiLMHybridNet<8, 10>;

// The fast single-precision tanh the nets use (arguments clamped to +-7.905311, tiny ones passed through).
void filmActivation (float* values, int count) noexcept;
