#include "WatchdogTestSupport.h"

#include "platform/ThreadSampler.h"

#include "MessageLoopWaits.h"

#include <chrono>
#include <thread>

namespace DiagTest
{
EditorStandIn::EditorStandIn()
{
    DiagnosticsLogger::getInstance().touchUiHeartbeat();
    startTimer (33);
}

EditorStandIn::~EditorStandIn()
{
    close();
}

void EditorStandIn::close()
{
    if (! open)
        return;

    open = false;
    DiagnosticsLogger::getInstance().touchUiHeartbeat();
    stopTimer();
}

void EditorStandIn::timerCallback()
{
    auto& logger = DiagnosticsLogger::getInstance();
    ++tickCount;

    if (! logger.enabled.load())
        return;

    const auto start = logger.now();
    logger.uiThreadId.store (ThreadSampler::currentThreadId());
    logger.record (DiagRecordKind::uiTick, static_cast<float> ((logger.now() - start) * 1000.0), 0.0f);
}

void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

bool pumpUntilTicked (const EditorStandIn& editor, int ticks)
{
    return MessageLoopWaits::pumpUntil ([&] { return editor.ticks() >= ticks; }, 20000);
}

// Not inlined, and the call of each followed by an empty statement in its callers' place, so that the
// function is its own frame on the stack.
__attribute__ ((noinline)) void watchdogTestStallBySpinning (int milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);

    // Long stretches of arithmetic between clock reads keep the thread in this function.
    while (std::chrono::steady_clock::now() < end)
        for (volatile int i = 0; i < 200000; i = i + 1)
            asm volatile ("");

    asm volatile ("");
}

__attribute__ ((noinline)) void watchdogTestStallBySleeping (int milliseconds)
{
    std::this_thread::sleep_for (std::chrono::milliseconds (milliseconds));
    asm volatile ("");
}
} // namespace DiagTest
