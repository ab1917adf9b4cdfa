/*
 * Answers a shader name with a pointer into constant word arrays built into the program, so
 * callers neither load a file nor free anything.
 */
#include "gpu/ShaderCode.h"

#include <cstring>

namespace
{
const std::uint32_t csInputWords[] =
#include "gpu/shaders/csInput.spv.inc"
    ;
const std::uint32_t csLayerWords[] =
#include "gpu/shaders/csLayer.spv.inc"
    ;
const std::uint32_t csHeadWords[] =
#include "gpu/shaders/csHead.spv.inc"
    ;
} // namespace

ShaderCode findShaderCode (const char* name) noexcept
{
    if (name == nullptr)
        return {};

    // sizeof sees the whole array here, so the size is in bytes, four per word.
    if (std::strcmp (name, "csInput") == 0)
        return { csInputWords, sizeof (csInputWords) };

    if (std::strcmp (name, "csLayer") == 0)
        return { csLayerWords, sizeof (csLayerWords) };

    if (std::strcmp (name, "csHead") == 0)
        return { csHeadWords, sizeof (csHeadWords) };

    return {};
}
