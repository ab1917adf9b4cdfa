#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <thread>

// The per-processor worker that computes the second channel of a block-based model while the audio
// thread computes the first. One job at a time: every submit is followed by exactly one wait on the
// same thread. The thread is started by the processor's first preparation and ended by its destructor.
class ModelWorker
{
public:
    using Job = std::function<void()>;

    ModelWorker() = default;
    ~ModelWorker();

    // Starts the thread unless it already runs. Throws std::system_error when no thread can be made.
    void start();

    // Sets the stop flag, wakes the thread and joins it. Safe when it never started.
    void stop();

    bool isRunning() const noexcept { return workerThread.joinable(); }

    // Hands the job to the worker. Without a running worker the job runs here, at once, so a caller
    // that waits afterwards never blocks forever.
    void submit (Job job);

    // Waits for the submitted job; records the wait as a filmWait timing when diagnostics are on.
    void wait();

private:
    void threadLoop();
    void runJob() noexcept;

    std::thread workerThread;
    juce::WaitableEvent workerStart, workerDone;
    bool workerStop = false;
    bool ranInline = false;
    Job workerJob;

    JUCE_DECLARE_NON_COPYABLE (ModelWorker)
};
