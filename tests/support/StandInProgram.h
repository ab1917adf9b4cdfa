#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

// A stand-in for a desktop program (a browser opener, a file dialog): a shell script of that name in a
// folder of its own, first on the PATH while this object lives, so that programs this process starts by
// name find it instead of the real one. The folder goes with the object.
class StandInProgram
{
public:
    StandInProgram (const juce::File& folderToUse, const juce::String& name, const juce::String& scriptBody)
        : folder (folderToUse), script (folder.getChildFile (name))
    {
        folder.createDirectory();
        script.replaceWithText ("#!/bin/sh\n" + scriptBody + "\n", false, false, "\n");
        script.setExecutePermission (true);
        oldPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
        ::setenv ("PATH", (folder.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);
    }

    ~StandInProgram()
    {
        ::setenv ("PATH", oldPath.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

    bool isReady() const { return script.existsAsFile(); }

    const juce::File folder;

private:
    const juce::File script;
    juce::String oldPath;

    JUCE_DECLARE_NON_COPYABLE (StandInProgram)
};
