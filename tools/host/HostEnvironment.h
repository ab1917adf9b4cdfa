#pragma once

namespace AmalgoraHost
{
// Makes Xlib safe for a process in which JUCE opens the display from more than one thread (the host's
// message thread and a hosted JUCE plug-in's own message thread), and keeps an X error from ending the
// process when no window manager runs (as under Xvfb). Call first in main, before JUCE starts. Does
// nothing without a DISPLAY, where nothing opens one.
void prepareXlibForThreads();
} // namespace AmalgoraHost
