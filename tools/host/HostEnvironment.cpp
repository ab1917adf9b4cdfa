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
    pthread_atfork ([] { forkCount.fetch_add (1); }, nullptr, nullptr);
}

int getForkCount()
{
    return forkCount.load();
}
} // namespace AmalgoraHost
