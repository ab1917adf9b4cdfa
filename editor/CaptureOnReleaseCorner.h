#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The window's bottom-right resize corner; tells its owner when a drag ends so the size can be remembered.
class CaptureOnReleaseCorner : public juce::ResizableCornerComponent
{
public:
    CaptureOnReleaseCorner (juce::Component* componentToResize, juce::ComponentBoundsConstrainer* sizeLimits)
        : juce::ResizableCornerComponent (componentToResize, sizeLimits)
    {
    }

    void mouseUp (const juce::MouseEvent& event) override
    {
        juce::ResizableCornerComponent::mouseUp (event);

        if (onRelease)
            onRelease();
    }

    std::function<void()> onRelease;
};
