#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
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

    // Sets the stop flag, wakes the thread and joins it. Safe when it never started.
    void stop();

    bool isRunning() const noexcept { return workerThread.joinable(); }

    // Hands the job to the worker. Without a running worker the job runs here, at once, so a caller
    // that waits afterwards never blocks forever.
    void submit (Job job);

    // Returns once the submitted job has run: runs it here when the worker has not started it, else
    // waits for the worker, polling briefly before sleeping on the done event (a thread put to sleep can
    // take longer to wake than the rest of the job takes). Records the time as a filmWait timing when
    // diagnostics are on.
    void wait();

private:
    void threadLoop();
    void runJob() noexcept;
    void finishJob();
    void pollForDone() const noexcept;

    // Where the posted job stands; the worker and the caller claim it by changing posted.
    enum JobState : int
    {
        noJob,
        posted,
        runningOnWorker,
        doneOnWorker,
        takenBack
    };

    std::thread workerThread;
    juce::WaitableEvent workerStart, workerDone;
    bool workerStop = false;
    bool ranInline = false;
    std::atomic<int> jobState { noJob };
    Job workerJob;

    JUCE_DECLARE_NON_COPYABLE (ModelWorker)
};
