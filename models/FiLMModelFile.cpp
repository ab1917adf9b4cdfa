/*
 * Turns a parsed FiLMHybrid JSON file into a packed net and its linear head in two separate steps.
 * The first copies each tensor into a FiLMFileTensors and checks it against the compile-time sizes
 * C and L; the second copies those tensors into the net and checks nothing. loadFiLMNet joins the
 * two, so an exception or a differing layer count ends the load before the net or the head
 * changes.
 */
#include "models/FiLMModelFile.h"

#include <nlohmann/json.hpp>

#include <string>

namespace
{
using ModelJson::FileError;
using ModelJson::Tensor;

// Reads one tensor and demands an exact shape, naming the key in the error. The packing code
// indexes by compiled sizes and relies on this check.
Tensor readShaped (const ModelJson::Json& value, const std::string& key, const std::vector<size_t>& shape)
{
    auto tensor = ModelJson::readTensor (value, key.c_str());

    if (tensor.shape != shape)
        throw FileError (key + " has the wrong shape");

    return tensor;
}
} // namespace

template <int C, int L>
std::optional<FiLMFileTensors> readFiLMFile (const ModelJson::Json& value, const char* tag)
{
    const auto& metadata = value.at ("__metadata__");

    if (! metadata.is_object())
        throw FileError ("__metadata__ is not an object");

    // A file without "num_layers" is taken to have L layers and goes on to the shape checks, which
    // then decide whether it fits.
    if (ModelJson::readJsonInt (metadata, "num_layers", L) != L)
        return std::nullopt;

    const auto c = (size_t) C;
    FiLMFileTensors tensors;

    for (int l = 0; l < L; ++l)
    {
        const auto prefix = "conv" + std::to_string (l);
        // The first layer takes the two net inputs, later ones the C channels before them. With C
        // = 16, conv0.weight must be 16 x 2 x 3 and conv1.weight 16 x 16 x 3.
        const size_t in = l == 0 ? 2 : c;
        tensors.convWeight.push_back (readShaped (value, prefix + ".weight", { c, in, 3 }));
        tensors.convBias.push_back (readShaped (value, prefix + ".bias", { c }));
    }

    tensors.resProjWeight = ModelJson::readTensor (value, "res_proj.weight");

    if (tensors.resProjWeight.shape.size() != 3 || tensors.resProjWeight.dim (0) != c
        || tensors.resProjWeight.dim (1) != 2 || tensors.resProjWeight.dim (2) < 1)
        throw FileError ("res_proj.weight has the wrong shape");

    tensors.resProjBias = readShaped (value, "res_proj.bias", { c });

    // Two values for each channel of each layer: 16 channels and 10 layers give 2 * 10 * 16 = 320.
    const auto filmSize = (size_t) (2 * L * C);
    const auto filmWeight = ModelJson::readTensor (value, "film.weight");

    if (filmWeight.shape.size() != 2 || filmWeight.dim (0) != filmSize || filmWeight.dim (1) < 1)
        throw FileError ("film.weight has the wrong shape");

    // Only the first column of each row is kept. The values lie row after row, so with two columns
    // row 3 is read from index 6.
    for (size_t i = 0; i < filmSize; ++i)
        tensors.filmWeight.push_back (filmWeight.values[i * filmWeight.dim (1)]);

    tensors.filmBias = readShaped (value, "film.bias", { filmSize }).values;

    const auto headWeight = ModelJson::readTensor (value, "linear.weight");
    const auto headBias = ModelJson::readTensor (value, "linear.bias");

    if (headWeight.dim (0) == 0 || headWeight.dim (1) == 0 || headBias.dim (0) == 0)
        throw FileError (std::string (tag) + " dense weight/bias is empty");

    // The forward pass reads exactly C head weights.
    if (headWeight.shape.size() != 2 || headWeight.dim (1) != c || headBias.shape.size() != 1)
        throw FileError ("linear head has the wrong shape");

    // Only the first head row and the first bias are used; further outputs in the file are
    // ignored. The check above ensures that this row has C values.
    tensors.headWeight.assign (headWeight.values.begin(), headWeight.values.begin() + (std::ptrdiff_t) c);
    tensors.headBias = headBias.values.front();
    return tensors;
}

template <int C, int L>
void packFiLMNet (const FiLMFileTensors& tensors, FiLMHybridNet<C, L>& net)
{
    for (int l = 0; l < L; ++l)
        net.packConvLayer (l, tensors.convWeight[(size_t) l], tensors.convBias[(size_t) l]);

    net.packResProj (tensors.resProjWeight, tensors.resProjBias);

    for (int i = 0; i < FiLMHybridNet<C, L>::filmSize; ++i)
    {
        net.filmWeight[i] = tensors.filmWeight[(size_t) i];
        net.filmBias[i] = tensors.filmBias[(size_t) i];
    }
}

template <int C, int L>
bool loadFiLMNet (const ModelJson::Json& value, FiLMHybridNet<C, L>& net, std::vector<float>& headWeight,
                  float& headBias, const char* tag)
{
    const auto tensors = readFiLMFile<C, L> (value, tag);

    if (! tensors.has_value())
        return false;

    packFiLMNet (*tensors, net);
    headWeight = tensors->headWeight;
    headBias = tensors->headBias;
    return true;
}

// The template bodies are visible only in this file, so each configuration that other files load
// must be instantiated here.
#define AMALGORA_FILM_FILE(C, L)                                                                                   \
    template std::optional<FiLMFileTensors> readFiLMFile<C, L> (const ModelJson::Json&, const char*);            \
    template void packFiLMNet<C, L> (const FiLMFileTensors&, FiLMHybridNet<C, L>&);                               \
    template bool loadFiLMNet<C, L> (const ModelJson::Json&, FiLMHybridNet<C, L>&, std::vector<float>&, float&,   \
                                     const char*);

AMALGORA_FILM_FILE (16, 10)
AMALGORA_FILM_FILE (24, 20)
AMALGORA_FILM_FILE (8, 10)
