/*
 * Checks the list of modules loaded into this process against other sources: /proc/self/exe for
 * the program's name, its symbol table for an offset, and the address of getpid for libc. One
 * helper links an address to the entry holding it, and the second test compares shortened lists
 * with the full one.
 */
#include <gtest/gtest.h>

#include "platform/LoadedModules.h"
#include "support/StackSymbols.h"

#include <algorithm>
#include <cstring>

#include <unistd.h>

__attribute__ ((noinline)) int loadedModulesTestTarget (int value)
{
    asm volatile ("");
    return value * 3 + 1;
}

namespace
{
// Returns a pointer into the caller's vector, good only while that vector lives unchanged, or null
// if no range contains the address.
const LoadedModules::ModuleRange* moduleHolding (const std::vector<LoadedModules::ModuleRange>& modules, const void* address)
{
    const auto a = reinterpret_cast<std::uint64_t> (address);
    const auto found = std::find_if (modules.begin(), modules.end(), [a] (auto& m) { return m.contains (a); });
    return found != modules.end() ? &*found : nullptr;
}
} // namespace

TEST (LoadedModules, ListsTheProgramFirstAndPlacesItsCodeByItsOwnSymbolTable)
{
    const auto modules = LoadedModules::list();
    ASSERT_GT (modules.size(), 3u);

    char path[4096] {};
    // readlink writes no terminator: the zeroed array and the byte held back by the - 1 supply it.
    ASSERT_GT (readlink ("/proc/self/exe", path, sizeof (path) - 1), 0);
    const std::string programName = std::strrchr (path, '/') + 1;
    // Cutting the expected name to 63 characters keeps the comparison right for a program with a
    // longer name.
    EXPECT_EQ (std::string (modules.front().name), programName.substr (0, 63));

    const auto* program = moduleHolding (modules, reinterpret_cast<const void*> (&loadedModulesTestTarget));
    ASSERT_NE (program, nullptr);
    EXPECT_EQ (program, &modules.front());

    const auto offset = program->offsetOf (reinterpret_cast<std::uint64_t> (&loadedModulesTestTarget));
    const auto names = StackSymbols::functionNames (path, { offset });
    ASSERT_EQ (names.size(), 1u);
    EXPECT_EQ (names.front(), "loadedModulesTestTarget(int)");

    const auto* libc = moduleHolding (modules, reinterpret_cast<const void*> (&::getpid));
    ASSERT_NE (libc, nullptr);
    EXPECT_EQ (std::string (libc->name), "libc.so.6");

    for (const auto& module : modules)
    {
        SCOPED_TRACE (module.name);
        EXPECT_LT (module.base, module.end);
        EXPECT_LE (module.loadBias, module.base);
        EXPECT_GT (std::strlen (module.name), 0u);
        EXPECT_LT (std::strlen (module.name), sizeof (module.name));
    }
}

TEST (LoadedModules, ListStopsAtTheRequestedCount)
{
    const auto all = LoadedModules::list();

    for (int count : { 0, 1, 2 })
    {
        const auto some = LoadedModules::list (count);
        ASSERT_EQ (some.size(), (size_t) count);

        for (int i = 0; i < count; ++i)
            EXPECT_STREQ (some[(size_t) i].name, all[(size_t) i].name);
    }
}
