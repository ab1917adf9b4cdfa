#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "MessageLoopWaits.h"

#include <algorithm>
#include <array>

// A tiny window of this process, never shown, that xdotool moves once it has sent its events. The X server
// reports the move behind those events, and this process handles X events in order, so once the move has
// been seen here the events before it have been handled too. JUCE reads X events only when new ones arrive
// on its connection (a round trip can leave some queued unread), so another move is asked for now and then.
struct EventFence : juce::Component
{
    EventFence()
    {
        setBounds (-40, -40, 1, 1);
        addToDesktop (juce::ComponentPeer::windowIsTemporary);
        juce::Desktop::getMousePosition(); // a round trip: the window stands here before anyone moves it
    }

    ~EventFence() override { removeFromDesktop(); }

    juce::StringArray moveArguments()
    {
        const auto id = (juce::uint64) (juce::pointer_sized_uint) getPeer()->getNativeHandle();
        const auto target = targets[(size_t) moves++ % targets.size()];
        return { "windowmove", juce::String (id), juce::String (target.x), juce::String (target.y) };
    }

    // Runs the message loop until the move has been seen, asking for another move through runXdotool each
    // quarter second it has not been; says whether it was seen in time.
    template <typename RunXdotool>
    bool waitUntilPassed (RunXdotool&& runXdotool, int timeoutMs = 30000)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

        while (! MessageLoopWaits::pumpUntil ([this] { return passed; }, 250)
               && juce::Time::getMillisecondCounterHiRes() < deadline)
        {
            juce::StringArray poke { "xdotool" };
            poke.addArray (moveArguments());
            runXdotool (poke);
        }

        return passed;
    }

    void moved() override
    {
        passed = passed || std::find (targets.begin(), targets.end(), getPosition()) != targets.end();
    }

    const std::array<juce::Point<int>, 2> targets { { { -60, -50 }, { -50, -60 } } };
    size_t moves = 0;
    bool passed = false;
};
