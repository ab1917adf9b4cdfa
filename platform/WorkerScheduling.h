#pragma once

// How a helper thread that takes over half of the audio thread's work is scheduled. Woken on the core of the
// thread that posted the work, a normally scheduled thread preempts the poster there: the two halves then run
// one after the other, with two thread switches in between. A thread that does not preempt on waking starts at
// once on an idle core, and otherwise the poster takes the work back. Linux: SCHED_BATCH. Elsewhere the
// system's default scheduling stays.
namespace WorkerScheduling
{
// Applies to the calling thread. Returns whether the policy was taken; a refusal leaves the thread as it was.
bool makeCurrentThreadYieldOnWake() noexcept;
} // namespace WorkerScheduling
