#pragma once

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

// Waits, yielding, until the condition holds; false if it still does not after a generous time.
template <typename Condition>
bool becomesTrue (Condition&& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);

    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;

        std::this_thread::yield();
    }

    return true;
}

// Whether the thread of this process with this operating-system id is asleep in the kernel (blocked on a
// futex, a join, a read): the state letter of /proc/self/task/<id>/stat, after the parenthesised name.
inline bool threadIsAsleep (std::uint32_t threadId)
{
    std::ifstream stat ("/proc/self/task/" + std::to_string (threadId) + "/stat");
    std::string line;
    std::getline (stat, line);
    const auto nameEnd = line.rfind (')');
    return nameEnd != std::string::npos && nameEnd + 2 < line.size() && line[nameEnd + 2] == 'S';
}

// Whether the thread with this operating-system id has left this process: gone from /proc/self/task, which
// the kernel drops it from a moment after a join has returned.
inline bool threadHasLeft (std::uint32_t threadId)
{
    return ! std::ifstream ("/proc/self/task/" + std::to_string (threadId) + "/stat").is_open();
}
