#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace AmalgoraHost
{
// CPU time of every thread of this process (Linux: /proc/self/task/*/schedstat, in nanoseconds), so a
// measurement can tell the message thread, the audio thread, and each JUCE copy's timer and message threads
// apart.
struct ThreadTimes
{
    struct Thread
    {
        int id = 0;
        juce::String name;
        std::uint64_t cpuNanoseconds = 0;
    };

    static ThreadTimes now();

    std::vector<Thread> threads;
    double wallSeconds = 0.0;
};

// One thread's share of a core between two snapshots; a thread born in between counts from zero.
struct ThreadLoad
{
    int id = 0;
    juce::String name;
    double share = 0.0;
};

std::vector<ThreadLoad> threadLoadsBetween (const ThreadTimes& before, const ThreadTimes& after);
} // namespace AmalgoraHost
