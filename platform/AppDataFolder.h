#pragma once

#include <juce_core/juce_core.h>

// The per-user folders where the plug-in keeps its presets, its update-check file and its logs.
// Every function returns an invalid File (File()) when no usable folder exists; callers then skip
// their file work rather than write somewhere unexpected, such as directly under the file-system root.
namespace AppDataFolder
{
    // The user's application-data folder: $XDG_CONFIG_HOME when it holds an absolute path, else
    // JUCE's userApplicationDataDirectory (~/.config).
    juce::File userFolder();

    // "Orvelle/VRX-707" inside userFolder().
    juce::File productFolder();

    // "Orvelle/VRX-707" inside the given application-data folder, or File() when that folder is
    // not usable (empty, relative, the root itself or directly inside the root).
    juce::File productFolderIn (const juce::File& applicationDataFolder);
}
