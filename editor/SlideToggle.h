#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

// The editor's segmented switch: a strip of two or three labelled positions with a translucent knob that
// slides to the selected one. A press only reports the position; the owner acts and then sets the index, so
// the knob always shows the owner's state. Message thread only.
class SlideToggle : public juce::Component, private juce::Timer
{
public:
    SlideToggle() = default;
    ~SlideToggle() override;

    void setLabels (const juce::String& label0, const juce::String& label1);
    void setLabels (const juce::String& label0, const juce::String& label1, const juce::String& label2);
    void setColours (juce::Colour colour0, juce::Colour colour1, juce::Colour colour2, juce::Colour text);
    void setIndex (int index, bool animate);
    void setIndexFromBool (bool flag, bool animate) { setIndex (flag ? 1 : 0, animate); }
    void setPositionEnabled (int position, bool enabled);
    void setTypeface (juce::Typeface::Ptr face);
    void setFontHeight (float height);

    int getIndex() const noexcept { return targetIndex; }
    float getKnobPosition() const noexcept { return knobPosition; }
    int getNumPositions() const noexcept { return numPositions; }
    const juce::String& getLabel (int position) const { return labels[(size_t) juce::jlimit (0, 3, position)]; }
    juce::Typeface::Ptr getTypeface() const { return typeface; }
    bool isAnimating() const noexcept { return isTimerRunning(); }
    // The colour a position's label is drawn in now (for the selected label: its position colour).
    juce::Colour getLabelColour (int position) const;

    std::function<void()> onClick;
    std::function<void (int)> onIndex;
    std::function<void (int, bool)> onChange; // position, pop-up-menu click

    void mouseDown (const juce::MouseEvent&) override;
    void enablementChanged() override { repaint(); }
    void paint (juce::Graphics&) override;

    // One animation step, as the 16 ms timer does it.
    void advanceAnimation() { timerCallback(); }

private:
    void timerCallback() override;
    float contentAlpha() const;

    int targetIndex = 0;
    float knobPosition = 0.0f;
    int numPositions = 2;
    std::array<bool, 4> positionEnabled { true, true, true, true };
    std::array<juce::String, 4> labels { "A", "B", {}, {} };
    std::array<juce::Colour, 4> positionColours { juce::Colour (0xff4fc3f7), juce::Colour (0xffff9800),
                                                  juce::Colour (0xffff8800), juce::Colour (0xfffdd835) };
    juce::Colour textColour { 0xffddddee };
    float fontHeight = 12.0f;
    juce::Typeface::Ptr typeface;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SlideToggle)
};
