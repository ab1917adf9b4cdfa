#include <gtest/gtest.h>

#include "models/ModelWorker.h"
#include "platform/ThreadSampler.h"
#include "support/ThreadWaits.h"

#include <immintrin.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

// Counts the mutex locks taken by a thread that asks for it, by standing in for pthread_mutex_lock (std::mutex
// and JUCE's locks and events all go through it). Not under the thread sanitizer, which stands in for it itself.
namespace
{
thread_local bool countingLocksHere = false;
std::atomic<int> locksCounted { 0 };
} // namespace

#if ! defined(__SANITIZE_THREAD__)
 #define AMALGORA_COUNT_LOCKS 1

extern "C" int __pthread_mutex_lock (pthread_mutex_t* mutex);
__asm__ (".symver __pthread_mutex_lock,__pthread_mutex_lock@GLIBC_2.2.5");

extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    if (countingLocksHere)
        locksCounted.fetch_add (1, std::memory_order_relaxed);

    return __pthread_mutex_lock (mutex);
}
#endif

namespace
{
// Submits a job that reports its start and then holds until released, so the worker is known to run it
// when the caller waits. Returns the thread the job ran on.
std::thread::id runHeldJobOnWorker (ModelWorker& worker, const std::function<void()>& body)
{
    std::atomic<bool> started { false }, release { false };
    std::thread::id jobThread;

    worker.submit ([&]
    {
        jobThread = std::this_thread::get_id();
        started = true;

        while (! release.load())
            std::this_thread::yield();

        body();
    });

    const bool workerStarted = becomesTrue ([&] { return started.load(); });
    release = true;
    worker.wait();
    EXPECT_TRUE (workerStarted);
    return jobThread;
}

// Work of a given size, standing in for a channel's share of a block (a unit is roughly 0.1 µs here).
void burn (int units)
{
    volatile int sink = 0;

    for (int i = 0; i < units * 256; ++i)
        sink = sink + i;
}

// Runs the body on a thread of its own and ends the process with a failure when it does not return: a
// thread asleep for good cannot be woken, joined or stopped from here.
void expectToReturn (const char* what, const std::function<void()>& body)
{
    std::atomic<bool> returned { false };
    std::thread runner ([&] { body(); returned = true; });

    if (! becomesTrue ([&] { return returned.load(); }))
    {
        std::fprintf (stderr, "%s never returned\n", what);
        std::fflush (stderr);
        std::_Exit (EXIT_FAILURE);
    }

    runner.join();
}
} // namespace

TEST (ModelWorker, AJobTheWorkerStartedRunsThereAndPublishesItsResults)
{
    ModelWorker worker;
    worker.start();
    ASSERT_TRUE (worker.isRunning());

    const auto callerThread = std::this_thread::get_id();

    for (int i = 0; i < 200; ++i)
    {
        std::vector<int> data (64, i);
        const auto jobThread = runHeldJobOnWorker (worker, [&] { for (auto& v : data) v *= 2; });

        EXPECT_NE (jobThread, callerThread);
        EXPECT_EQ (data.front(), 2 * i);
        EXPECT_EQ (data.back(), 2 * i);
    }
}

// Waited for at once, a job runs either on the worker or, not yet started there, on the caller: in every
// case exactly once, its results visible after the wait, and a job taken back never runs again later.
TEST (ModelWorker, EveryJobRunsExactlyOnceWhicheverThreadTakesIt)
{
    ModelWorker worker;
    worker.start();

    const auto callerThread = std::this_thread::get_id();
    const auto workerThread = runHeldJobOnWorker (worker, [] {});
    std::atomic<int> runs { 0 };
    constexpr int jobs = 2000;

    for (int i = 0; i < jobs; ++i)
    {
        std::vector<int> data (64, i);
        std::thread::id jobThread;
        worker.submit ([&] { jobThread = std::this_thread::get_id(); ++runs; for (auto& v : data) v *= 2; });
        worker.wait();

        ASSERT_TRUE (jobThread == callerThread || jobThread == workerThread);
        ASSERT_EQ (runs.load(), i + 1);
        ASSERT_EQ (data.front(), 2 * i);
        ASSERT_EQ (data.back(), 2 * i);
    }

    worker.stop();
    EXPECT_EQ (runs.load(), jobs);
}

// Woken on the poster's core, the worker must not preempt the poster there.
TEST (ModelWorker, TheWorkerRunsWithThePolicyThatDoesNotPreemptOnWaking)
{
    const int callersPolicy = sched_getscheduler (0);
    ModelWorker worker;
    worker.start();

    int policy = -1;
    runHeldJobOnWorker (worker, [&] { policy = sched_getscheduler (0); });

    EXPECT_EQ (policy, SCHED_BATCH);
    EXPECT_EQ (sched_getscheduler (0), callersPolicy) << "only the worker's own thread changes";
}

// The second channel is computed with exact denormals, as the chain computes the first, even when the
// thread that started the worker flushes them.
TEST (ModelWorker, TheWorkerComputesDenormalsExactly)
{
    constexpr unsigned flushBits = 0x8040u;
    const auto savedWord = _mm_getcsr();
    _mm_setcsr (savedWord | flushBits);

    ModelWorker worker;
    worker.start();
    _mm_setcsr (savedWord);

    volatile float tiny = 1.0e-38f;
    float product = 0.0f;
    runHeldJobOnWorker (worker, [&] { product = tiny * 0.5f; });

    EXPECT_NE (product, 0.0f);
}

TEST (ModelWorker, AThrowingJobStillReleasesTheWaiter)
{
    ModelWorker worker;
    worker.start();

    worker.submit ([] { throw std::runtime_error ("job failed"); });
    worker.wait();

    int ran = 0;
    worker.submit ([&] { ++ran; });
    worker.wait();
    EXPECT_EQ (ran, 1);
}

TEST (ModelWorker, WithoutARunningThreadTheJobRunsOnTheCaller)
{
    for (bool stoppedAfterStart : { false, true })
    {
        ModelWorker worker;

        if (stoppedAfterStart)
        {
            worker.start();
            worker.stop();
        }

        std::thread::id jobThread;
        worker.submit ([&] { jobThread = std::this_thread::get_id(); });
        worker.wait();
        EXPECT_EQ (jobThread, std::this_thread::get_id());
    }
}

TEST (ModelWorker, StartTwiceKeepsOneThreadAndStopIsIdempotent)
{
    ModelWorker worker;
    worker.stop();
    worker.start();
    worker.start();
    EXPECT_TRUE (worker.isRunning());
    worker.stop();
    worker.stop();
    EXPECT_FALSE (worker.isRunning());
}

// Many short posts, each waited for at once, with jobs from empty to about twice as long as the caller
// polls: the worker's claim races the caller's take-back, its finishing races the caller going to sleep,
// and the next post races the worker going to sleep. Every job must run exactly once, no wait may sleep for good,
// and the worker must still answer a post afterwards.
TEST (ModelWorker, RacingShortPostsRunEachJobOnceAndLoseNoWakeUp)
{
    ModelWorker worker;
    worker.start();

    constexpr int jobs = 3000;
    std::vector<int> runs (jobs, 0);
    int unfinishedAtWait = 0;

    expectToReturn ("a wait for a racing job", [&]
    {
        for (int i = 0; i < jobs; ++i)
        {
            worker.submit ([&runs, i] { burn ((i % 8) * 700); ++runs[(size_t) i]; });
            burn ((i % 5) * 300);
            worker.wait();

            if (runs[(size_t) i] != 1)
                ++unfinishedAtWait;
        }
    });

    EXPECT_EQ (unfinishedAtWait, 0);
    EXPECT_EQ (std::count (runs.begin(), runs.end(), 1), jobs);
    EXPECT_NE (runHeldJobOnWorker (worker, [] {}), std::this_thread::get_id());
}

// A job posted just before the worker is stopped is run once: by the worker before it ends, or else taken
// back by the wait. A restarted worker then runs jobs again.
TEST (ModelWorker, AJobPostedAsTheWorkerStopsRunsOnceAndARestartedWorkerTakesJobs)
{
    ModelWorker worker;
    int runs = 0;

    expectToReturn ("a wait after a stop", [&]
    {
        for (int i = 0; i < 300; ++i)
        {
            worker.start();
            worker.submit ([&runs] { ++runs; });
            worker.stop();
            worker.wait();
            ASSERT_EQ (runs, i + 1);
        }
    });

    worker.start();
    EXPECT_NE (runHeldJobOnWorker (worker, [] {}), std::this_thread::get_id());
}

// A caller that has gone to sleep on a job the worker runs wakes when the job ends, not before, also when
// the worker is stopped meanwhile (the stop wakes every sleeper on the hand-off).
TEST (ModelWorker, ACallerAsleepOnARunningJobWakesOnlyWhenItEnds)
{
    for (bool stopMeanwhile : { false, true })
    {
        SCOPED_TRACE (stopMeanwhile ? "stopped while the caller sleeps" : "not stopped");
        ModelWorker worker;
        worker.start();

        std::atomic<bool> started { false }, release { false }, callerReturned { false };
        std::atomic<std::uint32_t> callerId { 0 }, stopperId { 0 };
        int result = 0, resultSeenByCaller = -1;

        std::thread caller ([&]
        {
            callerId = ThreadSampler::currentThreadId();
            worker.submit ([&]
            {
                started = true;

                while (! release.load())
                    std::this_thread::yield();

                result = 42;
            });

            // Waited for before it started, the job would be taken back and run here.
            while (! started.load())
                std::this_thread::yield();

            worker.wait();
            resultSeenByCaller = result;
            callerReturned = true;
        });

        EXPECT_TRUE (becomesTrue ([&] { return started.load() && callerId.load() != 0 && threadIsAsleep (callerId); }));
        std::thread stopper;

        if (stopMeanwhile)
        {
            stopper = std::thread ([&] { stopperId = ThreadSampler::currentThreadId(); worker.stop(); });

            // The stopper sleeps in its join once it has woken the hand-off's sleepers; the caller then
            // either sleeps again or (wrongly) returns.
            EXPECT_TRUE (becomesTrue ([&] { return stopperId.load() != 0 && threadIsAsleep (stopperId); }));
            EXPECT_TRUE (becomesTrue ([&] { return callerReturned.load() || threadIsAsleep (callerId); }));
        }

        release = true;
        caller.join();

        if (stopper.joinable())
            stopper.join();

        EXPECT_EQ (resultSeenByCaller, 42);
        EXPECT_EQ (worker.isRunning(), ! stopMeanwhile);
    }
}

// The audio thread posts and waits without taking a lock, whether the worker runs the job, the caller takes
// it back, or the caller has to sleep until the worker is done.
TEST (ModelWorker, PostingAndWaitingTakeNoLock)
{
#if AMALGORA_COUNT_LOCKS
    ModelWorker worker;
    worker.start();
    worker.submit ([] {});
    worker.wait();

    locksCounted = 0;
    countingLocksHere = true;

    for (int i = 0; i < 400; ++i)
    {
        worker.submit ([i] { burn ((i % 8) * 700); });
        burn ((i % 5) * 300);
        worker.wait();
    }

    countingLocksHere = false;
    EXPECT_EQ (locksCounted.load(), 0);
#else
    GTEST_SKIP() << "the thread sanitizer stands in for pthread_mutex_lock";
#endif
}
