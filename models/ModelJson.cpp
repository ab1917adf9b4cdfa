/*
 * Turns JSON text into a document and pulls checked numbers out of it through nlohmann::json. The
 * value readers replace a missing key with a neutral or caller-given default and let the library
 * throw on a wrong type, while the tensor readers throw FileError. A tensor is read in two passes:
 * the first elements fix its shape, then a recursive walk checks and flattens every number. No
 * state is kept between calls.
 */
#include "models/ModelJson.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace ModelJson
{
Json parse (const char* data, int64_t numBytes) noexcept
{
    if (data == nullptr || numBytes <= 2)
        return Json::object();

    // The parser reports bad text by throwing, and an exception leaving this noexcept function
    // would end the program.
    try
    {
        auto value = Json::parse (data, data + numBytes, nullptr, true, false);

        if (! value.is_discarded())
            return value;
    }
    catch (...)
    {
    }

    return Json::object();
}

bool isEmpty (const Json& value) noexcept
{
    if (value.is_null())
        return true;

    if (value.is_object() || value.is_array())
        return value.empty();

    // A scalar counts as content, even 0 or false.
    return false;
}

float readMetadataFloat (const Json& value, const char* key)
{
    if (! value.is_object())
        return 1.0f;

    const auto metadata = value.find ("__metadata__");

    if (metadata == value.end() || ! metadata->is_object())
        return 1.0f;

    const auto member = metadata->find (key);

    if (member == metadata->end())
        return 1.0f;

    return member->get<float>();
}

bool readResidualFlag (const Json& metadata, bool defaultValue)
{
    return metadata.value ("residual", defaultValue);
}

int32_t readJsonInt (const Json& value, const char* key, int32_t defaultValue)
{
    const auto member = value.find (key);

    if (member == value.end())
        return defaultValue;

    if (member->is_number_integer() || member->is_number_unsigned() || member->is_boolean())
    {
        // is_number_integer() is also true for unsigned values, so these go first: read as
        // int64_t, one above 2^63 - 1 would turn negative. 4294967296 gives 2147483647.
        if (member->is_number_unsigned())
            return (int32_t) std::min<uint64_t> (member->get<uint64_t>(), (uint64_t) std::numeric_limits<int32_t>::max());

        const auto wide = member->get<int64_t>();
        return (int32_t) std::clamp<int64_t> (wide, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    }

    // A float (or anything else: the library throws its type error for a non-number).
    const auto real = member->get<double>();

    if (! std::isfinite (real))
        return defaultValue;

    // Drops the fraction towards zero, so -2.7 gives -2, and clamps while still a double, because
    // casting an out-of-range double is undefined.
    return (int32_t) std::clamp (std::trunc (real), (double) std::numeric_limits<int32_t>::min(),
                                 (double) std::numeric_limits<int32_t>::max());
}

float readJsonFloat (const Json& value, const char* key, float defaultValue)
{
    const auto member = value.find (key);

    if (member == value.end())
        return defaultValue;

    return member->get<float>();
}

namespace
{
void readInto (const Json& value, size_t depth, Tensor& tensor)
{
    if (depth == tensor.shape.size())
    {
        if (! value.is_number())
            throw FileError ("tensor element is not a number");

        const auto number = value.get<float>();

        // Checked after narrowing to float: 1e39 is a finite double but becomes infinite here.
        if (! std::isfinite (number))
            throw FileError ("tensor element is not finite");

        tensor.values.push_back (number);
        return;
    }

    if (! value.is_array() || value.size() != tensor.shape[depth])
        throw FileError ("tensor is not rectangular");

    for (const auto& element : value)
        readInto (element, depth + 1, tensor);
}
} // namespace

Tensor readTensor (const Json& value)
{
    Tensor tensor;

    // The shape follows the first element at every level; every other element must match it.
    for (const Json* level = &value; level->is_array(); level = &level->front())
    {
        tensor.shape.push_back (level->size());

        // front() of an empty array is undefined, so the descent ends with extent 0.
        if (level->empty())
            break;
    }

    if (tensor.shape.empty())
        throw FileError ("tensor is not an array");

    // [[1,2,3],[4,5,6]] has shape {2, 3}, hence 6 values, stored as 1 to 6.
    size_t count = 1;

    for (auto extent : tensor.shape)
        count *= extent;

    tensor.values.reserve (count);

    if (count > 0)
        readInto (value, 0, tensor);

    return tensor;
}

Tensor readTensor (const Json& object, const char* key)
{
    if (! object.is_object())
        throw FileError ("model file is not an object");

    const auto member = object.find (key);

    if (member == object.end())
        throw FileError (std::string ("missing tensor ") + key);

    return readTensor (*member);
}
} // namespace ModelJson
