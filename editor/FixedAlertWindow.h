#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The notice window of the editor (About box, Professional Mode notice): an alert window without icon that
// cannot be dragged and draws with the software renderer like the editor.
class FixedAlertWindow : public juce::AlertWindow
{
public:
    FixedAlertWindow (const juce::String& title, const juce::String& message);

    void mouseDown (const juce::MouseEvent&) override {}
    void mouseDrag (const juce::MouseEvent&) override {}
    void visibilityChanged() override;

    // The editor that shows the notice; its timer keeps the notice centred over it.
    juce::Component::SafePointer<juce::Component> editor;

private:
    void selectSoftwareRenderer();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FixedAlertWindow)
};
