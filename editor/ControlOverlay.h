#pragma once

#include "editor/ControlPainters.h"
#include "editor/HelpPopup.h"

#include <unordered_map>
#include <vector>

class CustomLookAndFeel;
class OptionsPanel;

// What the editor draws over its children: the icons of its icon buttons, the value rings of its knobs,
// the peak LED bars and the help bubble. Each element is drawn only when its area meets the clip, so a
// repaint of one knob draws that knob's ring and nothing else of this kind. Message thread only.
class ControlOverlay
{
public:
    enum class Ring
    {
        levelGraded,
        clipDrive,
        inputTrim,
        outputTrim,
        shelf
    };

    // Registration, in drawing order.
    void addIcon (juce::Button& button, ControlPainters::Icon icon);
    void addRing (juce::Slider& knob, Ring ring);
    // Menus that nothing is drawn over while they are open (with their open sub-panels).
    void keepClearOf (const OptionsPanel& panel);

    struct Values
    {
        float inputLevelDb = -999.0f, outputLevelDb = -999.0f;
        float gainReductionShare = 0.0f; // the held gain reduction as a share of the bar's 6 dB
        std::array<float, 4> heldPeaks {};
        juce::Rectangle<int> peakColumnArea;
        const juce::Component* helpLabel = nullptr;
        juce::String helpText;
        float helpOpacity = 0.0f;
    };

    void paint (juce::Graphics& g, const juce::Component& editor, const Values& values, CustomLookAndFeel& lookAndFeel);

    // How often each knob's ring was drawn since the last reset, for measuring partial repaints.
    int getRingPaintCount (const juce::Slider& knob) const;
    int getTotalRingPaintCount() const noexcept { return totalRingPaints; }
    int getIconPaintCount() const noexcept { return iconPaints; }
    void resetPaintCounts();

    const HelpPopup& getHelpPopup() const noexcept { return helpPopup; }

private:
    void paintRing (juce::Graphics& g, const juce::Slider& knob, Ring ring, const ControlPainters::RingGeometry& geometry,
                    const juce::Component& editor, float s, const Values& values);

    std::vector<std::pair<juce::Button*, ControlPainters::Icon>> icons;
    std::vector<std::pair<juce::Slider*, Ring>> rings;
    std::vector<const OptionsPanel*> clearPanels;
    std::unordered_map<const juce::Slider*, int> ringPaints;
    int totalRingPaints = 0, iconPaints = 0;
    HelpPopup helpPopup;
};
