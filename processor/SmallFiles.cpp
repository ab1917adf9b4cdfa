#include "processor/SmallFiles.h"

#include <filesystem>

namespace
{
// The longest file name the usual file systems take, in bytes.
constexpr int longestFileNameBytes = 255;

std::filesystem::path pathOf (const juce::File& file)
{
    return std::filesystem::u8path (file.getFullPathName().toStdString());
}

// The regular file a link leads to (through any chain of links); the name itself otherwise, so a link
// that leads nowhere or to something else is replaced like a file.
juce::File fileBehindLinks (const juce::File& target)
{
    if (! target.isSymbolicLink())
        return target;

    std::error_code error;
    const auto resolved = std::filesystem::canonical (pathOf (target), error);

    if (error || std::filesystem::status (resolved, error).type() != std::filesystem::file_type::regular || error)
        return target;

    return juce::File (juce::String (juce::CharPointer_UTF8 (resolved.u8string().c_str())));
}

// A new name beside the file for the text to go to first. It is cut to leave room for the suffix, since
// a link can lead to a file whose own name is already near the longest a name can be.
juce::File temporaryFileBeside (const juce::File& file)
{
    const juce::String marker ("_temp");
    constexpr int hexDigits = 8;
    auto stem = file.getFileName();

    while (stem.getNumBytesAsUTF8() + (size_t) (marker.length() + hexDigits) > (size_t) longestFileNameBytes)
        stem = stem.dropLastCharacters (1);

    juce::Random random;

    for (;;)
    {
        const auto candidate = file.getSiblingFile (stem + marker + juce::String::toHexString (random.nextInt())
                                                                          .paddedLeft ('0', hexDigits));

        if (! candidate.exists() && ! candidate.isSymbolicLink())
            return candidate;
    }
}

// The replaced file's permissions carry over (a preset shared with the group, or kept private, stays so);
// a new file takes the process's defaults.
void keepPermissions (const juce::File& replaced, const juce::File& temporary)
{
    std::error_code error;
    const auto old = std::filesystem::status (pathOf (replaced), error);

    if (! error && old.type() == std::filesystem::file_type::regular)
        std::filesystem::permissions (pathOf (temporary), old.permissions() & std::filesystem::perms::all, error);
}
} // namespace

bool readSmallFile (const juce::File& file, juce::int64 maxBytes, juce::MemoryBlock& bytes)
{
    bytes.reset();
    std::error_code error;

    if (std::filesystem::status (pathOf (file), error).type() != std::filesystem::file_type::regular
        || file.getSize() > maxBytes)
        return false;

    juce::FileInputStream in (file);

    if (! in.openedOk())
        return false;

    // Read with a cap, as the file may grow after its size was taken.
    in.readIntoMemoryBlock (bytes, (ssize_t) maxBytes + 1);

    if ((juce::int64) bytes.getSize() > maxBytes)
    {
        bytes.reset();
        return false;
    }

    return true;
}

bool replaceFileWithText (const juce::File& target, const juce::String& text)
{
    const auto file = fileBehindLinks (target);

    // A folder of the name is never replaced (JUCE's swap would remove an empty one to make room).
    if (file == juce::File() || file.isDirectory())
        return false;

    // JUCE's own writers miss a short last write (a full disk, a file-size limit): their stream records no
    // error for it, so the size on disk is checked before the swap.
    const auto numBytes = (juce::int64) text.getNumBytesAsUTF8();
    const juce::TemporaryFile temporary (file, temporaryFileBeside (file));

    {
        juce::FileOutputStream out (temporary.getFile());

        if (! out.openedOk() || ! out.write (text.toRawUTF8(), (size_t) numBytes))
            return false;

        out.flush();

        if (out.getStatus().failed())
            return false;
    }

    if (temporary.getFile().getSize() != numBytes)
        return false;

    keepPermissions (file, temporary.getFile());
    return temporary.overwriteTargetFileWithTemporary();
}
