#include "support/TestHome.h"

#include <cstdio>
#include <cstdlib>
#include <string>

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
    // ctest runs many test processes at once: each needs a folder no other process can pick too.
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile ("amalgora-test-home-XXXXXX").getFullPathName().toStdString();

    if (::mkdtemp (pattern.data()) == nullptr)
    {
        std::perror ("mkdtemp");
        std::abort();
    }

    const juce::File base { juce::String (pattern) };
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
