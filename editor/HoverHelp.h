#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/HelpFade.h"

#include <unordered_map>

class AmalgoraEditor;
class AmalgoraProcessor;

// The editor's hover feedback: in help mode, the help bubble of the control under the pointer after it rested
// there for about half a second; and the value pop-up under a hovered knob, which stays with "Value Edit" on.
// The editor hands it its own mouse events and those of the children it listens to; the editor's timer calls tick().
class HoverHelp
{
public:
    HoverHelp (AmalgoraEditor& editor, AmalgoraProcessor& processor);

    void mouseMove (const juce::MouseEvent& e);
    void mouseEnter (const juce::MouseEvent& e);
    void mouseExit (const juce::MouseEvent& e);

    // One timer tick: fades, dwell, the bubble's text and bounds.
    void tick (bool helpMode);
    // Help mode went off: the bubble goes at once.
    void hideHelp();

    void updateValuePopup();

    juce::Slider* getHoveredKnob() const noexcept { return hoveredKnob; }
    juce::Component* getHoveredComponent() const noexcept { return hoveredComponent; }
    const HelpFade& getFade() const noexcept { return fade; }
    const juce::String& getHelpText() const noexcept { return shownText; }

private:
    void registerTargets();
    juce::String currentHelpText() const;

    AmalgoraEditor& editor;
    AmalgoraProcessor& processor;
    std::unordered_map<const juce::Component*, juce::String> knobHelpTexts, componentHelpTexts;
    juce::Slider* hoveredKnob = nullptr;
    juce::Component* hoveredComponent = nullptr;
    HelpFade fade;
    juce::String shownText;
    int shownForWidth = 0; // the bubble's bounds follow a resize while it shows
};
