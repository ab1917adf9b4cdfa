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

private:
    void timerCallback() override;

    bool open = true;
};

// Runs the message loop of the calling (message) thread.
void pumpMessages (int milliseconds);

// Stalls the calling thread: busy in its own code, or asleep in the C library.
void watchdogTestStallBySpinning (int milliseconds);
void watchdogTestStallBySleeping (int milliseconds);
} // namespace DiagTest
