#pragma once

#include <juce_core/juce_core.h>

namespace AmalgoraHost
{
// Makes Xlib safe for a process in which JUCE opens the display from more than one thread (the host's
// message thread and a hosted JUCE plug-in's own message thread), and keeps an X error from ending the
// process when no window manager runs (as under Xvfb). Call first in main, before JUCE starts. Does
// nothing without a DISPLAY, where nothing opens one.
void prepareXlibForThreads();

// Counts the child processes this process forks from now on, whichever copy of JUCE forks them (the host's
// or a hosted plug-in's): a fork makes every page of the process copy-on-write, and the audio thread pays
// for that on its next blocks. Call once in main; counts forks through fork(), as JUCE's ChildProcess makes,
// except those of the host's own tools started through startUncounted.
void countForks();
int getForkCount();

// Starts one of the host's own tools (xdotool, import) as ChildProcess::start does; its fork is not counted.
bool startUncounted (juce::ChildProcess& process, const juce::StringArray& command, int streamFlags);
} // namespace AmalgoraHost
