/*
 * Finds data linked into the program by identifier. One identifier list is expanded twice, first
 * into declarations of each resource's begin and end symbols, then into a constant table of name,
 * hash and bounds. A lookup hashes the requested name, scans the table in order and returns a
 * pointer straight into the program's image, so nothing is copied, allocated or to be freed. The
 * table is never written, so lookups share no changing state.
 */
#include "models/EmbeddedResources.h"

#include <array>

// The identifiers and their assembled data (EmbeddedResourceData.S, generated from models/CMakeLists.txt,
// which lists the same identifiers).
#define AMALGORA_RESOURCES(X)                                                                                      \
    X (default_model_json)                                                                                         \
    X (model_tube_R_lstm_sd_json)                                                                                  \
    X (model_trans_A_lstm_sd_json)                                                                                 \
    X (model_trans_B_lstm_sd_json)                                                                                 \
    X (model_tube_R_lstm_sd_64_json)                                                                               \
    X (model_trans_A_lstm_sd_64_json)                                                                              \
    X (model_trans_B_lstm_sd_64_json)                                                                              \
    X (model_tube_R_lstm_sd_96_json)                                                                               \
    X (model_trans_A_lstm_sd_96_json)                                                                              \
    X (model_trans_B_lstm_sd_96_json)                                                                              \
    X (filter_coefficients_json)                                                                                   \
    X (clipper_params_json)                                                                                        \
    X (static_curves_tube_R_json)                                                                                  \
    X (static_curves_trans_A_json)                                                                                 \
    X (static_curves_trans_B_json)                                                                                 \
    X (expansion_diff_hardware_json)                                                                               \
    X (film_tube_R_json)                                                                                           \
    X (film_trans_A_json)                                                                                          \
    X (film_trans_B_json)                                                                                          \
    X (film_tube_R_plus_json)                                                                                      \
    X (film_trans_A_plus_json)                                                                                     \
    X (film_trans_B_plus_json)                                                                                     \
    X (film_tube_R_10L8ch_json)                                                                                    \
    X (film_trans_A_10L8ch_json)                                                                                   \
    X (film_trans_B_10L8ch_json)                                                                                   \
    X (PlayRegular_ttf)                                                                                            \
    X (PlayBold_ttf)                                                                                               \
    X (IBMPlexSansJPRegular_ttf)                                                                                   \
    X (IBMPlexSansJPBold_ttf)

// The arrays have no declared size because only their addresses matter. C linkage keeps the names
// unmangled so that they match the assembler's labels, e.g.
// amalgoraResource_clipper_params_json_begin.
#define AMALGORA_DECLARE_RESOURCE(id)                                                                              \
    extern "C" const char amalgoraResource_##id##_begin[];                                                         \
    extern "C" const char amalgoraResource_##id##_end[];

// An identifier listed here without matching assembled symbols fails at link time, not at run
// time.
AMALGORA_RESOURCES (AMALGORA_DECLARE_RESOURCE)

namespace
{
// One table row; end points one past the last byte, so end - begin is the size.
struct Entry
{
    const char* identifier;
    uint32_t hash;
    const char* begin;
    const char* end;
};

// The name, the hash and both symbols come from the same token, so a row cannot pair one
// resource's name with another's bytes.
#define AMALGORA_RESOURCE_ENTRY(id)                                                                                \
    Entry { #id, EmbeddedResources::hashIdentifier (#id), amalgoraResource_##id##_begin, amalgoraResource_##id##_end },

// Hashes and addresses are constant expressions, so the table is ready before any dynamic
// initializer that might call find.
const Entry entries[] = { AMALGORA_RESOURCES (AMALGORA_RESOURCE_ENTRY) };

constexpr int numEntries = (int) (sizeof (entries) / sizeof (entries[0]));
// Stops the build when the list changes until this count is updated with it.
static_assert (numEntries == 29, "the resource table holds 29 entries");
} // namespace

namespace EmbeddedResources
{
const char* find (const char* identifier, int32_t& numBytes) noexcept
{
    // Set first, so that every null return below leaves a count of 0.
    numBytes = 0;

    if (identifier == nullptr || identifier[0] == 0)
        return nullptr;

    // For "ab" the hash is 97 * 31 + 98 = 3105. The null check has to come before this, as
    // hashIdentifier dereferences its argument.
    const auto hash = hashIdentifier (identifier);

    // The first row with the hash decides. If two identifiers shared one, the later row could
    // never be reached, so a new identifier needs a hash of its own.
    for (const auto& entry : entries)
    {
        if (entry.hash != hash)
            continue;

        // The pointer difference is narrowed to 32 bits, so a resource has to stay below 2 GiB.
        const auto size = (int32_t) (entry.end - entry.begin);

        // A resource whose file was absent at build time is empty: it counts as not built in.
        if (size <= 0)
            return nullptr;

        // Callers should bound their reads by this count and not look for a terminating zero.
        numBytes = size;
        return entry.begin;
    }

    return nullptr;
}

// Counts table rows, including resources that are empty in this build; find can therefore return
// null for an identifier that getIdentifier lists.
int getNumResources() noexcept
{
    return numEntries;
}

// Valid indices are 0 to 28; a negative or larger one gives null.
const char* getIdentifier (int index) noexcept
{
    return index >= 0 && index < numEntries ? entries[index].identifier : nullptr;
}
} // namespace EmbeddedResources
