#include "PrivateDisplay.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

PrivateDisplay::PrivateDisplay()
{
    // The server takes a free display number itself and writes it to its output once it accepts connections;
    // it ends at its next reset, when its last client goes.
    if (! server.start ({ "Xvfb", "-displayfd", "1", "-screen", "0", "1600x1200x24", "-nolisten", "tcp", "-terminate" },
                        juce::ChildProcess::wantStdOut))
        return;

    juce::String number;

    for (char c = 0; server.readProcessOutput (&c, 1) == 1 && c != '\n';)
        number << c;

    if (number.isEmpty() || ! number.containsOnly ("0123456789"))
        return;

    name = ":" + number;
    connection = XOpenDisplay (name.toRawUTF8());
}

PrivateDisplay::~PrivateDisplay()
{
    if (connection != nullptr)
        XCloseDisplay (connection);

    if (! server.waitForProcessToFinish (60000))
        server.kill();
}

void PrivateDisplay::stateWorkArea()
{
    const auto screen = DefaultScreen (connection);
    long area[] { 0, 0, DisplayWidth (connection, screen), DisplayHeight (connection, screen) };
    XChangeProperty (connection, DefaultRootWindow (connection), XInternAtom (connection, "_NET_WORKAREA", False),
                     XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*> (area), 4);
    XSync (connection, False);
}
