#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Resolves code addresses the way a developer reading a log would: through the module's symbol table,
// with addr2line.
namespace StackSymbols
{
// The full path of a module loaded in this process, by its file name; empty when none is loaded.
std::string pathOfLoadedModule (const std::string& fileName);

// The (demangled) function names that `file`'s symbol table gives for addresses in that file's own
// address space; "??" for an address it cannot place.
std::vector<std::string> functionNames (const std::string& file, const std::vector<std::uint64_t>& addresses);

// A place in a loaded module: its file name and the address as the module's own symbol table knows it.
struct Location
{
    std::string module;
    std::uint64_t offset = 0;
};

// The function of each location ("?" where no symbol table can say), with one addr2line run per module.
std::vector<std::string> functionsAt (const std::vector<Location>& locations);
} // namespace StackSymbols
