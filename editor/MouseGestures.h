#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

class AmalgoraEditor;
class AmalgoraProcessor;

// What the editor's own mouse handling does where a control has none: footer drags of "analogClipCeil" and
// "dryWet", mutes by Ctrl-click or right-click, stepping buttons, closing menus missed by a press, and typed
// value entry by double-click. The editor hands it its own mouse events and those of the children it listens to.
class MouseGestures
{
public:
    MouseGestures (AmalgoraEditor& editor, AmalgoraProcessor& processor);

    void mouseDown (const juce::MouseEvent& e);
    void mouseDrag (const juce::MouseEvent& e);
    void mouseUp (const juce::MouseEvent& e);
    void mouseDoubleClick (const juce::MouseEvent& e);

    // Ctrl held or the right button: JUCE 7's isPopupMenu() is the right button only.
    static bool isModifier (const juce::ModifierKeys& modifiers) noexcept;
    // The normalised value of a footer drag: 200 units of movement span the range; the larger of the
    // horizontal (right positive) and the vertical (up positive) movement counts, a tie the vertical.
    static float dragValue (float startValue, juce::Point<int> start, juce::Point<int> now) noexcept;
    // The next choice of a stepping button, forwards or (with the modifier) backwards.
    static int nextChoice (int current, int count, bool backwards) noexcept;

    void toggleSectionMute (juce::Slider& knob, std::atomic<bool>& flag);

    const juce::RangedAudioParameter* getDragParameter() const noexcept { return dragParameter; }

private:
    void startDrag (const char* parameterId, juce::Point<int> p);
    bool closePanelsMissing (juce::Point<int> p);
    void stepButton (const char* parameterId, bool backwards);

    AmalgoraEditor& editor;
    AmalgoraProcessor& processor;
    juce::RangedAudioParameter* dragParameter = nullptr;
    juce::Point<int> dragStartPosition;
    float dragStartValue = 0.0f;
};
