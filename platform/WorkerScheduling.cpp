/*
 * Moves the calling thread to the batch scheduling policy.
 */
#include "platform/WorkerScheduling.h"

#include <sched.h>

namespace WorkerScheduling
{
bool makeCurrentThreadYieldOnWake() noexcept
{
    // SCHED_BATCH accepts only static priority 0.
    const sched_param batch {};
    return sched_setscheduler (0, SCHED_BATCH, &batch) == 0;
}
} // namespace WorkerScheduling
