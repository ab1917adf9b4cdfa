#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "editor/CaptureOnReleaseCorner.h"
#include "editor/ClipCharOverlay.h"
#include "editor/ControlOverlay.h"
#include "editor/CpuBar.h"
#include "editor/CustomLookAndFeel.h"
#include "editor/EQResponseOverlay.h"
#include "editor/HoverHelp.h"
#include "editor/MeterValues.h"
#include "editor/ModelFamilySelector.h"
#include "editor/MouseGestures.h"
#include "editor/OptionsPanel.h"
#include "editor/PresetRow.h"
#include "editor/RmsMeter.h"
#include "editor/SlideToggle.h"

#include <array>
#include <atomic>
#include <memory>
#include <vector>

class AmalgoraProcessor;

// The plug-in's window: 1078 x 590 units (1078 x 850 with the extended row), scaled as one piece between
// 75 % and 150 %. It lives on the message thread, polls the processor every 33 ms and writes its parameters
// and editor settings; the processor outlives it.
//
// Where its work lives: AmalgoraEditor.cpp construction, destruction, size model and window events;
// EditorControls.cpp the controls, their set-up and parameter bindings; EditorLayout.cpp the layout and the
// background; EditorTimer.cpp the tick's order, diagnostics and layout adoption; EditorReadouts.cpp the
// meters and footer readouts; EditorSections.cpp dimming, button colours and switch followers.
class AmalgoraEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    explicit AmalgoraEditor (AmalgoraProcessor& owner);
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
    void paintOverChildren (juce::Graphics&) override;

    // The editor's own mouse events and those of the children it listens to: hover help and gestures.
    void mouseMove (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

    void applyExtendedLayout();
    void toggleExtendedLayout();
    void rememberWindowSettings();
    void clampOversampleChoice();
    void updateLpfScaleItems();
    void markKnobDirty (const juce::Component* knob);
    void repaintPanelArea (const OptionsPanel& panel);
    void onVBlank() { ++vblankCount; }

    // The two-position switches follow their parameters (animated).
    void syncHpfTightSwitch();
    void syncClipperPosSwitch();
    void syncExpansionMsSwitch();
    void syncTransPatternSwitch();

    // Section dimming of one control: enabled, disabled, or usable but drawn greyed while
    // "editWhileBypassed" is on.
    void setControlActive (juce::Component& component, bool active);
    void colourFilterBypassButton (juce::TextButton& button, bool filterOn, bool isHighPass);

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

    // The parameters the timer and the switches read, by their atomic values.
    enum class Watched
    {
        bypass, tubeBypass, transBypass, expansionBypass, clipBypass, hysteresisBypass, lowShelfBypass,
        highShelfBypass, lpfBypass, hpfBypass, transPattern, hpfTight, clipperPos, oversample, lpfScale,
        analogExpansionMS, hystSubLPF, lowShelfPreTrans, highShelfPreTrans, deltaMonitor, dryWet, analogClipCeil,
        modelMode, count
    };

    float watched (Watched which) const noexcept;

    // Read by tests and the host's view.
    bool isExtendedLayout() const noexcept { return extendedLayout; }
    bool isLayoutAnimating() const noexcept { return layoutAnimating; }
    float getLayoutProgress() const noexcept { return layoutProgress; }
    bool isRendererSelected() const noexcept { return rendererSelected; }
    bool isBackgroundDirty() const noexcept { return backgroundDirty; }
    int getBackgroundRenderCount() const noexcept { return backgroundRenderCount; }
    std::uint32_t getDirtyKnobMask() const noexcept { return dirtyKnobMask; }
    bool isGpuAvailable() const noexcept { return gpuAvailable; }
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
    const FooterBarState& getCeilingBar() const noexcept { return ceilingBar; }
    const FooterBarState& getDryWetBar() const noexcept { return dryWetBar; }
    juce::Rectangle<int> getCpuArea() const noexcept { return cpuArea; }
    juce::Rectangle<int> getGainReductionArea() const noexcept { return gainReductionArea; }
    juce::Rectangle<int> getPeakColumnArea() const noexcept { return peakColumnArea; }
    int getKnobRepaintMargin() const noexcept { return knobRepaintMargin; }
    const std::array<float, 4>& getHeldPeaks() const noexcept { return heldPeaks; }
    float getHeldGainReduction() const noexcept { return heldGainReduction; }
    juce::Slider* getKnob (size_t index) const noexcept { return index < knobs.size() ? knobs[index] : nullptr; }
    bool isHelpModeShown() const noexcept { return helpModeShown; }
    juce::Slider* getHoveredKnob() const noexcept;
    ControlOverlay& getControlOverlay() noexcept { return controlOverlay; }
    HoverHelp& getHoverHelp() noexcept { return *hoverHelp; }
    MouseGestures& getMouseGestures() noexcept { return *mouseGestures; }

private:
    // Declared first: destroyed after every widget that uses it.
    CustomLookAndFeel lookAndFeel;

public:
    //==============================================================================================
    // The controls (EditorControls.cpp). Public so that the menus, presets, hover help, painters and
    // mouse gestures, each a class of its own, attach their behaviour to them.
    juce::Slider inputTrimKnob, tubeDriveKnob, transToleranceKnob, lpfResonanceKnob, hpfResonanceKnob, hysteresisKnob,
        outputTrimKnob, lowShelfGainKnob, highShelfGainKnob, analogExpansionKnob, analogClipToneKnob,
        analogClipCharKnob, clipSymmetryKnob, hysteresisBloomKnob, amplitudeLfoKnob;
    juce::Label inputTrimCaption, tubeDriveCaption, transToleranceCaption, lpfResonanceCaption, hpfResonanceCaption,
        hysteresisCaption, outputTrimCaption, lowShelfGainCaption, highShelfGainCaption, analogExpansionCaption,
        analogClipToneCaption, analogClipCharCaption, clipSymmetryCaption, hysteresisBloomCaption,
        amplitudeLfoCaption;
    // Attached, never shown: the footer readouts edit these two parameters.
    juce::Slider dryWetSlider, analogClipCeilSlider;

    juce::TextButton unityButton, compensateGainButton, polarityButton, autoLevelButton;
    juce::TextButton tubeBypassButton, transBypassButton, expansionBypassButton, clipBypassButton,
        hysteresisBypassButton, lowShelfBypassButton, highShelfBypassButton, lpfBypassButton, hpfBypassButton;
    juce::TextButton tubeLinkButton, transLinkButton, expansionLinkButton, filterLinkButton, lpfLinkButton,
        clipLinkButton, lowShelfLinkButton, highShelfLinkButton;
    juce::TextButton mainBypassButton, bypassLinkedButton, clipOrderButton, deltaButton;
    juce::TextButton undoButton, redoButton, savePresetButton, loadPresetButton, abCopyButton, helpButton;
    juce::TextButton oversampleButton, subLpfButton, gpuButton, homeButton, settingsButton;

    SlideToggle hpfTightSwitch, clipperPosSwitch, expansionMsSwitch, transPatternSwitch, lowShelfPreTransSwitch,
        highShelfPreTransSwitch, abToggle, modelFamilySwitch;

    juce::Label inLabel, outLabel, rmsInLabel, rmsOutLabel;
    std::array<juce::Label, 4> meterValueLabels; // input left, input right, output left, output right
    std::array<juce::Label, 2> peakValueLabels;  // input, output
    juce::Label titleLabel, creditLabel, ceilingCaption, ceilingValueLabel, gainReductionValueLabel, dryWetCaption,
        dryWetValueLabel, cpuCaption, cpuValueLabel, valuePopupLabel, helpLabel;

    juce::ComboBox presetBox, lpfScaleBox;

    RmsMeter rmsMeter;
    juce::Component peakHoverArea;
    CpuBar cpuBar, gainReductionBar;
    // The clipper and EQ overlays (extended layout only).
    ClipCharOverlay clipCharOverlay;
    EQResponseOverlay eqResponseOverlay;

    OptionsPanel settingsPanel, presetPanel, lpfPanel;
    bool settingsMenuOpen = false;
    bool ignoreNextSettingsClick = false;
    int preferredProMode = 2;
    int preferredHybridMode = 6;

    // Ticks left of the undo, redo and copy buttons' flash.
    int undoFlashCountdown = 0, redoFlashCountdown = 0, copyFlashCountdown = 0;
    // The footer readouts' state as the timer last set it (read by the footer gestures).
    bool ceilingBarActive = true, dryWetBarActive = true, dryWetMuted = false;
    int sectionMask = -1;
    juce::Font valuePopupFont;

    //==============================================================================================
    // Menus, the model-family switch and the preset row (EditorMenus.cpp).
    void selectModelFamily (int position, bool isPopupClick);
    void onProfessionalNoticeClosed (int result);
    void onSettingsButtonClicked();
    void showOptionsMenu();
    void onSettingsPanelClosed();
    void showLpfScaleMenu();
    void applyWindowSize (int percent);
    void toggleSecretMode();
    void showAboutBox();
    // Open a menu under its box, for the presses the editor's mouse handling receives from the boxes.
    void openPresetMenu();
    void openLpfScaleMenu();

    ModelFamilySelector familySelector { preferredHybridMode, preferredProMode };
    std::unique_ptr<PresetRow> presetRow;

private:
    void setUpMenus();
    int currentModelIndex() const;
    void writeModelMode (int modelIndex);
    void showProfessionalNotice();
    void logDisplayInfo();
    void updateLayoutToggleText(); // an up arrow while extended, a down arrow while not
    // Size limits and aspect ratio for a virtual design height.
    void setSizeLimits (int virtualHeight);
    int currentDesignHeight() const noexcept { return extendedLayout ? extendedHeight : compactHeight; }
    void setHeightForVirtualHeight (float virtualHeight);

    // Construction (EditorControls.cpp), in the order the children are added.
    void setUpKnob (juce::Slider& knob, juce::Label& caption, const juce::String& text, int knobType);
    void setUpToggleButton (juce::TextButton& button);
    void setUpSwitchButton (juce::TextButton& button, bool redWhenOn);
    void setUpLinkButton (juce::TextButton& button);
    void setUpMeterValueLabel (juce::Label& label);
    void setUpLabel (juce::Label& label, const juce::String& text, juce::Colour colour, juce::Justification justification);
    void setUpSlideSwitch (SlideToggle& toggle, const juce::String& label0, const juce::String& label1,
                           Watched parameter);
    void createKnobsAndStageButtons();
    void createGridSwitchesAndClipKnobs();
    void createHeaderAndFooter();
    void createGpuButton();
    void createLateKnobsAndShelfSwitches();
    void attachButtonsAndBoxes();
    void createPopupsAndOverlays();
    void listenToControls();
    void setTextButtonsUnclipped();
    void flipParameter (Watched parameter);
    void takeWatchedValues();
    void removeControlCallbacks();

    // Layout (EditorLayout.cpp).
    struct Grid;
    void layoutHeader (const Grid&);
    void layoutTopSection (const Grid&);
    void layoutGridRow (const Grid&);
    void layoutExtendedRow (const Grid&);
    void layoutMeterDecorations (const Grid&);
    void layoutFooter (const Grid&);
    void applyScaledFonts (float s);
    void renderBackground (int physicalWidth, int physicalHeight, float displayScale);

    // The tick (EditorTimer.cpp, EditorReadouts.cpp, EditorSections.cpp).
    bool isShownForTick();
    void recordPostPaint();
    void recordPaintTiming (double start, float areaThousands);
    void recordTickDiagnostics (double now);
    void adoptProcessorLayout();
    void adoptProcessorHelpMode();
    void adoptProcessorScale();
    void advanceLayoutTransition();
    void keepAlertWindowsCentred();
    void updateCpuReadout();
    void updateMenuOutlines();
    void updateCeilingAndGainReduction();
    void updateDryWetReadout();
    void repaintFooterBarIfChanged (FooterBarState& bar, bool active, FooterBarState& painted, bool& paintedActive);
    void updateMeters();
    void updatePeaks();
    bool takeBlockPeaks (std::array<float, 4>& peaks);
    void updateFlashCountdowns();
    void updateSectionState();
    void applySectionGroups (int changedBits);
    void updateFilterBypassColours();
    void updateStageBypassColours();
    void updateSubLpfButton();
    void updateModelFamilySwitch();
    void updateGpuButton();
    void updateOversampleButton();
    void followSwitches();
    void updateAutoLevelText();
    void updateGainReductionColour();
    void repaintKnobsOnEnablement();
    void updateTrimKnobColours();
    void repaintPeakColumnIfChanged();
    void repaintDirtyKnobs();

    bool rendererSelected = false;
    std::uint32_t dirtyKnobMask = 0;
    double constructedAt = 0.0;
    std::unique_ptr<juce::VBlankAttachment> vblankAttachment;
    std::uint32_t vblankCount = 0;

    AmalgoraProcessor& audioProcessor;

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

    FooterBarState ceilingBar, dryWetBar { {}, juce::Colour (0xff2a2c36), 1.0f, juce::Colour (0x144fc3f7) };
    juce::Rectangle<int> cpuArea, gainReductionArea, peakColumnArea;
    int knobRepaintMargin = 12;

    // The parameter bindings, destroyed before the look-and-feel is reset.
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>> sliderAttachments;
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>> buttonAttachments;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> lpfScaleAttachment;
    std::array<std::atomic<float>*, (size_t) Watched::count> watchedValues {};

    // Timer state: what each step last acted on.
    double lastTickTime = 0.0;
    int mouseMoveCount = 0;
    double vblankWindowStart = 0.0;
    std::uint64_t lastSkippedVblanks = 0;
    int hiddenTickCount = 0;
    int minimisedCheckCount = 29; // the first tick asks
    bool windowMinimised = false, paintedSinceMinimisedCheck = false;
    std::uint32_t tickCount = 0;
    float lastCpuLoad = -1.0f;
    float shownCeilingDb = std::numeric_limits<float>::quiet_NaN(), shownDryWet = std::numeric_limits<float>::quiet_NaN();
    float heldGainReduction = 0.0f;
    std::array<float, 4> heldPeaks {};
    std::array<float, 4> peakReading {}, partialPeakTake {};
    std::uint32_t takenPeakPublications = 0;
    std::array<int, 4> paintedPeakSegments {};
    int knobEnabledMask = 0;
    float lastInputLevelDb = -999.0f, lastOutputLevelDb = -999.0f;
    bool helpModeShown = false;
    std::atomic<int> fullPaintCount { 0 };
    double lastPaintTime = 0.0;
    FooterBarState paintedCeilingBar, paintedDryWetBar;
    bool paintedCeilingActive = true, paintedDryWetActive = true;
    int lastFilterBypassKey = -1, lastStageBypassKey = -1, lastSubLpfKey = -1, lastGpuState = -1;
    int lastOversampleIndex = 0, lastMaxOversampleIndex = 0, lastLpfScaleIndex = 0, lastMaxLpfScaleIndex = 0;
    bool lastFiLMLoaded = true;

    // The knobs in knobOrder and the controls of the extended row.
    std::array<juce::Slider*, 15> knobs {};
    std::vector<juce::Component*> extendedRowComponents;

    // Drawings over the controls, hover help and mouse gestures (EditorOverlays.cpp); destroyed first.
    void setUpOverlaysAndGestures();
    void updateOverlaysAndHelp();
    ControlOverlay controlOverlay;
    std::unique_ptr<HoverHelp> hoverHelp;
    std::unique_ptr<MouseGestures> mouseGestures;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AmalgoraEditor)
};
