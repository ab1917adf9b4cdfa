#pragma once

#include <cstdint>

// Interrupts another thread of this process for an instant to see where it is: its program counter
// and, on request, a bounded call stack.
//
// A dedicated real-time signal is sent to the thread; its handler runs on that thread, writes only into
// memory prepared beforehand (no allocation, no lock) and wakes the caller, which waits a bounded time.
// A thread that is not scheduled in that time (a busy machine) answers when it next runs: the request
// stays standing and the sampler's next call takes that answer instead of sending another signal.
// The signal is taken on the first sample, from the real-time signals nobody else handles, and given
// back when the last sampler is destroyed. Samplers may coexist; their samples are taken one at a time.
class ThreadSampler
{
public:
    static constexpr int maxFrames = 32;

    struct Sample
    {
        std::uint64_t pc = 0;
        std::uint64_t frames[maxFrames] {}; // innermost first: the program counter, then return addresses
        int numFrames = 0;
    };

    enum class Result
    {
        sampled,
        noSuchThread, // the thread is not (or no longer) a thread of this process
        noAnswer      // no signal could be taken or sent, or the handler did not run in time
    };

    ThreadSampler();
    ~ThreadSampler();

    // The operating system's id of the calling thread, as `sample` takes it.
    static std::uint32_t currentThreadId() noexcept;

    // Whether a thread with this id runs in this process.
    static bool isThreadAlive (std::uint32_t threadId) noexcept;

    // Samples the thread; with `stackFrames` above 0 also up to that many frames of its stack (at most
    // maxFrames). After noAnswer the request stands, and the next call for the same thread returns its
    // answer as soon as the thread has given it.
    Result sample (std::uint32_t threadId, int stackFrames, Sample& out, int timeoutMs = 20);

    // Gives up a standing request, so that no later call returns an answer given before this point.
    void withdraw();

    // The signal number in use, 0 before the first sample.
    static int signalNumber() noexcept;

private:
    bool requestStanding = false; // only this sampler's user thread reads or writes it

    ThreadSampler (const ThreadSampler&) = delete;
    ThreadSampler& operator= (const ThreadSampler&) = delete;
};
