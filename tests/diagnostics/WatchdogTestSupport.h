#pragma once

#include "LoggerTestSupport.h"

#include <juce_events/juce_events.h>

namespace DiagTest
{
// What an open editor does for the logger: touches the heartbeat when it opens and closes, and on
// every tick of its 33 ms timer while logging is on names the message thread and records a uiTick.
// Lives on the message thread.
class EditorStandIn : private juce::Timer
{
public:
    EditorStandIn();
    ~EditorStandIn() override;

    void close();

    // Ticks so far; from the first one on the logger knows the message thread as the editor's.
    int ticks() const noexcept { return tickCount; }

private:
    void timerCallback() override;

    bool open = true;
    int tickCount = 0;
};

// Runs the message loop of the calling (message) thread.
void pumpMessages (int milliseconds);

// Runs the message loop until the stand-in has ticked (generous: a loaded machine runs timers late).
bool pumpUntilTicked (const EditorStandIn& editor, int ticks);

// Stalls the calling thread: busy in its own code, or asleep in the C library.
void watchdogTestStallBySpinning (int milliseconds);
void watchdogTestStallBySleeping (int milliseconds);
} // namespace DiagTest
