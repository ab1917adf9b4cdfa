#include <gtest/gtest.h>

#include "models/ModelWorker.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

TEST (ModelWorker, RunsEachJobOnItsOwnThreadAndPublishesItsResults)
{
    ModelWorker worker;
    worker.start();
    ASSERT_TRUE (worker.isRunning());

    const auto callerThread = std::this_thread::get_id();

    for (int i = 0; i < 200; ++i)
    {
        std::vector<int> data (64, i);
        std::thread::id jobThread;
        worker.submit ([&] { jobThread = std::this_thread::get_id(); for (auto& v : data) v *= 2; });
        worker.wait();

        EXPECT_NE (jobThread, callerThread);
        EXPECT_EQ (data.front(), 2 * i);
        EXPECT_EQ (data.back(), 2 * i);
    }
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
