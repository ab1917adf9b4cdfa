/*
 * Checks that a helper thread's request puts that thread under SCHED_BATCH while the thread that
 * started it keeps its earlier policy.
 */
#include <gtest/gtest.h>

#include "platform/WorkerScheduling.h"

#include <sched.h>

#include <thread>

TEST (WorkerScheduling, TheCallingThreadTakesThePolicyAndNoOtherDoes)
{
    const int callersPolicy = sched_getscheduler (0);
    bool taken = false;
    int policy = -1;

    std::thread helper ([&]
    {
        taken = WorkerScheduling::makeCurrentThreadYieldOnWake();
        policy = sched_getscheduler (0);
    });
    // After the join the helper's plain variables can be read without a race.
    helper.join();

    EXPECT_TRUE (taken);
    EXPECT_EQ (policy, SCHED_BATCH);
    EXPECT_EQ (sched_getscheduler (0), callersPolicy);
}
