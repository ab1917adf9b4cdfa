#include "models/ModelWorker.h"

#include "diagnostics/DiagnosticsLogger.h"

#include <immintrin.h>

#if defined(__linux__)
 #include <sched.h>
#endif

namespace
{
// How long a caller polls for a job the worker is running before it sleeps on the done event.
constexpr double pollMilliseconds = 0.25;
} // namespace

ModelWorker::~ModelWorker()
{
    stop();
}

void ModelWorker::start()
{
    if (workerThread.joinable())
        return;

    workerStop = false;
    workerThread = std::thread ([this] { threadLoop(); });
}

void ModelWorker::stop()
{
    workerStop = true;
    workerStart.signal();

    if (workerThread.joinable())
        workerThread.join();
}

void ModelWorker::submit (Job job)
{
    workerJob = std::move (job);
    ranInline = ! workerThread.joinable();

    if (ranInline)
    {
        runJob();
        return;
    }

    jobState.store (posted, std::memory_order_release);
    workerStart.signal();
}

void ModelWorker::wait()
{
    if (ranInline)
    {
        ranInline = false;
        return;
    }

    auto& logger = DiagnosticsLogger::getInstance();

    if (! logger.enabled.load (std::memory_order_relaxed))
    {
        finishJob();
        return;
    }

    const double started = logger.now();
    finishJob();
    logger.record (DiagRecordKind::filmWait, (float) ((logger.now() - started) * 1000.0), 0.0f);
}

void ModelWorker::finishJob()
{
    int expected = posted;

    if (jobState.compare_exchange_strong (expected, takenBack, std::memory_order_acq_rel))
    {
        runJob();
        return;
    }

    // The worker runs the job: the event is signalled once it is done, and taking the signal keeps the
    // event clear for the next job.
    pollForDone();
    workerDone.wait (-1);
}

void ModelWorker::pollForDone() const noexcept
{
    const auto limit = juce::Time::getHighResolutionTicks()
                     + juce::Time::secondsToHighResolutionTicks (pollMilliseconds * 0.001);

    while (jobState.load (std::memory_order_acquire) != doneOnWorker)
    {
        for (int i = 0; i < 16; ++i)
            _mm_pause();

        if (juce::Time::getHighResolutionTicks() > limit)
            return;
    }
}

void ModelWorker::threadLoop()
{
    // Exact denormals, as the chain computes the first channel, whatever the starting thread had set.
    _mm_setcsr (_mm_getcsr() & ~0x8040u);

#if defined(__linux__)
    // Woken on the core of the thread that posted the job, a normal thread preempts it there: the two channels
    // then run one after the other, with two thread switches in between. A batch thread does not preempt on
    // waking; it starts at once on an idle core, and otherwise the poster takes the job back.
    const sched_param batch {};
    sched_setscheduler (0, SCHED_BATCH, &batch);
#endif

    for (;;)
    {
        workerStart.wait (-1);

        if (workerStop)
            return;

        // A job the caller took back, or a wake-up left over from one, leaves nothing to do.
        int expected = posted;

        if (! jobState.compare_exchange_strong (expected, runningOnWorker, std::memory_order_acq_rel))
            continue;

        runJob();

        // The state changes before the signal: the caller submits the next job only after the signal, so
        // this store can never overwrite that job's state.
        jobState.store (doneOnWorker, std::memory_order_release);
        workerDone.signal();
    }
}

void ModelWorker::runJob() noexcept
{
    if (! workerJob)
        return;

    try
    {
        workerJob();
    }
    catch (...)
    {
        // A failing job must not leave the waiting audio thread stuck or take the host down.
    }
}
