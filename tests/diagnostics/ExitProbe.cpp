// Run by the tests as a process of its own: starts a logging run, lets the watchdog sample a stall of
// this (message) thread, then ends the process with the run still open, the way a host unloads the
// module without a last instance having stopped the logger. Prints what is left once the logger's exit
// destructor has run.

#include "diagnostics/DiagnosticsLogger.h"
#include "platform/ThreadSampler.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include <dirent.h>

namespace
{
std::set<std::string> threadIds()
{
    std::set<std::string> ids;

    if (auto* folder = opendir ("/proc/self/task"))
    {
        while (const auto* entry = readdir (folder))
            if (entry->d_name[0] != '.')
                ids.insert (entry->d_name);

        closedir (folder);
    }

    return ids;
}

std::set<std::string> loggerThreads;
int samplingSignal = 0;

void reportAfterUnload()
{
    const auto remaining = threadIds();
    int left = 0;

    for (const auto& id : loggerThreads)
        left += remaining.count (id) > 0 ? 1 : 0;

    struct sigaction action {};
    sigaction (samplingSignal, nullptr, &action);
    const bool restored = action.sa_handler == SIG_DFL && (action.sa_flags & SA_SIGINFO) == 0;

    std::printf ("loggerThreads=%d left=%d signalTaken=%d restored=%d\n", (int) loggerThreads.size(), left,
                 samplingSignal != 0 ? 1 : 0, restored ? 1 : 0);
    std::fflush (stdout);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
        return 2;

    const std::string home (argv[1]);
    ::setenv ("HOME", home.c_str(), 1);
    ::setenv ("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);

    // Registered before the logger exists, so it runs after the logger's exit destructor.
    std::atexit (reportAfterUnload);

    // A sanitizer's runtime starts a helper thread with the process's first thread; let it exist before
    // the snapshot, so that only the logger's own threads count as new.
    std::thread ([] {}).join();

    const auto before = threadIds();
    auto& logger = DiagnosticsLogger::getInstance();
    logger.start();

    if (! logger.started.load())
        return 3;

    for (const auto& id : threadIds())
        if (before.count (id) == 0)
            loggerThreads.insert (id);

    // An editor ticked once, then this thread stalls until the watchdog has sampled it (the sampler takes its
    // signal for the first sample; a loaded machine may wake the watchdog late).
    logger.stateFlags.store (4);
    logger.uiThreadId.store (ThreadSampler::currentThreadId());
    logger.record (DiagRecordKind::uiTick, 1.0f, 0.0f);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);

    while (ThreadSampler::signalNumber() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));

    samplingSignal = ThreadSampler::signalNumber();
    return 0;
}
