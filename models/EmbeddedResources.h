#pragma once

#include <cstdint>

// The files built into the plug-in: the tone-model JSON files and the fonts, reached by identifier (the file
// name with the dot replaced by an underscore and hyphens removed, e.g. "film_tube_R_json").
namespace EmbeddedResources
{
// Returns the resource's bytes and their count, or null with a count of 0 when the identifier is null,
// empty or unknown. Identifiers are matched by their 31-based hash alone, so any name with the same hash
// finds that resource.
const char* find (const char* identifier, int32_t& numBytes) noexcept;

// The hash used for the lookup: hash = hash * 31 + c over the bytes (taken as signed), wrapping at 32 bits.
constexpr uint32_t hashIdentifier (const char* identifier) noexcept
{
    uint32_t hash = 0;

    for (; *identifier != 0; ++identifier)
        hash = hash * 31u + (uint32_t) (int32_t) (signed char) *identifier;

    return hash;
}

// Every identifier of the table, in table order (for tests and tools).
int getNumResources() noexcept;
const char* getIdentifier (int index) noexcept;
} // namespace EmbeddedResources
