#pragma once

#include <cstddef>
#include <cstdint>

// The SPIR-V of the built-in compute shaders, compiled from gpu/shaders at build time.
struct ShaderCode
{
    const std::uint32_t* words = nullptr;
    std::size_t bytes = 0;
};

// The named shader ("csInput", "csLayer", "csHead"), or an empty one for any other name.
ShaderCode findShaderCode (const char* name) noexcept;
