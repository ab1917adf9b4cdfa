/*
 * Opens a shared library by name and looks up its Vulkan entry point, reporting either failure as
 * text.
 */
#include "platform/VulkanLoader.h"

#include <dlfcn.h>

namespace VulkanLoader
{
void* openInstanceProcAddr (const char* libraryName, std::string& error)
{
    void* library = dlopen (libraryName, RTLD_NOW | RTLD_LOCAL);

    if (library == nullptr)
    {
        error = std::string ("Vulkan loader not found (") + libraryName + ")";
        return nullptr;
    }

    void* entry = dlsym (library, "vkGetInstanceProcAddr");

    if (entry == nullptr)
    {
        // The handle is never handed out, so a library without the entry can only be closed here.
        dlclose (library);
        error = std::string ("Vulkan loader without vkGetInstanceProcAddr (") + libraryName + ")";
    }

    return entry;
}
} // namespace VulkanLoader
