#include "HostEnvironment.h"
#include "support/JuceTestRun.h"

// The host's tests run on the main thread, which becomes the host's message thread; the plug-in runs its own.
int main (int argc, char** argv)
{
    AmalgoraHost::prepareXlibForThreads();
    return JuceTestRun::runAll (argc, argv);
}
