#include "models/ModelWorker.h"

#include "diagnostics/DiagnosticsLogger.h"
#include "platform/AddressWait.h"
#include "platform/WorkerScheduling.h"

#include <immintrin.h>

namespace
{
// How long a caller polls for a job the worker is running before it sleeps.
constexpr double pollMilliseconds = 0.25;

// Marks this thread asleep on the word (`sleepingBit`) and sleeps while the word stays as marked. `current` is
// the word as last seen and is reloaded on return; when the word changed before the mark was set, it returns
// at once, so the caller's loop looks at the new word first.
void sleepMarked (std::atomic<std::uint32_t>& word, std::uint32_t& current, std::uint32_t sleepingBit) noexcept
{
    if ((current & sleepingBit) == 0
        && ! word.compare_exchange_weak (current, current | sleepingBit, std::memory_order_acq_rel,
                                         std::memory_order_acquire))
        return;

    AddressWait::waitWhileEqual (word, current | sleepingBit);
    current = word.load (std::memory_order_acquire);
}
} // namespace

ModelWorker::~ModelWorker()
{
    stop();
}

void ModelWorker::start()
{
    if (workerThread.joinable())
        return;

    workerThread = std::thread ([this] { threadLoop(); });
}

void ModelWorker::stop()
{
    // A bit of the word, not a separate flag: the change itself stops a sleep that is about to begin.
    state.fetch_or (stopRequested, std::memory_order_acq_rel);
    AddressWait::wakeAll (state);

    if (workerThread.joinable())
        workerThread.join();

    state.fetch_and (~std::uint32_t (stopRequested | workerSleeping), std::memory_order_acq_rel);
}

std::uint32_t ModelWorker::enterPhase (std::uint32_t phase) noexcept
{
    auto current = state.load (std::memory_order_relaxed);

    while (! state.compare_exchange_weak (current, (current & stopRequested) | phase, std::memory_order_acq_rel,
                                          std::memory_order_relaxed))
    {
    }

    return current;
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

    if ((enterPhase (posted) & workerSleeping) != 0)
        AddressWait::wakeOne (state);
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
    auto current = state.load (std::memory_order_acquire);

    while (phaseOf (current) == posted)
    {
        if (state.compare_exchange_weak (current, (current & ~std::uint32_t (phaseMask)) | takenBack,
                                         std::memory_order_acq_rel, std::memory_order_acquire))
        {
            runJob();
            return;
        }
    }

    pollForDone();
    sleepUntilDone();
}

void ModelWorker::pollForDone() const noexcept
{
    const auto limit = juce::Time::getHighResolutionTicks()
                     + juce::Time::secondsToHighResolutionTicks (pollMilliseconds * 0.001);

    while (phaseOf (state.load (std::memory_order_acquire)) == runningOnWorker)
    {
        for (int i = 0; i < 16; ++i)
            _mm_pause();

        if (juce::Time::getHighResolutionTicks() > limit)
            return;
    }
}

void ModelWorker::sleepUntilDone() noexcept
{
    auto current = state.load (std::memory_order_acquire);

    while (phaseOf (current) == runningOnWorker)
        sleepMarked (state, current, callerSleeping);
}

void ModelWorker::threadLoop()
{
    // Exact denormals, as the chain computes the first channel, whatever the starting thread had set.
    _mm_setcsr (_mm_getcsr() & ~0x8040u);

    // Woken on the poster's core, the worker must not preempt it there: the halves would run in turn.
    WorkerScheduling::makeCurrentThreadYieldOnWake();

    auto current = state.load (std::memory_order_acquire);

    while ((current & stopRequested) == 0)
    {
        if (phaseOf (current) == posted)
        {
            // The caller may take the job back first: then the exchange fails and the loop sees takenBack.
            if (state.compare_exchange_weak (current, (current & ~std::uint32_t (phaseMask)) | runningOnWorker,
                                             std::memory_order_acq_rel, std::memory_order_acquire))
            {
                runJob();

                if ((enterPhase (doneOnWorker) & callerSleeping) != 0)
                    AddressWait::wakeOne (state);

                current = state.load (std::memory_order_acquire);
            }

            continue;
        }

        // Nothing to run (no job yet, or the last one is done or was taken back): sleep until the word changes.
        sleepMarked (state, current, workerSleeping);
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
