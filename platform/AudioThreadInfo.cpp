/*
 * Asks the system about the calling thread and keeps no state; a failed priority query gives 0,
 * the same as an ordinary thread's priority.
 */
#include "platform/AudioThreadInfo.h"

#include <pthread.h>
#include <sched.h>

namespace AudioThreadInfo
{
int currentProcessorNumber() noexcept
{
    return sched_getcpu();
}

int currentThreadPriority() noexcept
{
    int policy = 0;
    sched_param parameters {};

    if (pthread_getschedparam (pthread_self(), &policy, &parameters) != 0)
        return 0;

    return parameters.sched_priority;
}
} // namespace AudioThreadInfo
