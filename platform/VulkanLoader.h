#pragma once

#include <string>

// The Vulkan loader, opened at run time: the plug-in neither links it nor needs it to load, so a machine
// without it simply has no GPU path.
namespace VulkanLoader
{
// The loader's vkGetInstanceProcAddr from the named shared library ("libvulkan.so.1" in the plug-in), as an
// untyped function pointer, or null with the reason in error. An opened library stays loaded for the rest of
// the process, like the compute device that uses it.
void* openInstanceProcAddr (const char* libraryName, std::string& error);
} // namespace VulkanLoader
