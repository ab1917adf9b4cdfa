#include "platform/DefaultBrowser.h"

#include <cerrno>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace DefaultBrowser
{
bool open (const juce::String& address)
{
    // setsid --fork starts xdg-open in a new session and exits at once: it is reaped here, and xdg-open, which
    // may last as long as the browser it starts, belongs to no process of the host's.
    const juce::String arguments[] { "setsid", "--fork", "xdg-open", address };
    char* argv[] { const_cast<char*> (arguments[0].toRawUTF8()), const_cast<char*> (arguments[1].toRawUTF8()),
                   const_cast<char*> (arguments[2].toRawUTF8()), const_cast<char*> (arguments[3].toRawUTF8()),
                   nullptr };
    pid_t child = 0;

    // glibc runs the child in this process's memory until it execs (a vfork), unlike fork().
    if (posix_spawnp (&child, argv[0], nullptr, nullptr, argv, environ) != 0)
        return false;

    int status = 0;

    while (waitpid (child, &status, 0) < 0)
        if (errno != EINTR)
            return true; // a host that ignores SIGCHLD has it reaped already

    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}
} // namespace DefaultBrowser
