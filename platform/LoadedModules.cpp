/*
 * Lists loaded modules by having dl_iterate_phdr call collect once per object. collect works out
 * the address range from the program headers, and copyName fits the file name into the entry's
 * fixed array. The Collection on list's stack carries the output and its limit between the calls.
 */
#include "platform/LoadedModules.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <link.h>
#include <unistd.h>

namespace LoadedModules
{
namespace
{
struct Collection
{
    std::vector<ModuleRange>* modules = nullptr;
    int maxModules = 0;
};

void copyName (ModuleRange& module, const char* path)
{
    const char* name = path != nullptr ? std::strrchr (path, '/') : nullptr;
    name = name != nullptr ? name + 1 : path;

    // "/usr/lib/libm.so.6" gives "libm.so.6" and a path without a slash is kept whole; a null
    // path, or one with nothing after its last slash, ends up here.
    if (name == nullptr || name[0] == 0)
        name = "?";

    const auto length = std::min (std::strlen (name), sizeof (module.name) - 1);
    std::memcpy (module.name, name, length);
    module.name[length] = 0;
}

int collect (dl_phdr_info* info, size_t, void* userData)
{
    auto& collection = *static_cast<Collection*> (userData);

    // A non-zero return stops the walk, so a limit of 0 or less gives an empty list.
    if (static_cast<int> (collection.modules->size()) >= collection.maxModules)
        return 1;

    // Both bounds start at the opposite extreme, so the first segment sets them. Segments at 0
    // (size 0x1000) and 0x3000 (size 0x500) give 0 to 0x3500, the gap included.
    auto low = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t high = 0;

    for (int i = 0; i < info->dlpi_phnum; ++i)
    {
        const auto& segment = info->dlpi_phdr[i];

        if (segment.p_type != PT_LOAD || segment.p_memsz == 0)
            continue;

        low = std::min<std::uint64_t> (low, segment.p_vaddr);
        high = std::max<std::uint64_t> (high, segment.p_vaddr + segment.p_memsz);
    }

    if (high == 0)
        return 0;

    ModuleRange module;
    module.loadBias = info->dlpi_addr;
    module.base = info->dlpi_addr + low;
    module.end = info->dlpi_addr + high;

    // The program itself is listed without a name.
    if (info->dlpi_name != nullptr && info->dlpi_name[0] != 0)
    {
        copyName (module, info->dlpi_name);
    }
    else
    {
        char path[4096];
        const auto length = readlink ("/proc/self/exe", path, sizeof (path) - 1);
        // readlink adds no terminator, hence the byte held back above; on failure the path becomes
        // empty and the name "?".
        path[length > 0 ? length : 0] = 0;
        copyName (module, path);
    }

    collection.modules->push_back (module);
    return 0;
}
} // namespace

std::vector<ModuleRange> list (int maxModules)
{
    std::vector<ModuleRange> modules;
    // A negative limit is raised to 0, since as a size_t it would be enormous.
    modules.reserve (static_cast<size_t> (std::max (0, maxModules)));
    Collection collection { &modules, maxModules };
    dl_iterate_phdr (collect, &collection);
    return modules;
}
} // namespace LoadedModules
