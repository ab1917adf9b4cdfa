#pragma once

#include "support/StandInProgram.h"

// A stand-in for the desktop's browser opener: xdg-open first on the PATH, writing the address it is
// given into a file.
class StandInBrowser
{
public:
    bool isReady() const { return program.isReady(); }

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
    const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .getNonexistentChildFile ("amalgora-browser-", "", false);
    const juce::File record = folder.getChildFile ("opened.txt");
    const StandInProgram program { folder, "xdg-open",
                                   "printf '%s\\n' \"$1\" >> \"" + record.getFullPathName() + "\"" };
};
