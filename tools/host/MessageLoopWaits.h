#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

// Waits on the message thread for what the message loop does, by condition rather than by time: a loaded
// machine may run posted messages and timers arbitrarily late.
namespace MessageLoopWaits
{
// Runs the message loop until a condition holds or the time is up; says whether it came to hold.
inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 10000, int stepMs = 10)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return condition();

        juce::MessageManager::getInstance()->runDispatchLoopUntil (stepMs);
    }

    return true;
}

// Runs the messages posted so far, and those they post in turn (the queue is first in, first out, so a
// marker has run only after everything before it): whatever they change has changed afterwards.
inline bool flushPostedMessages (int timeoutMs = 30000)
{
    for (int round = 0; round < 2; ++round)
    {
        auto done = std::make_shared<std::atomic<bool>> (false);
        juce::MessageManager::callAsync ([done] { done->store (true); });

        if (! pumpUntil ([&] { return done->load(); }, timeoutMs, 1))
            return false;
    }

    return true;
}

// Lets every timer of this process with at most the given interval fire at least `ticks` times from now: a
// timer of that interval started here falls due no earlier than such a timer, and its calls come a whole
// interval apart, so one that was running already fires between any two of them. Then runs what those
// calls posted.
inline bool waitForTimerTicks (int intervalMs, int ticks = 1, int timeoutMs = 30000)
{
    struct Ticker : juce::Timer
    {
        void timerCallback() override { ++calls; }
        int calls = 0;
    } ticker;

    ticker.startTimer (intervalMs);
    const auto ticked = pumpUntil ([&] { return ticker.calls > ticks; }, timeoutMs, 1);
    ticker.stopTimer();
    return ticked && flushPostedMessages (timeoutMs);
}
} // namespace MessageLoopWaits
