#include "HostEnvironment.h"

#include <X11/Xlib.h>

#include <atomic>
#include <cstdlib>

#include <pthread.h>

namespace AmalgoraHost
{
namespace
{
std::atomic<int> forkCount { 0 };

// Set on a thread while it starts one of the host's tools: the fork pthread_atfork then reports is the host's.
thread_local bool startingOwnTool = false;

int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

void prepareXlibForThreads()
{
    const auto* display = std::getenv ("DISPLAY");

    if (display == nullptr || *display == '\0')
        return;

    XInitThreads();
    XSetErrorHandler (ignoreXError);
}

void countForks()
{
    pthread_atfork ([] {
        if (! startingOwnTool)
            forkCount.fetch_add (1);
    }, nullptr, nullptr);
}

int getForkCount()
{
    return forkCount.load();
}

bool startUncounted (juce::ChildProcess& process, const juce::StringArray& command, int streamFlags)
{
    startingOwnTool = true;
    const auto started = process.start (command, streamFlags);
    startingOwnTool = false;
    return started;
}
} // namespace AmalgoraHost
