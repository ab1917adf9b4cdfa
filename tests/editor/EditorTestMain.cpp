#include "HostEnvironment.h"
#include "support/JuceTestRun.h"

// The editor's tests open real windows on an X display (Xvfb in CI) that has no window manager.
int main (int argc, char** argv)
{
    AmalgoraHost::prepareXlibForThreads();
    return JuceTestRun::runAll (argc, argv);
}
