#include "processor/FileReplacement.h"

#include <filesystem>

namespace
{
// The regular file a link leads to (through any chain of links); the name itself otherwise, so a link
// that leads nowhere or to something else is replaced like a file.
juce::File fileBehindLinks (const juce::File& target)
{
    if (! target.isSymbolicLink())
        return target;

    std::error_code error;
    const auto resolved = std::filesystem::canonical (std::filesystem::u8path (target.getFullPathName().toStdString()),
                                                      error);

    if (error || std::filesystem::status (resolved, error).type() != std::filesystem::file_type::regular || error)
        return target;

    return juce::File (juce::String (juce::CharPointer_UTF8 (resolved.u8string().c_str())));
}
} // namespace

bool replaceFileWithText (const juce::File& target, const juce::String& text)
{
    const auto file = fileBehindLinks (target);

    // A folder of the name is never replaced (JUCE's swap would remove an empty one to make room).
    if (file == juce::File() || file.isDirectory())
        return false;

    // JUCE's own writers miss a short last write (a full disk, a file-size limit): their stream records no
    // error for it, so the size on disk is checked before the swap.
    const auto numBytes = (juce::int64) text.getNumBytesAsUTF8();
    juce::TemporaryFile temporary (file);

    {
        juce::FileOutputStream out (temporary.getFile());

        if (! out.openedOk() || ! out.write (text.toRawUTF8(), (size_t) numBytes))
            return false;

        out.flush();

        if (out.getStatus().failed())
            return false;
    }

    return temporary.getFile().getSize() == numBytes && temporary.overwriteTargetFileWithTemporary();
}
