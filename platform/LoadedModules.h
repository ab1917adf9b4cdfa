#pragma once

#include <cstdint>
#include <vector>

// The program and the shared objects loaded in this process, with the address ranges they occupy.
namespace LoadedModules
{
struct ModuleRange
{
    std::uint64_t base = 0;     // lowest address of the module's loaded segments
    std::uint64_t end = 0;      // one past the highest
    std::uint64_t loadBias = 0; // what was added to the module's own addresses when it was loaded
    char name[64] {};           // file name without folders, at most 63 characters; "?" when unknown

    bool contains (std::uint64_t address) const noexcept { return address >= base && address < end; }

    // The address as the module's symbol table and tools such as addr2line know it.
    std::uint64_t offsetOf (std::uint64_t address) const noexcept { return address - loadBias; }
};

// At most maxModules entries, in the loader's order (the program first). Only looks; never loads anything.
std::vector<ModuleRange> list (int maxModules = 512);
} // namespace LoadedModules
