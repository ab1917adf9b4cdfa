#include "support/TestHome.h"

#include <cstdlib>

namespace
{
juce::File& homeFolder()
{
    static juce::File folder;
    return folder;
}
} // namespace

namespace TestHome
{
void install()
{
    auto base = juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getNonexistentChildFile ("amalgora-test-home", "", false);
    base.createDirectory();
    homeFolder() = base;

    ::setenv ("HOME", base.getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_CONFIG_HOME", base.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    base.getChildFile (".config").createDirectory();

    // Any update check a test process starts goes to a closed loopback port, never to the real server.
    ::setenv ("VRX_UPDATE_SERVER", "https://127.0.0.1:9", 1);
}

juce::File folder()
{
    return homeFolder();
}

juce::File appDataFolder()
{
    return homeFolder().getChildFile (".config");
}

void wipe()
{
    for (const auto& child : homeFolder().findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
        child.deleteRecursively();

    appDataFolder().createDirectory();
}
} // namespace TestHome
