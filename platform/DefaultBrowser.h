#pragma once

#include <juce_core/juce_core.h>

// The desktop's default browser (xdg-open).
namespace DefaultBrowser
{
// Opens the address in its own session, returning once the browser is on its way (false if it could not be
// started). The address reaches xdg-open as one argument; no shell reads it. The host's process is not
// forked (a fork makes all its memory copy-on-write, and its audio thread stalls on the page faults), and
// no child of it is left to reap, whatever the host does with SIGCHLD.
bool open (const juce::String& address);
} // namespace DefaultBrowser
