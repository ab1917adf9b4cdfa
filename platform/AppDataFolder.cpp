#include "platform/AppDataFolder.h"

#include <cstdlib>

namespace AppDataFolder
{
juce::File userFolder()
{
    // JUCE 7 only consults ~/.config/user-dirs.dirs, so the environment variable is honoured here.
    if (const char* xdg = std::getenv ("XDG_CONFIG_HOME"))
    {
        const auto path = juce::String::fromUTF8 (xdg);

        if (juce::File::isAbsolutePath (path))
            return juce::File (path);
    }

    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
}

juce::File productFolder()
{
    return productFolderIn (userFolder());
}

juce::File productFolderIn (const juce::File& applicationDataFolder)
{
    // A missing HOME turns "~/.config" into "/.config"; writing there would spread files over the
    // root of the file system, so such a folder counts as not found.
    if (applicationDataFolder == juce::File()
        || applicationDataFolder.isRoot()
        || applicationDataFolder.getParentDirectory().isRoot())
        return {};

    return applicationDataFolder.getChildFile ("Orvelle").getChildFile ("VRX-707");
}
} // namespace AppDataFolder
