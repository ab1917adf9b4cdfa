#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

// The per-processor worker that computes the second channel of a block-based model while the audio
// thread computes the first. One job at a time: every submit is followed by exactly one wait on the
// same thread. The thread is started by the processor's first preparation and ended by its destructor.
// A job the worker has not started by the time the caller waits is taken back and run by the caller:
// a worker that is slow to wake, or that shares the caller's core, then costs no more than running
// both channels on one thread.
class ModelWorker
{
public:
    using Job = std::function<void()>;

    ModelWorker() = default;
    ~ModelWorker();

    // Starts the thread unless it already runs. Throws std::system_error when no thread can be made.
    void start();

    // Asks the thread to end, wakes it and joins it. Safe when it never started. A job posted and not yet
    // started by then is left for the caller's wait, which takes it back.
    void stop();

    bool isRunning() const noexcept { return workerThread.joinable(); }

    // Hands the job to the worker. Without a running worker the job runs here, at once, so a caller
    // that waits afterwards never blocks forever.
    void submit (Job job);

    // Returns once the submitted job has run: runs it here when the worker has not started it, else
    // waits for the worker, polling briefly before it sleeps (a thread put to sleep can take longer to
    // wake than the rest of the job takes). Records the time as a filmWait timing when diagnostics are on.
    void wait();

private:
    void threadLoop();
    void runJob() noexcept;
    void finishJob();
    void pollForDone() const noexcept;
    void sleepUntilDone() noexcept;

    // One word holds the whole hand-off, so the caller and the worker claim a posted job by one
    // compare-and-swap each (it runs exactly once) and need no lock. The low bits say where the job stands;
    // a thread that is about to sleep on the word sets its sleeping bit first, and whoever changes the
    // word clears that bit and wakes the sleeper, so a wake costs a system call only when someone sleeps.
    enum StateBits : std::uint32_t
    {
        noJob = 0,
        posted = 1,
        runningOnWorker = 2,
        doneOnWorker = 3,
        takenBack = 4,
        phaseMask = 7,

        workerSleeping = 8,
        callerSleeping = 16,
        stopRequested = 32
    };

    static std::uint32_t phaseOf (std::uint32_t state) noexcept { return state & phaseMask; }

    // Replaces the phase and drops both sleeping bits; returns the word as it was.
    std::uint32_t enterPhase (std::uint32_t phase) noexcept;

    std::thread workerThread;
    bool ranInline = false;
    std::atomic<std::uint32_t> state { noJob };
    Job workerJob;

    JUCE_DECLARE_NON_COPYABLE (ModelWorker)
};
