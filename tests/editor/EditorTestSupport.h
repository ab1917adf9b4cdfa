#pragma once

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "EventFence.h"
#include "MessageLoopWaits.h"

#include <algorithm>
#include <array>
#include <functional>

namespace EditorTest
{
// Paints a component with its children into an image of its size, as its window would show it.
inline juce::Image snapshot (juce::Component& component, float scale = 1.0f)
{
    const auto width = juce::jmax (1, juce::roundToInt ((float) component.getWidth() * scale));
    const auto height = juce::jmax (1, juce::roundToInt ((float) component.getHeight() * scale));
    juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    component.paintEntireComponent (g, true);
    return image;
}

// A mouse event at a position of a component, with modifiers (left button unless given otherwise).
inline juce::MouseEvent mouseEventAt (juce::Component& component, juce::Point<float> position,
                                      juce::ModifierKeys modifiers = juce::ModifierKeys::leftButtonModifier)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(),
             position,
             modifiers,
             juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation,
             juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY,
             &component,
             &component,
             now,
             position,
             now,
             1,
             false };
}

// Runs the message loop for a while so posted calls and timers run.
inline void pump (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

// Runs the message loop until a condition holds or the time is up; generous, because a loaded machine may
// take long to deliver events, run timers or show a window. Says whether the condition came to hold.
inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 10000)
{
    return MessageLoopWaits::pumpUntil (condition, timeoutMs);
}

// The currently modal component once it is of the given type (a dialog or question opened
// asynchronously), or nullptr if none such appears in time.
template <typename ModalType>
ModalType* waitForModal (int timeoutMs = 10000)
{
    ModalType* modal = nullptr;
    pumpUntil ([&] { return (modal = dynamic_cast<ModalType*> (juce::Component::getCurrentlyModalComponent())) != nullptr; },
               timeoutMs);
    return modal;
}

// Runs the messages posted so far: a check that something did not happen cannot pass only because it came late.
inline void flushPostedMessages()
{
    EXPECT_TRUE (MessageLoopWaits::flushPostedMessages()) << "the message loop did not get through its queue";
}

// Real pointer and key events: xdotool sends them to the X server, which hands them to this process's
// windows as a person's mouse and keyboard would.
inline bool canSendRealEvents()
{
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty()
           && juce::File ("/usr/bin/xdotool").existsAsFile();
}

// Runs a command to its end while this process keeps handling its messages and events.
inline bool runPumping (const juce::StringArray& command, int timeoutMs)
{
    juce::ChildProcess process;

    if (! process.start (command))
        return false;

    return pumpUntil ([&] { return ! process.isRunning(); }, timeoutMs);
}

// Runs xdotool and waits until this process has handled the events it caused.
inline void xdotool (const juce::StringArray& arguments)
{
    constexpr int timeoutMs = 30000;
    EventFence fence;
    juce::StringArray command { "xdotool" };
    command.addArray (arguments);
    command.addArray (fence.moveArguments());

    if (! runPumping (command, timeoutMs))
    {
        ADD_FAILURE() << "xdotool did not run to its end: " << command.joinIntoString (" ");
        return;
    }

    EXPECT_TRUE (fence.waitUntilPassed ([] (const juce::StringArray& poke) { runPumping (poke, timeoutMs); }, timeoutMs))
        << "the events of " << command.joinIntoString (" ") << " were not handled";
    flushPostedMessages(); // what the events left for later (a focus check, a modal window's callback)
}

// The xdotool arguments that move the pointer to a point of a component (waiting until it is there). None
// when it is there already: xdotool would wait long for a move that never comes.
inline juce::StringArray moveArguments (const juce::Component& component, juce::Point<int> local)
{
    const auto screen = component.localPointToGlobal (local);

    if (juce::Desktop::getMousePosition() == screen)
        return {};

    return { "mousemove", "--sync", juce::String (screen.x), juce::String (screen.y) };
}

inline void moveTo (const juce::Component& component, juce::Point<int> local)
{
    xdotool (moveArguments (component, local));
}

// One xdotool run: the move, then the given presses (for example { "click", "3" }).
inline void pressAt (const juce::Component& component, juce::Point<int> local, const juce::StringArray& presses)
{
    auto arguments = moveArguments (component, local);
    arguments.addArray (presses);
    xdotool (arguments);
}

// The move and the click in two runs, so what the hover opens is there before the press.
inline void clickAt (const juce::Component& component, juce::Point<int> local, const juce::String& button = "1")
{
    moveTo (component, local);
    xdotool ({ "click", button });
}

// Keys go to the window of a component even if another process's window has the X focus.
inline void keysTo (const juce::Component& component, const juce::StringArray& keys)
{
    auto* peer = component.getPeer();

    if (peer == nullptr)
    {
        ADD_FAILURE() << "the component has no window";
        return;
    }

    const auto id = (juce::uint64) (juce::pointer_sized_uint) peer->getNativeHandle();
    juce::StringArray arguments { "key", "--window", juce::String (id), "--delay", "40" };
    arguments.addArray (keys);
    xdotool (arguments);
}

// The real pointer rests wherever an earlier test left it: the display outlives a test process while any
// other process holds it open. A window shown under it gets the hover a person's resting mouse gives (a
// knob's value pop-up, say). This moves it to the display's bottom-right corner, away from the windows the
// tests open at the top left.
inline void parkPointer()
{
    if (! canSendRealEvents())
        return;

    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();

    if (display == nullptr)
        return;

    const auto corner = display->totalArea.getBottomRight() - juce::Point<int> (1, 1);

    if (juce::Desktop::getMousePosition() != corner)
        xdotool ({ "mousemove", "--sync", juce::String (corner.x), juce::String (corner.y) });
}

// The share of pixels in an area that differ from a colour by more than a tolerance per channel.
inline float shareDifferentFrom (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour,
                                 int tolerance = 8)
{
    int different = 0, total = 0;
    area = area.getIntersection (image.getBounds());

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            ++total;

            if (std::abs (c.getRed() - colour.getRed()) > tolerance
                || std::abs (c.getGreen() - colour.getGreen()) > tolerance
                || std::abs (c.getBlue() - colour.getBlue()) > tolerance)
                ++different;
        }

    return total == 0 ? 0.0f : (float) different / (float) total;
}
} // namespace EditorTest
