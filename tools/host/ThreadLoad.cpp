/*
 * Measures how much of a core each thread used: the caller takes one snapshot before and one after
 * the work, and the difference in CPU time is divided by the elapsed wall time.
 */
#include "ThreadLoad.h"

#include <algorithm>

namespace AmalgoraHost
{
ThreadTimes ThreadTimes::now()
{
    ThreadTimes times;
    times.wallSeconds = juce::Time::getMillisecondCounterHiRes() * 0.001;

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*",
                                                            juce::File::findDirectories))
    {
        const auto task = entry.getFile();
        const auto schedstat = task.getChildFile ("schedstat").loadFileAsString();

        // A thread that ended while the folder was read has no files left.
        if (schedstat.isEmpty())
            continue;

        Thread thread;
        thread.id = task.getFileName().getIntValue();
        thread.name = task.getChildFile ("comm").loadFileAsString().trim();
        // The first field is the time spent running, so "5000 70 3" gives 5000.
        thread.cpuNanoseconds = (std::uint64_t) schedstat.upToFirstOccurrenceOf (" ", false, false).getLargeIntValue();
        times.threads.push_back (thread);
    }

    std::sort (times.threads.begin(), times.threads.end(), [] (const auto& a, const auto& b) { return a.id < b.id; });
    return times;
}

std::vector<ThreadLoad> threadLoadsBetween (const ThreadTimes& before, const ThreadTimes& after)
{
    const auto elapsed = after.wallSeconds - before.wallSeconds;
    std::vector<ThreadLoad> loads;

    // Without elapsed time no share can be computed, so the list is empty.
    if (elapsed <= 0.0)
        return loads;

    for (const auto& thread : after.threads)
    {
        // Threads are matched by id, and those that ended before the second snapshot are left out.
        const auto earlier = std::find_if (before.threads.begin(), before.threads.end(),
                                           [&] (const auto& t) { return t.id == thread.id; });
        const auto start = earlier != before.threads.end() ? earlier->cpuNanoseconds : 0;
        // The subtraction is unsigned, so a smaller later count gives 0 instead of wrapping. Half
        // a second used within two gives a share of 0.25.
        const auto used = thread.cpuNanoseconds >= start ? thread.cpuNanoseconds - start : 0;
        loads.push_back ({ thread.id, thread.name, (double) used * 1.0e-9 / elapsed });
    }

    return loads;
}
} // namespace AmalgoraHost
