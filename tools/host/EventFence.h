#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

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

    void moved() override
    {
        passed = passed || std::find (targets.begin(), targets.end(), getPosition()) != targets.end();
    }

    const std::array<juce::Point<int>, 2> targets { { { -60, -50 }, { -50, -60 } } };
    size_t moves = 0;
    bool passed = false;
};
