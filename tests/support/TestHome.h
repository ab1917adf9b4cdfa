#pragma once

#include <juce_core/juce_core.h>

// A throwaway home folder for the whole test process: HOME and XDG_CONFIG_HOME point into it.
namespace TestHome
{
    // Creates the folder and sets the environment; called once by the test main before JUCE starts.
    void install();

    juce::File folder();

    // The folder the plug-in treats as the user's application-data folder.
    juce::File appDataFolder();

    // Deletes everything below the home folder, so a test starts from a new user's state.
    void wipe();
}
