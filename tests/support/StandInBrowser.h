#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

// A stand-in for the desktop's browser opener: a script named xdg-open first on the PATH that writes
// the address it is given into a file.
class StandInBrowser
{
public:
    StandInBrowser()
    {
        folder.createDirectory();
        auto script = folder.getChildFile ("xdg-open");
        script.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + record.getFullPathName() + "\"\n", false, false, "\n");
        script.setExecutePermission (true);
        oldPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
        ::setenv ("PATH", (folder.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);
    }

    bool isReady() const { return folder.getChildFile ("xdg-open").existsAsFile(); }

    ~StandInBrowser()
    {
        ::setenv ("PATH", oldPath.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

    // The addresses opened so far, waiting (generously: each is a process started on a possibly busy
    // machine) for the expected number.
    juce::StringArray addresses (int expected = 1) const
    {
        juce::StringArray opened;
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 20000.0;

        while (opened.size() < expected && juce::Time::getMillisecondCounterHiRes() < deadline)
        {
            juce::Thread::sleep (20);

            // A line counts once it is whole.
            if (const auto text = record.loadFileAsString(); text.endsWithChar ('\n'))
                opened = juce::StringArray::fromLines (text.trim());
        }

        return opened;
    }

private:
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("amalgora-browser-", "", false);
    juce::File record = folder.getChildFile ("opened.txt");
    juce::String oldPath;
};
