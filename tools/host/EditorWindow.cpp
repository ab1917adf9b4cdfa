/*
 * Shows a plug-in's editor in a top-level window and drives it by text actions, with mouse and key
 * input sent through xdotool. perform() splits an action into name and value, checks them, and
 * passes the work to the view, to the plug-in host or, through runTool(), to an external program.
 * Waits keep the message loop running, because the view needs that same thread to react. An
 * optional audio thread processes blocks alongside and reports its timing through atomics that the
 * "cpu" action resets and reads.
 */
#include "EditorWindow.h"

#include "EventFence.h"
#include "HostEnvironment.h"
#include "MessageLoopWaits.h"
#include "PluginHost.h"
#include "ThreadLoad.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <iostream>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <pthread.h>
#include <unistd.h>

namespace juce
{
// JUCE's own event-loop step (juce_events), not declared in its headers: with false it waits for the next
// event instead of returning at once.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace AmalgoraHost
{
namespace
{
// The top-level window keeps the size of the view it holds, as a DAW's plug-in window does.
struct SizeFollower : juce::ComponentListener
{
    // Holds a plain reference, so the window must outlive every callback; close() detaches the
    // listener before it drops the window.
    explicit SizeFollower (juce::Component& w) : window (w) {}

    void componentMovedOrResized (juce::Component& view, bool, bool wasResized) override
    {
        if (wasResized)
            window.setSize (view.getWidth(), view.getHeight());
    }

    juce::Component& window;
};

// Runs a command to its end while the message loop keeps running; false if it cannot start or ends badly.
bool runPumping (const juce::StringArray& command, juce::String& errors)
{
    juce::ChildProcess process;

    if (! startUncounted (process, command, juce::ChildProcess::wantStdErr))
    {
        errors = "Cannot run " + command[0] + " (is it installed?)";
        return false;
    }

    // The X server queues the tool's events for this process: keep reading them while the tool runs.
    while (process.isRunning())
        PluginHost::pumpMessages (5);

    // Read only after the tool has ended: reading waits for the tool's output to close, and the
    // message loop would stand still meanwhile.
    errors = process.readAllProcessOutput();
    return process.getExitCode() == 0;
}

// The colour the X server shows at a point of the screen, read through a connection of its own.
juce::Colour screenPixel (Display* display, juce::Point<int> screen)
{
    auto* image = XGetImage (display, DefaultRootWindow (display), screen.x, screen.y, 1, 1, AllPlanes, ZPixmap);

    if (image == nullptr)
        return {};

    const auto pixel = XGetPixel (image, 0, 0);
    // Cuts one colour channel out of the pixel by shifting until the mask's lowest set bit is at
    // bit 0. With mask 0xff00 and pixel 0x12ab34 the value starts as 0xab00 and ends, eight shifts
    // later, as 0xab.
    const auto channel = [pixel] (unsigned long mask)
    {
        auto value = pixel & mask;

        for (; mask != 0 && (mask & 1) == 0; mask >>= 1)
            value >>= 1;

        return (juce::uint8) value;
    };

    const juce::Colour colour (channel (image->red_mask), channel (image->green_mask), channel (image->blue_mask));
    // The image belongs to this function, and its masks are read above, so it can be freed only
    // now.
    XDestroyImage (image);
    return colour;
}

// Each channel may differ by up to 2: 100 matches 102 but not 103. Alpha is not compared.
bool isNear (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) <= 2 && std::abs (a.getGreen() - b.getGreen()) <= 2
           && std::abs (a.getBlue() - b.getBlue()) <= 2;
}

// Reads "12, -5" as 12 and -5 when count is 2. The list is cleared first, so after a failure it
// may hold the numbers read before the bad token.
juce::Result parseNumbers (const juce::String& text, int count, std::vector<int>& numbers)
{
    const auto tokens = juce::StringArray::fromTokens (text, ",", "");
    numbers.clear();

    for (const auto& token : tokens)
    {
        // containsOnly accepts an empty string, so the gap in "1,,2" needs the separate isEmpty
        // test.
        if (! token.trim().containsOnly ("-0123456789") || token.trim().isEmpty())
            return juce::Result::fail ("Not a number: " + token);

        numbers.push_back (token.trim().getIntValue());
    }

    if ((int) numbers.size() != count)
        return juce::Result::fail ("Expected " + juce::String (count) + " numbers in " + text);

    return juce::Result::ok();
}
} // namespace

EditorWindow::EditorWindow (PluginHost& h, juce::Point<int> position) : host (h), screenPosition (position) {}

EditorWindow::~EditorWindow()
{
    // The audio thread uses the plug-in and this object's atomics, so it is joined before anything
    // goes away. Destroying a std::thread that is still joinable would also end the program.
    stopAudio();
    close (false);
}

void EditorWindow::open()
{
    auto* instance = host.getInstance();

    // Returns without a word when there is nothing to do or nothing to show; a caller learns the
    // outcome from isOpen().
    if (isOpen() || instance == nullptr || ! instance->hasEditor())
        return;

    editor.reset (instance->createEditorIfNeeded());

    if (editor == nullptr)
        return;

    // A window left by close (true) is used again: it keeps its place and its listener and is not
    // put on the desktop a second time.
    const auto newWindow = window == nullptr;

    if (newWindow)
    {
        window = std::make_unique<juce::Component> ("Amalgora host window");
        window->setOpaque (true);
        window->setTopLeftPosition (screenPosition);
        sizeFollower = std::make_unique<SizeFollower> (*window);
    }

    window->addAndMakeVisible (*editor);
    // The view may not know its size yet, so each side is at least one pixel.
    window->setSize (juce::jmax (1, editor->getWidth()), juce::jmax (1, editor->getHeight()));
    editor->addComponentListener (sizeFollower.get());

    if (newWindow)
    {
        window->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        window->setVisible (true);
        window->toFront (true);
    }

    // The view attaches once the window is mapped; then it tells the host its size.
    PluginHost::pumpMessagesUntil ([this] { return editor->getWidth() > 10; }, 20000);
    settleSize();
}

void EditorWindow::close (bool keepFrame)
{
    if (editor != nullptr)
    {
        // JUCE's XEmbedComponent answers a ConfigureNotify of the view's window with a posted call on itself
        // that its destructor does not cancel; a resize just before closing crashed the host. What the
        // events handled so far posted runs first.
        MessageLoopWaits::flushPostedMessages();
        // The listener and the view go first, since the listener refers to the window that may be
        // dropped below.
        editor->removeComponentListener (sizeFollower.get());
        editor.reset();
    }

    // With keepFrame the empty window stays on screen, and the next open() puts its view into it.
    if (! keepFrame)
        window.reset();

    // Taking down the view or the window can post messages as well; they run here, before the
    // caller goes on.
    MessageLoopWaits::flushPostedMessages();
}

juce::Rectangle<int> EditorWindow::getScreenBounds() const
{
    return editor != nullptr ? editor->getScreenBounds() : juce::Rectangle<int>();
}

juce::Result EditorWindow::runTool (const juce::StringArray& command)
{
    // Only xdotool produces input events to wait for, so other tools run without the fence.
    const auto isXdotool = command[0] == "xdotool";
    EventFence fence;
    auto full = command;

    // xdotool carries out its arguments in order, so the fence's moves are sent after the events
    // the caller asked for.
    if (isXdotool)
        full.addArray (fence.moveArguments());

    juce::String errors;

    // runPumping writes "Cannot run" itself when the tool does not start; any other text is the
    // tool's own stderr and gets the tool's name in front.
    if (! runPumping (full, errors))
        return juce::Result::fail (errors.startsWith ("Cannot run") ? errors : command[0] + " failed: " + errors);

    // The fence gets a way to run further commands while it waits, and those too keep the message
    // loop going.
    if (isXdotool && ! fence.waitUntilPassed ([&] (const juce::StringArray& poke) { runPumping (poke, errors); }))
        return juce::Result::fail ("The events of " + command.joinIntoString (" ") + " were not handled within 30 s");

    // What the events left for later has happened once the posted messages have run.
    if (! MessageLoopWaits::flushPostedMessages())
        return juce::Result::fail ("The message loop did not get through its queue");

    return juce::Result::ok();
}

juce::Result EditorWindow::pointer (const juce::StringArray& xdotoolArguments, juce::Point<int> viewPosition)
{
    // For a view at (100, 50) on the screen, the view position (20, 30) becomes (120, 80). --sync
    // holds xdotool until the pointer has moved, so the arguments added after it act at the new
    // place.
    const auto screen = getScreenBounds().getPosition() + viewPosition;
    juce::StringArray command { "xdotool", "mousemove", "--sync", juce::String (screen.x), juce::String (screen.y) };
    command.addArray (xdotoolArguments);
    return runTool (command);
}

juce::Result EditorWindow::perform (const juce::String& action)
{
    // "click:10,20" gives the name "click" and the value "10,20"; "settle" has no colon and gives
    // an empty value. Only the first colon splits, so a value may contain more of them.
    const auto name = action.upToFirstOccurrenceOf (":", false, false).trim();
    const auto value = action.fromFirstOccurrenceOf (":", false, false).trim();

    if (name == "open")
    {
        open();
        return isOpen() ? juce::Result::ok() : juce::Result::fail ("The plug-in did not open an editor view");
    }

    // What runs without a window: the host's side and the measurement.
    const juce::StringArray withoutView { "close", "wait", "set", "param", "cpu", "waitlatency", "forks", "waitfile" };

    // The view actions below use the editor without a null test and rely on this check. A new
    // action that works without a view has to be added to the list above.
    if (! isOpen() && ! withoutView.contains (name))
        return juce::Result::fail ("The plug-in has no editor window");

    if (name == "close")
    {
        if (value.isNotEmpty() && value != "view")
            return juce::Result::fail ("close takes nothing or \"view\"");

        close (value == "view");
        return juce::Result::ok();
    }

    std::vector<int> n;

    // Fills n before calling then, so the lambdas may index it up to count - 1; when parsing
    // fails, then is not called.
    auto withNumbers = [&] (int count, const std::function<juce::Result()>& then)
    {
        const auto parsed = parseNumbers (value, count, n);
        return parsed.failed() ? parsed : then();
    };

    // Without further arguments pointer() just moves the mouse.
    if (name == "move")
        return withNumbers (2, [&] { return pointer ({}, { n[0], n[1] }); });

    if (name == "click")
        return withNumbers (2, [&] { return pointer ({ "click", "1" }, { n[0], n[1] }); });

    // In X, button 1 is the left one and 3 the right one.
    if (name == "rightclick")
        return withNumbers (2, [&] { return pointer ({ "click", "3" }, { n[0], n[1] }); });

    if (name == "doubleclick")
        return withNumbers (2, [&] { return pointer ({ "click", "--repeat", "2", "1" }, { n[0], n[1] }); });

    // The key goes down and up within one xdotool run, so ctrl is not held over into the next
    // action.
    if (name == "ctrlclick")
        return withNumbers (2, [&] {
            return pointer ({ "keydown", "ctrl", "click", "1", "keyup", "ctrl" }, { n[0], n[1] });
        });

    if (name == "drag")
        return withNumbers (4, [&] {
            // pointer() converts only the start point and passes its arguments on unchanged, so
            // the end point is turned into screen coordinates here.
            const auto to = getScreenBounds().getPosition() + juce::Point<int> (n[2], n[3]);
            return pointer ({ "mousedown", "1", "mousemove", "--sync", juce::String (to.x), juce::String (to.y),
                              "mouseup", "1" },
                            { n[0], n[1] });
        });

    if (name == "wheel")
    {
        // "40,60,up" splits at its last comma into the direction "up" and the position "40,60". X
        // reports the wheel as button 4 for up and 5 for down.
        const auto direction = value.fromLastOccurrenceOf (",", false, false).trim();

        if (direction != "up" && direction != "down")
            return juce::Result::fail ("wheel needs x,y,up|down");

        const auto parsed = parseNumbers (value.upToLastOccurrenceOf (",", false, false), 2, n);
        return parsed.failed() ? parsed : pointer ({ "click", direction == "up" ? "4" : "5" }, { n[0], n[1] });
    }

    if (name == "key")
    {
        if (value.isEmpty())
            return juce::Result::fail ("key needs a key name");

        return runTool ({ "xdotool", "key", value });
    }

    if (name == "wait")
        return withNumbers (1, [&] {
            PluginHost::pumpMessages (juce::jmax (0, n[0]));
            return juce::Result::ok();
        });

    if (name == "waitcolour")
    {
        // "10,20,ff8000" gives the point (10, 20) and, with full alpha put in front, the colour
        // 0xffff8000.
        const auto hex = value.fromLastOccurrenceOf (",", false, false).trim();
        const auto parsed = parseNumbers (value.upToLastOccurrenceOf (",", false, false), 2, n);

        if (parsed.failed())
            return parsed;

        if (hex.length() != 6 || ! hex.containsOnly ("0123456789abcdefABCDEF"))
            return juce::Result::fail ("waitcolour needs x,y,RRGGBB");

        return waitForColour ({ n[0], n[1] }, juce::Colour ((juce::uint32) (0xff000000u | (juce::uint32) hex.getHexValue32())));
    }

    if (name == "settle")
        return settle();

    if (name == "waitsize")
        return withNumbers (2, [&] {
            const auto reached = PluginHost::pumpMessagesUntil (
                [&] { return editor->getWidth() == n[0] && editor->getHeight() == n[1]; }, 20000);
            return reached ? juce::Result::ok()
                           : juce::Result::fail ("The view did not reach " + value + " within 20 s");
        });

    if (name == "waitfile")
    {
        // juce::File expects an absolute path. exists() is also true for a folder, so this action
        // can wait for either.
        if (! juce::File::isAbsolutePath (value))
            return juce::Result::fail ("waitfile needs an absolute path");

        return PluginHost::pumpMessagesUntil ([&] { return juce::File (value).exists(); }, 20000)
                   ? juce::Result::ok()
                   : juce::Result::fail (value + " did not appear within 20 s");
    }

    if (name == "set")
        return host.applyAssignment (value);

    // A VST3 plug-in tells the host of a new latency from its message loop, some time after the change.
    if (name == "waitlatency")
        return withNumbers (1, [&] {
            auto& instance = *host.getInstance();
            const auto reached = PluginHost::pumpMessagesUntil ([&] { return instance.getLatencySamples() == n[0]; },
                                                                30000);
            return reached ? juce::Result::ok()
                           : juce::Result::fail ("The host saw a latency of " + juce::String (instance.getLatencySamples())
                                                 + " samples, not " + value + ", after 30 s");
        });

    if (name == "param")
    {
        auto* parameter = host.findParameter (value);

        if (parameter == nullptr)
            return juce::Result::fail ("Unknown parameter: " + value);

        // getValue() is the normalised value from 0 to 1; the text after it is the plug-in's own
        // wording of that value.
        std::cout << "param " << value << " " << parameter->getValue() << " " << parameter->getCurrentValueAsText()
                  << std::endl;
        return juce::Result::ok();
    }

    if (name == "forks")
    {
        std::cout << "forks " << getForkCount() << std::endl;
        return juce::Result::ok();
    }

    if (name == "cpu")
        return withNumbers (1, [&] {
            // Reset first, so that the figures printed below cover this measurement and not the
            // blocks before it.
            audioBlocks.store (0);
            longestAudioBlockMs.store (0.0);
            printLoad (measureLoad (juce::jmax (1, n[0])));

            if (audioThread.joinable())
            {
                auto longest = longestAudioBlockMs.load();

                // A block that is still running has not been added to the longest time yet. If the
                // longest so far is 3 ms and the current block began 40 ms ago, 40 ms is reported;
                // a start of 0 means that no block is running.
                if (const auto started = audioBlockStartMs.load(); started > 0.0)
                    longest = std::max (longest, juce::Time::getMillisecondCounterHiRes() - started);

                std::cout << "audio blocks " << audioBlocks.load() << " longest " << juce::String (longest, 1) << " ms"
                          << std::endl;
            }

            return juce::Result::ok();
        });

    if (name == "resize")
        return withNumbers (2, [&] {
            // The plug-in may answer with another size, so success here means that the size has
            // come to rest, not that it is the one asked for.
            editor->setSize (n[0], n[1]);
            return settleSize();
        });

    // A relative name is taken from the current working directory; an absolute path is used as it
    // stands.
    if (name == "screenshot")
        return screenshot (juce::File::getCurrentWorkingDirectory().getChildFile (value));

    if (name == "size")
    {
        std::cout << "size " << editor->getWidth() << "x" << editor->getHeight() << std::endl;
        return juce::Result::ok();
    }

    return juce::Result::fail ("Unknown window action: " + action);
}

std::vector<ThreadLoad> EditorWindow::measureLoad (int milliseconds)
{
    const auto before = ThreadTimes::now();
    // The end is worked out from the snapshot's clock but compared with JUCE's millisecond
    // counter, so the two must share a time base.
    const auto endTime = before.wallSeconds * 1000.0 + milliseconds;

    // A DAW's event loop sleeps until an event arrives; JUCE's runDispatchLoopUntil polls every millisecond,
    // which would add its own cost to the measurement.
    while (juce::Time::getMillisecondCounterHiRes() < endTime)
        juce::dispatchNextMessageOnSystemQueue (false);

    // Waiting for an event can carry the loop past endTime, so the second snapshot marks the real
    // end of the span.
    return threadLoadsBetween (before, ThreadTimes::now());
}

void EditorWindow::printLoad (const std::vector<ThreadLoad>& loads)
{
    const auto percent = [] (double share) { return juce::String (share * 100.0, 2) + "%"; };
    // Must be called on the message thread: its kernel thread id is what picks that thread out of
    // the list.
    const auto messageThread = (int) gettid();
    double total = 0.0;

    // The message thread gets a line of its own ahead of the full list, where it appears again as
    // "message".
    for (const auto& load : loads)
        if (load.id == messageThread)
            std::cout << "cpu " << percent (load.share) << std::endl;

    for (const auto& load : loads)
    {
        total += load.share;
        std::cout << "cpu thread " << load.id << " " << (load.id == messageThread ? "message" : load.name.quoted())
                  << " " << percent (load.share) << std::endl;
    }

    std::cout << "cpu process " << percent (total) << std::endl;

    // Without a rate from the display JUCE runs its windows' vertical-blank timers at 100 Hz.
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    // Both a missing display and a display without a known rate end up as "rate unknown".
    const auto rate = display != nullptr ? display->verticalFrequencyHz : std::nullopt;
    std::cout << "cpu display " << (rate.has_value() ? juce::String (*rate, 1) + " Hz" : juce::String ("rate unknown"))
              << std::endl;
}

juce::Result EditorWindow::waitForColour (juce::Point<int> viewPosition, juce::Colour expected)
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return juce::Result::fail ("Cannot open the X display");

    // Worked out once before the wait, so the window has to stay where it is until the colour
    // shows.
    const auto screen = getScreenBounds().getPosition() + viewPosition;
    juce::Colour shown;
    // The assignment inside the condition keeps the last colour read, which the failure message
    // then reports.
    const auto reached = PluginHost::pumpMessagesUntil ([&] { return isNear (shown = screenPixel (display, screen), expected); },
                                                        20000);
    XCloseDisplay (display);

    return reached ? juce::Result::ok()
                   : juce::Result::fail ("The view's pixel " + viewPosition.toString() + " did not show "
                                         + expected.toDisplayString (false) + " within 20 s (it shows "
                                         + shown.toDisplayString (false) + ")");
}

// 1000 / 30 is 33 in whole numbers, so the wait is for two ticks of a 33 ms timer.
juce::Result EditorWindow::settle()
{
    // The view's timers (its ticks, its repaints, its announcements to the host) run at up to 30 a second,
    // on the plug-in's timer thread, which is scheduled as the host's own is.
    return MessageLoopWaits::waitForTimerTicks (1000 / 30, 2) ? juce::Result::ok()
                                                              : juce::Result::fail ("The message loop did not settle");
}

juce::Result EditorWindow::settleSize()
{
    // The plug-in answers a size with the one its limits allow, through the host, maybe in more than one step.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 20000.0;

    for (;;)
    {
        // The size counts as settled once a whole settle() passes without a change. If a request
        // for 500x300 is corrected to 600x400 during the first pass, the bounds differ and a
        // second pass has to confirm 600x400.
        const auto before = editor->getBounds();

        if (const auto settled = settle(); settled.failed())
            return settled;

        if (editor->getBounds() == before)
            return juce::Result::ok();

        // Looked at only after a change, so a view that has come to rest succeeds even when the
        // time is up.
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return juce::Result::fail ("The view's size did not settle within 20 s");
    }
}

juce::Result EditorWindow::screenshot (const juce::File& file)
{
    if (! isOpen())
        return juce::Result::fail ("The plug-in has no editor window");

    // Let pending repaints reach the X server first.
    if (const auto settled = settle(); settled.failed())
        return settled;
    // Taken after settling, because the view's bounds may still change during that wait.
    const auto area = getScreenBounds();
    file.getParentDirectory().createDirectory();
    // A 400x300 view at (100, 50) gives "400x300+100+50".
    const auto crop = juce::String (area.getWidth()) + "x" + juce::String (area.getHeight()) + "+"
                      + juce::String (area.getX()) + "+" + juce::String (area.getY());
    // The root window is captured, so the picture holds what the screen shows there, including
    // anything lying over the view. +repage drops the crop's offset from the saved image.
    return runTool ({ "import", "-window", "root", "-crop", crop, "+repage", file.getFullPathName() });
}

void EditorWindow::startAudio (double sampleRate, int blockSize)
{
    auto* instance = host.getInstance();

    // A second call while the thread runs changes nothing; a new rate or block size needs
    // stopAudio() first.
    if (instance == nullptr || audioThread.joinable())
        return;

    // stopAudio() leaves the flag set, and a restarted thread would otherwise end before its first
    // block.
    audioStop.store (false);
    audioThread = std::thread ([this, instance, sampleRate, blockSize]
    {
        pthread_setname_np (pthread_self(), "host audio");
        // processBlock takes its input from and writes its output to the same buffer, so the
        // larger channel count is needed.
        const auto channels = juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer (channels, blockSize);
        juce::MidiBuffer midi;
        double phase = 0.0;
        // The phase step of a 440 Hz tone: about 0.0576 radians per sample at 48 kHz.
        const auto step = 2.0 * juce::MathConstants<double>::pi * 440.0 / sampleRate;
        // 512 samples at 48 kHz make about 10.7 ms; the thread sleeps this long after each block,
        // on top of the time the block took.
        const auto blockTime = std::chrono::duration<double> ((double) blockSize / sampleRate);

        while (! audioStop.load())
        {
            // Refilled for each block because processBlock overwrites the buffer. The phase runs
            // on from block to block, so the sine has no jump at the seams.
            for (int i = 0; i < blockSize; ++i, phase += step)
                for (int channel = 0; channel < channels; ++channel)
                    buffer.setSample (channel, i, (float) (0.25 * std::sin (phase)));

            const auto started = juce::Time::getMillisecondCounterHiRes();
            // Set while processBlock runs and back to 0 afterwards, so that "cpu" can see a block
            // that has not returned yet.
            audioBlockStartMs.store (started);
            instance->processBlock (buffer, midi);
            const auto took = juce::Time::getMillisecondCounterHiRes() - started;
            audioBlockStartMs.store (0.0);

            // Raises the maximum without a lock while "cpu" may reset it from the message thread.
            // A failed exchange loads the current value into longest, so the loop tries again only
            // while this block is still the longer one.
            for (auto longest = longestAudioBlockMs.load();
                 took > longest && ! longestAudioBlockMs.compare_exchange_weak (longest, took);)
            {
            }

            audioBlocks.fetch_add (1);
            std::this_thread::sleep_for (blockTime);
        }
    });
}

void EditorWindow::stopAudio()
{
    // The thread looks at the flag once per block, so the join lasts until the current block and
    // its sleep are over. Calling this with no thread running is harmless, as the destructor does.
    audioStop.store (true);

    if (audioThread.joinable())
        audioThread.join();
}
} // namespace AmalgoraHost
