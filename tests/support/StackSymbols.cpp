/*
 * Turns module-relative addresses into function names by finding each module's file through the
 * dynamic linker and asking addr2line about it. functionsAt groups the locations by module, gets
 * each path from pathOfLoadedModule and hands the offsets to functionNames. The names come back in
 * the order asked, which is what lets them be put back at the caller's indices.
 */
#include "support/StackSymbols.h"

#include <cstdio>
#include <cstring>

#include <link.h>
#include <unistd.h>

namespace StackSymbols
{
namespace
{
struct Search
{
    const std::string* fileName;
    std::string path;
};

// A non-zero return ends dl_iterate_phdr's walk, so the first module with a matching file name
// wins.
int visitModule (dl_phdr_info* info, size_t, void* userData)
{
    auto& search = *static_cast<Search*> (userData);
    std::string path = info->dlpi_name != nullptr ? info->dlpi_name : "";

    // The main program is listed with an empty name, so its path comes from /proc/self/exe.
    // readlink writes no terminator, hence the explicit length.
    if (path.empty())
    {
        char buffer[4096];
        const auto length = readlink ("/proc/self/exe", buffer, sizeof (buffer) - 1);
        path.assign (buffer, length > 0 ? (size_t) length : 0);
    }

    const auto slash = path.rfind ('/');

    // "/usr/lib/libm.so.6" is compared as "libm.so.6"; a path without a slash is compared whole.
    if (path.substr (slash == std::string::npos ? 0 : slash + 1) != *search.fileName)
        return 0;

    search.path = path;
    return 1;
}
} // namespace

std::string pathOfLoadedModule (const std::string& fileName)
{
    Search search { &fileName, {} };
    dl_iterate_phdr (visitModule, &search);
    return search.path;
}

std::vector<std::string> functionNames (const std::string& file, const std::vector<std::uint64_t>& addresses)
{
    std::string command = "addr2line -f -C -e '" + file + "'";

    for (auto address : addresses)
    {
        char hex[32];
        std::snprintf (hex, sizeof (hex), " 0x%llx", (unsigned long long) address);
        command += hex;
    }

    std::vector<std::string> names;
    auto* pipe = popen (command.c_str(), "r");

    if (pipe == nullptr)
        return names;

    // Two lines per address: the function, then the source position.
    char line[4096];

    for (int lineNumber = 0; std::fgets (line, sizeof (line), pipe) != nullptr; ++lineNumber)
        if (lineNumber % 2 == 0)
            names.emplace_back (line, std::strcspn (line, "\n"));

    pclose (pipe);
    return names;
}

std::vector<std::string> functionsAt (const std::vector<Location>& locations)
{
    // Locations without a module name, or whose module is not loaded, keep this "?".
    std::vector<std::string> names (locations.size(), "?");
    std::map<std::string, std::vector<size_t>> byModule;

    for (size_t i = 0; i < locations.size(); ++i)
        if (! locations[i].module.empty())
            byModule[locations[i].module].push_back (i);

    for (const auto& [module, indices] : byModule)
    {
        const auto path = pathOfLoadedModule (module);

        if (path.empty())
            continue;

        std::vector<std::uint64_t> offsets;

        for (auto i : indices)
            offsets.push_back (locations[i].offset);

        const auto resolved = functionNames (path, offsets);

        // The second bound covers addr2line giving fewer names than asked, or none.
        for (size_t k = 0; k < indices.size() && k < resolved.size(); ++k)
            names[indices[k]] = resolved[k];
    }

    return names;
}
} // namespace StackSymbols
