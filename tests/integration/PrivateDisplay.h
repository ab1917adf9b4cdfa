#pragma once

#include <juce_core/juce_core.h>

struct _XDisplay;

// An X server of the test's own (Xvfb, no window manager), so that a test can give its display what a
// desktop has without changing the display the other tests share. This object stays connected while it
// lives, so the server keeps what was set on it; the server ends once its last client has gone.
class PrivateDisplay
{
public:
    PrivateDisplay();
    ~PrivateDisplay();

    bool isOpen() const noexcept { return connection != nullptr; }

    // ":N", for DISPLAY.
    juce::String getName() const { return name; }

    // States the whole screen as the work area on the root window, as window managers do.
    void stateWorkArea();

private:
    juce::ChildProcess server;
    juce::String name;
    _XDisplay* connection = nullptr;

    JUCE_DECLARE_NON_COPYABLE (PrivateDisplay)
};
