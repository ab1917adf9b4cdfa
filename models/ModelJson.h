#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <stdexcept>
#include <vector>

// Reading the tone-model JSON files: parsing, the small value readers and a checked tensor reader.
namespace ModelJson
{
using Json = nlohmann::json;

// A model file that cannot be used as it is (wrong shape, wrong type, a value that is not finite).
struct FileError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Parses exactly numBytes bytes as one JSON text (no comments, nothing left over). Missing data, 2 bytes
// or fewer, or text that does not parse give an empty object. Never throws.
Json parse (const char* data, int64_t numBytes) noexcept;

// Null, an object without members or an array without elements.
bool isEmpty (const Json& value) noexcept;

// The value of key in value["__metadata__"], or 1.0 when value is not an object, has no metadata object or
// the key is missing. A boolean counts as 0 or 1; another non-number throws the library's type error.
float readMetadataFloat (const Json& value, const char* key);

// metadata["residual"], or defaultValue when missing; a non-boolean or a non-object throws the type error.
bool readResidualFlag (const Json& metadata, bool defaultValue);

// value[key] as a number, or defaultValue when missing; a non-number throws the type error. Integers are
// limited to the 32-bit range instead of wrapping.
int32_t readJsonInt (const Json& value, const char* key, int32_t defaultValue);
float readJsonFloat (const Json& value, const char* key, float defaultValue);

// A rectangular nested array of finite numbers, flattened in row order.
struct Tensor
{
    std::vector<size_t> shape;
    std::vector<float> values;

    size_t dim (size_t index) const noexcept { return index < shape.size() ? shape[index] : 0; }
};

// Reads value as a tensor; throws FileError when it is not a rectangular array of numbers whose values
// are finite as 32-bit floats.
Tensor readTensor (const Json& value);

// Reads member key of object; throws FileError when it is missing.
Tensor readTensor (const Json& object, const char* key);
} // namespace ModelJson
