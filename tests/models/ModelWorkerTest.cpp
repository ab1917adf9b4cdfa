#include <gtest/gtest.h>

#include "models/ModelWorker.h"

#include <immintrin.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

namespace
{
// Polls a condition set by another thread, for up to a generous time.
bool becomesTrue (const std::atomic<bool>& flag)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);

    while (! flag.load())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;

        std::this_thread::yield();
    }

    return true;
}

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

    const bool workerStarted = becomesTrue (started);
    release = true;
    worker.wait();
    EXPECT_TRUE (workerStarted);
    return jobThread;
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
