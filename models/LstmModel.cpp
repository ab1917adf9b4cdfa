/*
 * Holds an LSTM's weights in one combined matrix and reads them from PyTorch-style tensors.
 * readLstmTensors turns the file's matrices so that each inner vector is one column,
 * hasCompatibleShapes checks their sizes, and packWeights lays the columns side by side: two
 * inputs, H recurrent values, then the bias. Packing does no checking of its own, so the shape
 * check must come first.
 */
#include "models/LstmModel.h"

#include "models/ModelKernels.h"

#include <nlohmann/json.hpp>

#include <algorithm>

template <int H>
LstmModel<H>::LstmModel() noexcept
{
    std::fill (std::begin (combinedWeights), std::end (combinedWeights), 0.0f);
    std::fill (std::begin (extendedInput), std::end (extendedInput), 0.0f);
    std::fill (std::begin (gates), std::end (gates), 0.0f);
    std::fill (std::begin (headWeights), std::end (headWeights), 0.0f);
    headBias = 0.0f;
    output = 0.0f;
    reset();
}

// Clears the running state but keeps the weights, so a model can be restarted without loading it
// again.
template <int H>
void LstmModel<H>::reset() noexcept
{
    std::fill (extendedInput, extendedInput + numColumns - 1, 0.0f);
    // The last input is a constant 1, which lets the bias be an ordinary weight column instead of
    // a separate addition.
    extendedInput[numColumns - 1] = 1.0f;
    std::fill (std::begin (hidden), std::end (hidden), 0.0f);
    std::fill (std::begin (cell), std::end (cell), 0.0f);
    std::fill (gates + numGates + 3 * H, gates + numGates + 4 * H, 0.0f);
}

template <int H>
float LstmModel<H>::process (const float* input) noexcept
{
    return ModelKernelBuilds::Baseline::build.step (*this, input);
}

// Guards the unchecked indexing in packWeights, which reads four blocks of H values from each
// column: 128 for H = 32. One or two inputs are accepted. Only the first head row is measured,
// because only that row is packed.
template <int H>
bool LstmModel<H>::hasCompatibleShapes (const LstmTensors& tensors, const LstmHeadTensors& head) noexcept
{
    const auto rowsOf = [] (const std::vector<std::vector<float>>& rows, size_t count, size_t length)
    {
        return rows.size() == count
            && std::all_of (rows.begin(), rows.end(), [length] (const auto& row) { return row.size() == length; });
    };

    const auto numInputs = tensors.inputWeights.size();

    return (numInputs == 1 || numInputs == 2) && rowsOf (tensors.inputWeights, numInputs, (size_t) numGates)
        && rowsOf (tensors.recurrentWeights, (size_t) H, (size_t) numGates) && tensors.bias.size() == (size_t) numGates
        && ! head.weights.empty() && head.weights.front().size() == (size_t) H && ! head.bias.empty();
}

template <int H>
void LstmModel<H>::packWeights (const LstmTensors& tensors, const LstmHeadTensors& head) noexcept
{
    // File gate blocks i, f, g, o become f, i, o, g: the three sigmoid blocks first, then the tanh block.
    const auto packColumn = [this] (int column, const std::vector<float>& source)
    {
        // Maps packed block to file block. For H = 32, packed row 5 (block 0) comes from file
        // index 1 * 32 + 5 = 37.
        constexpr int fileBlock[4] { 1, 0, 3, 2 };

        for (int gate = 0; gate < 4; ++gate)
            for (int lane = 0; lane < H; ++lane)
                weight (gate * H + lane, column) = source[(size_t) (fileBlock[gate] * H + lane)];
    };

    // Clearing first matters for a file with one input: column 1 is then not written below and
    // must not keep weights from an earlier load.
    std::fill (std::begin (combinedWeights), std::end (combinedWeights), 0.0f);

    for (size_t k = 0; k < tensors.inputWeights.size() && k < 2; ++k)
        packColumn ((int) k, tensors.inputWeights[k]);

    // Recurrent columns start at 2 even when the file has one input. For H = 32 they fill columns
    // 2 to 33, and the bias goes into column 34.
    for (int k = 0; k < H; ++k)
        packColumn (2 + k, tensors.recurrentWeights[(size_t) k]);

    packColumn (H + 2, tensors.bias);

    if (! head.weights.empty() && ! head.bias.empty())
    {
        std::copy_n (head.weights.front().data(), H, headWeights);
        headBias = head.bias.front();
    }
}

template class LstmModel<32>;
template class LstmModel<64>;
template class LstmModel<96>;

//==================================================================================================
std::vector<std::vector<float>> transposeRows (const std::vector<std::vector<float>>& rows)
{
    if (rows.empty())
        return {};

    // The first row sets the width. A shorter row leaves zeros in the result, and a longer one is
    // cut. A 128 x 2 matrix becomes 2 rows of 128.
    const auto numColumns = rows.front().size();
    std::vector<std::vector<float>> result (numColumns, std::vector<float> (rows.size(), 0.0f));

    for (size_t i = 0; i < rows.size(); ++i)
        for (size_t j = 0; j < numColumns && j < rows[i].size(); ++j)
            result[j][i] = rows[i][j];

    return result;
}

namespace
{
// Cuts the flat values into rows: with a width of 3, row 1 takes indices 3 to 5. A tensor that is
// not two-dimensional throws, which readLstmTensors catches.
std::vector<std::vector<float>> readRows (const ModelJson::Json& value, const char* key)
{
    const auto tensor = ModelJson::readTensor (value, key);

    if (tensor.shape.size() != 2)
        throw ModelJson::FileError ("expected a list of rows");

    std::vector<std::vector<float>> rows (tensor.shape[0]);
    const auto width = tensor.shape[1];

    for (size_t i = 0; i < rows.size(); ++i)
        rows[i].assign (tensor.values.begin() + (std::ptrdiff_t) (i * width),
                        tensor.values.begin() + (std::ptrdiff_t) ((i + 1) * width));

    return rows;
}

std::vector<float> readValues (const ModelJson::Json& value, const char* key)
{
    auto tensor = ModelJson::readTensor (value, key);

    if (tensor.shape.size() != 1)
        throw ModelJson::FileError ("expected a list of numbers");

    // The move is needed because a member of a local is not moved by a plain return; the values
    // would be copied.
    return std::move (tensor.values);
}
} // namespace

// Reports trouble through empty tensors, not exceptions: an absent key leaves its own tensor
// empty, while an unreadable one empties them all.
void readLstmTensors (const ModelJson::Json& value, LstmTensors& tensors, LstmHeadTensors& head)
{
    tensors = {};
    head = {};

    if (! value.is_object())
        return;

    try
    {
        if (value.contains ("lstm.weight_ih_l0"))
            tensors.inputWeights = transposeRows (readRows (value, "lstm.weight_ih_l0"));

        if (value.contains ("lstm.weight_hh_l0"))
            tensors.recurrentWeights = transposeRows (readRows (value, "lstm.weight_hh_l0"));

        // The format stores two biases for each gate that are always added together, so their sum
        // is kept as one: 0.25 and 0.5 become 0.75. If either is absent the bias stays empty.
        if (value.contains ("lstm.bias_ih_l0") && value.contains ("lstm.bias_hh_l0"))
        {
            const auto inputBias = readValues (value, "lstm.bias_ih_l0");
            const auto recurrentBias = readValues (value, "lstm.bias_hh_l0");
            tensors.bias = inputBias;

            for (size_t k = 0; k < inputBias.size() && k < recurrentBias.size(); ++k)
                tensors.bias[k] = inputBias[k] + recurrentBias[k];
        }

        if (value.contains ("linear.weight"))
            head.weights = readRows (value, "linear.weight");

        if (value.contains ("linear.bias"))
            head.bias = readValues (value, "linear.bias");
    }
    catch (const std::exception&)
    {
        // Drops whatever was read before the failure, so a caller cannot mistake a half-read file
        // for a complete one.
        tensors = {};
        head = {};
    }
}
