#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "ThreadLoad.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace AmalgoraHost
{
class PluginHost;

// Shows a hosted plug-in's editor view the way a DAW does: the view the plug-in creates through the VST3
// interface, embedded in a top-level X window of the host at a fixed screen position. Real input reaches it
// through the X server ("xdotool"); screenshots come from the X server ("import" of ImageMagick).
// The window starts closed; the action "open" shows it. Message thread only.
class EditorWindow
{
public:
    EditorWindow (PluginHost& host, juce::Point<int> screenPosition);
    ~EditorWindow();

    bool isOpen() const noexcept { return editor != nullptr; }
    juce::Rectangle<int> getScreenBounds() const;

    // Runs one action and lets the window react (pumping the message loop). Coordinates are in the view's pixels.
    // Actions: "move:x,y", "click:x,y", "rightclick:x,y", "ctrlclick:x,y", "doubleclick:x,y", "drag:x1,y1,x2,y2",
    // "wheel:x,y,up|down", "key:name" (xdotool's key names, e.g. Escape or ctrl+z), "wait:ms", "waitsize:width,height"
    // (waits up to 20 s for the view to reach that size), "waitcolour:x,y,RRGGBB" (waits up to 20 s until the screen
    // shows that colour there, within 2 per channel: what a screenshot needs painted), "waitfile:/path" (waits up to 20
    // s for the file to exist), "settle" (lets the view's timers tick twice and runs the posted messages),
    // "resize:width,height" (as a DAW resizes the view; returns once the size the view takes has settled),
    // "screenshot:file.png", "size" (prints "size WxH"), "set:id=value" (the host changes a parameter, as --set),
    // "param:id" (prints "param id <normalised> <text>" as the host sees it), "cpu:ms" (runs the window for ms and
    // prints the message thread's CPU share, "cpu 1.23%", then every thread's, "cpu thread <id> <name> 0.12%", their
    // sum, "cpu process 1.50%", and the display's refresh rate as JUCE sees it, "cpu display 60.0 Hz" or "cpu display
    // rate unknown"), "forks" (prints how many child processes the process has forked so far, "forks 1", as countForks
    // counts: not the host's own tools), "close" and "open" (the window closes and opens again as a DAW's plug-in
    // window does; audio keeps running), "close:view" (only the plug-in's view goes; the host's window stays, empty).
    // Without the view only close, open, wait, waitfile, set, param, waitlatency, cpu and forks run. The result fails
    // for an unknown action or a tool that cannot run.
    juce::Result perform (const juce::String& action);

    // Runs the message loop for a while, sleeping until each event as a DAW's loop does; returns each
    // thread's CPU time in it per second of wall time (the editor's paints and ticks run on the message
    // thread).
    static std::vector<ThreadLoad> measureLoad (int milliseconds);
    static void printLoad (const std::vector<ThreadLoad>& loads);

    // Grabs the view's area of the screen into a PNG file.
    juce::Result screenshot (const juce::File& file);

    // Processes a quiet sine on a thread of its own while the window is open, so the meters move.
    void startAudio (double sampleRate, int blockSize);
    void stopAudio();

private:
    void open();
    void close (bool keepFrame);
    juce::Result waitForColour (juce::Point<int> viewPosition, juce::Colour expected);
    juce::Result settle();
    juce::Result settleSize();
    juce::Result runTool (const juce::StringArray& command);
    juce::Result pointer (const juce::StringArray& xdotoolArguments, juce::Point<int> viewPosition);

    PluginHost& host;
    const juce::Point<int> screenPosition;
    std::unique_ptr<juce::Component> window;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<juce::ComponentListener> sizeFollower;
    std::thread audioThread;
    std::atomic<bool> audioStop { false };

    // What the audio thread did in a load measurement's window: blocks it finished, the longest block (one
    // still running counts its time so far), and when the block under way started (0 between blocks). They
    // tell an audio thread held up inside a block from one the system did not run.
    std::atomic<int> audioBlocks { 0 };
    std::atomic<double> longestAudioBlockMs { 0.0 };
    std::atomic<double> audioBlockStartMs { 0.0 };
};
} // namespace AmalgoraHost
