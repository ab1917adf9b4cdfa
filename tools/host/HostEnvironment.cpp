#include "HostEnvironment.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace AmalgoraHost
{
namespace
{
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
} // namespace AmalgoraHost
