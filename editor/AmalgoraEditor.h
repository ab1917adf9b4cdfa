#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "editor/CaptureOnReleaseCorner.h"
#include "editor/CpuBar.h"
#include "editor/CustomLookAndFeel.h"
#include "editor/OptionsPanel.h"
#include "editor/RmsMeter.h"

#include <array>
#include <atomic>
#include <memory>
#include <vector>

class AmalgoraProcessor;

// The plug-in's window: 1078 x 590 units (1078 x 850 with the extended row), scaled as one piece between
// 75 % and 150 %. It lives on the message thread, polls the processor every 33 ms and writes its parameters
// and editor settings; the processor outlives it.
class AmalgoraEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    explicit AmalgoraEditor (AmalgoraProcessor& processor);
    ~AmalgoraEditor() override;

    // Design sizes and the size limits of one virtual height (590 compact, 850 extended, between them
    // during the transition).
    static constexpr int baseWidth = 1078;
    static constexpr int compactHeight = 590;
    static constexpr int extendedHeight = 850;
    static constexpr float widthToScale = 0.0009276438f; // 1 / 1078 in single precision

    // The knobs in the order of the dirty-knob bits, named by their parameters.
    static const std::array<const char*, 15> knobOrder;

    void parentHierarchyChanged() override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    void applyExtendedLayout();
    void toggleExtendedLayout();
    void rememberWindowSettings();
    void clampOversampleChoice();
    void markKnobDirty (const juce::Component* knob);
    void repaintPanelArea (const OptionsPanel& panel);
    void onVBlank() { ++vblankCount; }

    static juce::Image buildGrainTexture();

    // A footer readout's bar: frame, fill from the left by a fraction.
    struct FooterBarState
    {
        juce::Rectangle<int> area;
        juce::Colour outline { 0xff2a2c36 };
        float fraction = 0.0f;
        juce::Colour fill { 0x144fc3f7 };
    };

    static void drawFooterBar (juce::Graphics& g, juce::Rectangle<int> area, juce::Colour outline, float fraction,
                               juce::Colour fill);

    // Read by tests and the host's view.
    bool isExtendedLayout() const noexcept { return extendedLayout; }
    bool isLayoutAnimating() const noexcept { return layoutAnimating; }
    float getLayoutProgress() const noexcept { return layoutProgress; }
    bool isRendererSelected() const noexcept { return rendererSelected; }
    bool isBackgroundDirty() const noexcept { return backgroundDirty; }
    int getBackgroundRenderCount() const noexcept { return backgroundRenderCount; }
    std::uint32_t getDirtyKnobMask() const noexcept { return dirtyKnobMask; }
    const juce::ComponentBoundsConstrainer& getBoundsConstrainer() const noexcept { return boundsConstrainer; }
    CustomLookAndFeel& getCustomLookAndFeel() noexcept { return lookAndFeel; }
    juce::TextButton& getLayoutToggleButton() noexcept { return layoutToggleButton; }
    RmsMeter& getRmsMeter() noexcept { return rmsMeter; }
    CpuBar& getCpuBar() noexcept { return cpuBar; }
    CpuBar& getGainReductionBar() noexcept { return gainReductionBar; }
    OptionsPanel& getSettingsPanel() noexcept { return settingsPanel; }
    OptionsPanel& getPresetPanel() noexcept { return presetPanel; }
    OptionsPanel& getLpfPanel() noexcept { return lpfPanel; }
    CaptureOnReleaseCorner* getResizeCorner() const noexcept { return resizeCorner.get(); }

private:
    void logDisplayInfo();
    void updateLayoutToggleText(); // an up arrow while extended, a down arrow while not
    // Size limits and aspect ratio for a virtual design height.
    void setSizeLimits (int virtualHeight);
    int currentDesignHeight() const noexcept { return extendedLayout ? extendedHeight : compactHeight; }
    void adoptProcessorLayout();
    void adoptProcessorScale();
    void advanceLayoutTransition();
    void updateMeters();
    void renderBackground (int physicalWidth, int physicalHeight, float displayScale);

    bool rendererSelected = false;
    std::uint32_t dirtyKnobMask = 0;
    double constructedAt = 0.0;
    std::unique_ptr<juce::VBlankAttachment> vblankAttachment;
    std::uint32_t vblankCount = 0;

    AmalgoraProcessor& audioProcessor;
    CustomLookAndFeel lookAndFeel;

    bool gpuAvailable = false;
    juce::Image grainTexture;
    juce::Image backgroundImage;
    bool backgroundDirty = true;
    int backgroundRenderCount = 0;
    juce::ComponentBoundsConstrainer boundsConstrainer;
    std::unique_ptr<CaptureOnReleaseCorner> resizeCorner;

    bool extendedLayout = false;
    float layoutProgress = 0.0f;
    float layoutTarget = 0.0f;
    bool layoutAnimating = false;
    juce::TextButton layoutToggleButton;

    OptionsPanel settingsPanel, presetPanel, lpfPanel;
    bool settingsMenuOpen = false;
    bool ignoreNextSettingsClick = false;
    int preferredProMode = 2;
    int preferredHybridMode = 6;

    RmsMeter rmsMeter;
    CpuBar cpuBar, gainReductionBar;
    FooterBarState ceilingBar, dryWetBar { {}, juce::Colour (0xff2a2c36), 1.0f, juce::Colour (0x144fc3f7) };
    juce::Rectangle<int> cpuArea, gainReductionArea;
    float lastCpuLoad = -1.0f;
    int hiddenTickCount = 0;

    // The knobs in knobOrder (null until they exist) and the controls of the extended row.
    std::array<juce::Component*, 15> knobs {};
    std::vector<juce::Component*> extendedRowComponents;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AmalgoraEditor)
};
