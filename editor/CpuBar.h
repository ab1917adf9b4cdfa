#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A thin vertical bar filled from the bottom by a proportion 0 ... 1, coloured on the level scale (light
// blue empty, bright red full). The editor shows the processor load and the clipper's gain reduction in it.
class CpuBar : public juce::Component
{
public:
    CpuBar() = default;

    // Changes smaller than 0.05 are ignored, so a jittering value does not repaint every tick.
    void setValue (float v);
    float getValue() const noexcept { return value; }

    void paint (juce::Graphics& g) override;

private:
    float value = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CpuBar)
};
