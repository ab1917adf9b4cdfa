#pragma once

#include "models/ModelJson.h"

#include <cstdint>
#include <vector>

// The weights of an LSTM file, unpacked: transposed input rows (one row of 4H values per input), transposed
// recurrent rows (H rows of 4H values) and the summed bias, all in the file's gate order i, f, g, o.
struct LstmTensors
{
    std::vector<std::vector<float>> inputWeights;
    std::vector<std::vector<float>> recurrentWeights;
    std::vector<float> bias;
};

struct LstmHeadTensors
{
    std::vector<std::vector<float>> weights;
    std::vector<float> bias;
};

// result[j][i] = rows[i][j]; the column count is the first row's length.
std::vector<std::vector<float>> transposeRows (const std::vector<std::vector<float>>& rows);

// Reads the five tensors that are present; a value of the wrong type (or not finite) empties all five.
void readLstmTensors (const ModelJson::Json& value, LstmTensors& tensors, LstmHeadTensors& head);

// A one-layer LSTM of hidden size H with a linear head, run one sample at a time. Two inputs: the scaled
// sample and the conditioning value. A plain data object; every array is 32-byte aligned for vector loads.
template <int H>
class alignas (32) LstmModel
{
public:
    static constexpr int hiddenSize = H;
    static constexpr int numGates = 4 * H;
    static constexpr int numColumns = H + 3;

    LstmModel() noexcept;

    // Clears the recurrent state; the weights, the head and the last output stay.
    void reset() noexcept;

    // One step in the baseline build's body (ModelKernels has every build's): input points at (sample,
    // conditioning). Returns the output sample.
    float process (const float* input) noexcept;

    // True when the tensors have the shapes of this model (1 or 2 inputs; a single input leaves the
    // conditioning column zero).
    static bool hasCompatibleShapes (const LstmTensors& tensors, const LstmHeadTensors& head) noexcept;

    // Packs the tensors into this model's layout, reordering the gates to f, i, o, g. The tensors must
    // have passed hasCompatibleShapes.
    void packWeights (const LstmTensors& tensors, const LstmHeadTensors& head) noexcept;

    float getOutput() const noexcept { return output; }

    // The weights are stored in blocks of 16 lanes: block b holds, column by column, the rows of lanes 16 b to
    // 16 b + 15 of the gates f, i, o and g in turn (64 rows a column), so a pass over some lanes of all four
    // gates reads its weights front to back, which streams them from the second-level cache about 1.45 times
    // as fast as a pass that takes each column's rows from four places.
    static constexpr int blockLanes = 16;
    static constexpr int blockRows = 4 * blockLanes;
    static_assert (H % blockLanes == 0);

    // Where the weight of gate row r (gate r / H, lane r % H; gates f, i, o, g) and column j is stored.
    static constexpr int weightIndex (int r, int j) noexcept
    {
        const int gate = r / H, lane = r % H;
        return (lane / blockLanes) * blockRows * numColumns + j * blockRows + gate * blockLanes + lane % blockLanes;
    }

    float& weight (int r, int j) noexcept { return combinedWeights[weightIndex (r, j)]; }
    float weight (int r, int j) const noexcept { return combinedWeights[weightIndex (r, j)]; }

    // 4H x (H + 3) in the blocks above; columns: sample, conditioning, h0 ... h(H-1), bias.
    alignas (64) float combinedWeights[numGates * numColumns];
    // sample, conditioning, hidden state copy, 1.0
    alignas (32) float extendedInput[numColumns + 1];
    // pre-activations (4H), then sigmoid of f, i, o (3H), tanh of g (H), tanh of the cell (H)
    alignas (32) float gates[numGates + 3 * H + H + H];
    alignas (32) float hidden[H];
    alignas (32) float cell[H];
    alignas (32) float headWeights[H];
    float headBias = 0.0f;
    float output = 0.0f;
};

extern template class LstmModel<32>;
extern template class LstmModel<64>;
extern template class LstmModel<96>;
