#pragma once

#include "editor/OptionsPanel.h"
#include "editor/SlideToggle.h"

#include <juce_gui_basics/juce_gui_basics.h>

class AmalgoraProcessor;

// The window's preset row: the preset box and its menu, the A/B switch and the copy button. The widgets
// and the copy button's flash countdown (counted down by the editor's tick) belong to the editor; this
// keeps them in step with the processor, whose preset and slot operations do the work. Message thread only.
class PresetRow
{
public:
    struct Widgets
    {
        juce::ComboBox& presetBox;
        OptionsPanel& presetPanel;
        SlideToggle& abToggle;
        juce::TextButton& abCopyButton;
        int& copyFlashCountdown;
    };

    PresetRow (AmalgoraProcessor& processor, Widgets widgets);
    ~PresetRow();

    void refreshPresetBox();
    void showPresetMenu();
    // Opens the menu under the box, as wide as the box, or closes it when it is open.
    void togglePresetMenu (juce::Rectangle<int> editorBounds);

    void loadUserDefaultPreset();
    void loadFactoryDefault();
    void applyFactoryPreset (int index, int id);
    void onUserPresetChosen (const juce::File& file, int id);
    void storeSlotPresetName();
    void updateAbDisplay();

    void switchSlot();
    void copySlot();

    // One editor tick: the box is filled again after a save, and the display follows the active slot and
    // the copy flash.
    void followProcessor();

    const juce::Array<juce::File>& getUserPresetFiles() const noexcept { return userPresetFiles; }

    static constexpr int copyFlashTicks = 10;

private:
    AmalgoraProcessor& processor;
    Widgets widgets;
    juce::Array<juce::File> userPresetFiles;
    bool lastSlotSeen = false;
    int lastCountdownSeen = -1;
};
