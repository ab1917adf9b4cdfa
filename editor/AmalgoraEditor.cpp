/*
 * Builds the plug-in's editor window, keeps its size limits and layout state, and takes it down
 * again. The constructor creates the controls first, then restores the layout, connects callbacks,
 * starts the timer and sets the size last; the destructor stops the timer before it closes panels
 * and detaches callbacks and the look-and-feel. Scale and extended-row state live in the
 * processor's atomics, so they outlast an editor. Once the window has a native peer, a rendering
 * engine is selected a single time and, with logging on, its timings and the displays are logged.
 */
#include "editor/AmalgoraEditor.h"

#include "diagnostics/DiagnosticsLogger.h"
#include "diagnostics/SystemInfo.h"
#include "editor/Theme.h"
#include "editor/WindowSettings.h"
#include "processor/AmalgoraProcessor.h"

namespace
{
// Takes seconds and keeps one decimal: 0.01234 becomes "12.3".
juce::String milliseconds (double seconds)
{
    return juce::String (seconds * 1000.0, 1);
}
} // namespace

// Must stay in the same order as the `knobs` list in the constructor, where each position holds
// the knob of the same name. markKnobDirty uses that position as a bit number too.
const std::array<const char*, 15> AmalgoraEditor::knobOrder {
    "inputTrim",       "tubeDrive",       "transTolerance", "lpfResonance",   "hpfResonance",
    "analogExpansion", "hysteresis",      "hysteresisBloom", "amplitudeLfo",  "outputTrim",
    "analogClipChar",  "analogClipTone",  "clipSymmetry",   "lowShelfGain",   "highShelfGain"
};

AmalgoraEditor::AmalgoraEditor (AmalgoraProcessor& owner)
    : juce::AudioProcessorEditor (owner),
      audioProcessor (owner),
      knobs { &inputTrimKnob, &tubeDriveKnob, &transToleranceKnob, &lpfResonanceKnob, &hpfResonanceKnob,
              &analogExpansionKnob, &hysteresisKnob, &hysteresisBloomKnob, &amplitudeLfoKnob, &outputTrimKnob,
              &analogClipCharKnob, &analogClipToneKnob, &clipSymmetryKnob, &lowShelfGainKnob, &highShelfGainKnob }
{
    auto& logger = DiagnosticsLogger::getInstance();

    setLookAndFeel (&lookAndFeel);
    // Gives the look-and-feel a pointer back to this editor, which the destructor clears again.
    lookAndFeel.setEditor (this);
    takeWatchedValues();

    // The menus set their rows in the Latin face, symbols and Japanese names in the face that holds them.
    const auto setUpPanel = [this] (OptionsPanel& panel)
    {
        panel.setTypeface (lookAndFeel.getPlayTypeface());
        panel.setTypefaceChooser ([this] (const juce::String& text) { return lookAndFeel.getTypefaceFor (text); });
        panel.setVisible (false);
    };

    setUpPanel (settingsPanel);
    settingsPanel.setSubPanelsOnRight (false);
    setUpPanel (lpfPanel);

    createKnobsAndStageButtons();
    createGridSwitchesAndClipKnobs();
    createHeaderAndFooter();
    createLateKnobsAndShelfSwitches();

    clampOversampleChoice();
    updateLpfScaleItems();
    grainTexture = buildGrainTexture();

    // The window paints every pixel of itself and the meter the background under it: JUCE clears nothing
    // before a paint, and a repaint of the meter alone paints nothing behind it.
    setOpaque (true);
    rmsMeter.setBackdrop ([this] (juce::Graphics& g)
    {
        // Shifting the window's bounds by the meter's position lines the image up: for a meter at
        // (40, 300) it is drawn from (-40, -300), so the part under the meter shows. Until the
        // image exists, nothing is drawn.
        if (backgroundImage.isValid())
            g.drawImage (backgroundImage, (getLocalBounds() - rmsMeter.getPosition()).toFloat());
    });

    createPopupsAndOverlays();
    layoutToggleButton.setColour (juce::TextButton::buttonColourId, Theme::panel);
    layoutToggleButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0x99ddddee));
    layoutToggleButton.getProperties().set ("outlineColour", (int) 0xff2a2c36);
    layoutToggleButton.onClick = [this] { toggleExtendedLayout(); };
    addAndMakeVisible (layoutToggleButton);
    setTextButtonsUnclipped();

    extendedRowComponents = { &analogExpansionKnob, &analogExpansionCaption, &amplitudeLfoKnob, &amplitudeLfoCaption,
                              &hysteresisKnob,      &hysteresisCaption,      &hysteresisBloomKnob, &hysteresisBloomCaption,
                              &analogClipCharKnob,  &analogClipCharCaption,  &clipSymmetryKnob,   &clipSymmetryCaption,
                              &eqResponseOverlay,   &clipCharOverlay };
    extendedLayout = audioProcessor.row2Expanded.load();
    // Progress starts equal to its target, so the window opens in the stored layout with no
    // transition pending.
    layoutProgress = layoutTarget = extendedLayout ? 1.0f : 0.0f;
    updateLayoutToggleText();
    applyExtendedLayout();

    listenToControls();
    setUpMenus();
    setUpOverlaysAndGestures();

    addChildComponent (settingsPanel);
    setUpPanel (presetPanel);
    addChildComponent (presetPanel);

    dryWetMuted = audioProcessor.muteDryWet.load();
    helpModeShown = audioProcessor.helpMode.load();
    audioProcessor.editorOpen.store (true);
    logger.logEvent ("editor", "opened");
    // The first timer tick is still at least 33 ms away, so a beat is given by hand once the
    // controls are built.
    logger.touchUiHeartbeat();

    // With logging off, the constructor adds no per-frame callback.
    if (logger.enabled.load())
        vblankAttachment = std::make_unique<juce::VBlankAttachment> (this, [this] { onVBlank(); });

    // parentHierarchyChanged measures the time to the first peer from here and takes a value above
    // zero as set.
    constructedAt = logger.now();
    startTimer (33);

    const auto designHeight = currentDesignHeight();
    setSizeLimits (designHeight);
    setConstrainer (&boundsConstrainer);
    resizeCorner = std::make_unique<CaptureOnReleaseCorner> (this, &boundsConstrainer);
    resizeCorner->onRelease = [this] { rememberWindowSettings(); };
    addAndMakeVisible (*resizeCorner);
    // Hosts may resize the window, but JUCE's own corner is declined because resizeCorner does
    // that job and also reports the release.
    setResizable (true, false);

    const auto initialScale = (float) audioProcessor.editorScale.load() * 0.01f;
    // The stored scale is a percentage, so 75 gives 0.75 of the design size. setSize calls
    // resized() before it returns, so it comes after the controls, limits and corner exist.
    setSize (juce::roundToInt (initialScale * (float) baseWidth),
             juce::roundToInt ((float) designHeight * initialScale));
}

AmalgoraEditor::~AmalgoraEditor()
{
    auto& logger = DiagnosticsLogger::getInstance();
    logger.touchUiHeartbeat();
    audioProcessor.editorOpen.store (false);
    logger.logEvent ("editor", "closed");

    setVisible (false);
    // Timer callbacks run on the message thread, as this destructor does, so after this call no
    // tick can reach a half-dismantled editor.
    stopTimer();

    // Each panel is closed while its callback is still set; the callback goes only afterwards, so
    // a later close cannot call into the dying editor.
    settingsPanel.close();
    settingsPanel.setOnClose (nullptr);
    presetPanel.close();
    presetPanel.setOnClose (nullptr);
    lpfPanel.close();

    removeControlCallbacks();

    if (resizeCorner != nullptr)
        resizeCorner->onRelease = nullptr;

    lookAndFeel.setEditor (nullptr);

    // The look-and-feel is a member of this editor, and JUCE expects no component to be using one
    // when it is destroyed, so the direct children let go of it before the editor does.
    for (auto* child : getChildren())
        child->setLookAndFeel (nullptr);

    setLookAndFeel (nullptr);
}

//==================================================================================================
void AmalgoraEditor::updateLayoutToggleText()
{
    // The glyphs are UTF-8 bytes above 127, which juce::String's plain char constructor does not
    // accept, hence the explicit wrapper.
    layoutToggleButton.setButtonText (juce::String (juce::CharPointer_UTF8 (extendedLayout ? "\xe2\x96\xb2"
                                                                                           : "\xe2\x96\xbc")));
}

// Allows 0.75 to 1.5 times the design height, so 600 gives 450 to 900, with the ratio fixed to the
// design's. The jmax calls keep each maximum from falling below its minimum. virtualHeight is a
// divisor and must not be zero.
void AmalgoraEditor::setSizeLimits (int virtualHeight)
{
    const auto minimumWidth = juce::roundToInt (808.5);
    const auto minimumHeight = juce::roundToInt (0.75 * virtualHeight);
    boundsConstrainer.setSizeLimits (minimumWidth, minimumHeight, juce::jmax (minimumWidth, 1617),
                                     juce::jmax (minimumHeight, juce::roundToInt (1.5 * virtualHeight)));
    boundsConstrainer.setFixedAspectRatio (juce::jmax (0.0, (double) baseWidth / (double) virtualHeight));
}

void AmalgoraEditor::applyExtendedLayout()
{
    for (auto* component : extendedRowComponents)
        component->setVisible (extendedLayout);
}

void AmalgoraEditor::toggleExtendedLayout()
{
    extendedLayout = ! extendedLayout;
    // Stored before rememberWindowSettings runs, because that method reads the state back from the
    // processor.
    audioProcessor.row2Expanded.store (extendedLayout);
    rememberWindowSettings();
    updateLayoutToggleText();
    layoutTarget = extendedLayout ? 1.0f : 0.0f;
    layoutAnimating = true;
    applyExtendedLayout();
}

void AmalgoraEditor::rememberWindowSettings()
{
    lastWindowSizePercent.exchange (audioProcessor.editorScale.load());
    lastExtendedLayout.exchange (audioProcessor.row2Expanded.load());
    // Set last, so a thread that sees the flag as true also finds both values written.
    hasLastWindowSettings.exchange (true);
}

void AmalgoraEditor::clampOversampleChoice()
{
    auto* parameter = audioProcessor.parameters.getParameter ("oversample");

    if (parameter == nullptr)
        return;

    const auto range = parameter->getNormalisableRange();
    // The parameter holds a normalised value, so it is converted to a choice index first. With a
    // linear range from 0 to 2, a value of 1.0 is index 2; if the maximum is 1, the parameter is
    // set to 0.5.
    const auto index = juce::jlimit (0, 2, juce::roundToInt (range.convertFrom0to1 (parameter->getValue())));
    const auto maximum = audioProcessor.maxOversampleIndex;

    // The host is notified only when the choice is really lowered, so opening the editor with an
    // allowed choice changes nothing.
    if (index > maximum)
        parameter->setValueNotifyingHost (range.convertTo0to1 ((float) maximum));
}

void AmalgoraEditor::updateLpfScaleItems()
{
    const auto maximum = audioProcessor.maxLpfScaleIndex;

    for (int index = 0; index < lpfScaleBox.getNumItems(); ++index)
        lpfScaleBox.setItemEnabled (lpfScaleBox.getItemId (index), maximum >= index);

    // With nothing selected the index is -1, which passes as long as the maximum is not negative.
    // The jmax keeps a negative maximum from clearing the selection, and the synchronous
    // notification lets listeners react before this returns.
    if (lpfScaleBox.getSelectedItemIndex() > maximum)
        lpfScaleBox.setSelectedItemIndex (juce::jmax (0, maximum), juce::sendNotificationSync);
}

void AmalgoraEditor::markKnobDirty (const juce::Component* knob)
{
    for (size_t i = 0; i < knobs.size(); ++i)
        if (knob != nullptr && knobs[i] == knob)
            dirtyKnobMask |= 1u << i;
}

void AmalgoraEditor::repaintPanelArea (const OptionsPanel& panel)
{
    auto area = panel.getBounds();

    // An open sub-panel may lie outside its parent, so both rectangles are joined; a hidden or
    // empty one is left out.
    if (const auto* sub = panel.getSubPanel(); sub != nullptr && sub->isVisible() && ! sub->getBounds().isEmpty())
        area = area.getUnion (sub->getBounds());

    if (! area.isEmpty())
        repaint (area.expanded (2));
}

juce::Image AmalgoraEditor::buildGrainTexture()
{
    juce::Image texture (juce::Image::ARGB, 256, 256, true, juce::SoftwareImageType());
    // The fixed seed gives the same grain for every editor. Swapping the two loops would change
    // the pattern, since the values are drawn column by column.
    juce::Random random (42);

    for (int x = 0; x < 256; ++x)
        for (int y = 0; y < 256; ++y)
        {
            const auto v = (juce::uint8) random.nextInt (256);
            // An alpha of 6 out of 255 is about 2 percent, so the grey noise only tints what lies
            // beneath it.
            texture.setPixelAt (x, y, juce::Colour (v, v, v, (juce::uint8) 6));
        }

    return texture;
}

//==================================================================================================
void AmalgoraEditor::parentHierarchyChanged()
{
    // JUCE calls this on each change among the parents, possibly before a native window exists.
    // The flag confines the work to the first call that finds a peer.
    if (rendererSelected)
        return;

    auto* peer = getPeer();

    if (peer == nullptr && getParentComponent() != nullptr)
        peer = getParentComponent()->getPeer();

    if (peer == nullptr)
        return;

    auto& logger = DiagnosticsLogger::getInstance();
    const auto t0 = logger.now();

    if (constructedAt > 0.0)
        logger.logEvent ("editorAttach", "ctorToPeerMs=" + milliseconds (t0 - constructedAt));

    const auto names = peer->getAvailableRenderingEngines();
    const auto t1 = logger.now();
    const auto before = peer->getCurrentRenderingEngine();
    // Engine 0 is the first entry of the list just read. The current engine is read again
    // afterwards because a peer need not honour the request.
    peer->setCurrentRenderingEngine (0);
    const auto t2 = logger.now();
    rendererSelected = true;
    const auto after = peer->getCurrentRenderingEngine();

    // The engine has been selected by now whether or not logging is on; only the reports below
    // depend on it.
    if (! logger.enabled.load())
        return;

    // The switch time also covers reading the previous engine, since t1 is taken before that call.
    logger.logEvent ("rendererTiming", "enumMs=" + milliseconds (t1 - t0) + ";switchMs=" + milliseconds (t2 - t1));
    // Runs after the switch, so graphics libraries loaded by it are in the list.
    SystemInfo::logGraphicsInfo (logger);
    logger.logEvent ("renderer", "available=" + names.joinIntoString ("|") + ";before=" + juce::String (before)
                                     + ";after=" + juce::String (after) + ";requested=0");
    logDisplayInfo();
}

void AmalgoraEditor::logDisplayInfo()
{
    auto& logger = DiagnosticsLogger::getInstance();

    if (! logger.enabled.load())
        return;

    const auto& displays = juce::Desktop::getInstance().getDisplays().displays;
    juce::String entries;
    int mixedScale = 0;

    for (int i = 0; i < displays.size(); ++i)
    {
        const auto& display = displays.getReference (i);
        entries << "[" << i << " " << display.totalArea.getWidth() << "x" << display.totalArea.getHeight()
                << " scale=" << juce::String (display.scale, 2) << " dpi=" << juce::String (display.dpi, 1)
                << (display.isMain ? " main" : "") << "]";

        // Each display is compared with the first, so one that differs by more than 0.01 is enough
        // to set the flag; a single display leaves it at 0.
        if (std::abs (display.scale - displays.getReference (0).scale) > 0.01)
            mixedScale = 1;
    }

    double windowScale = 0.0;
    int largestOverlap = 0;
    const auto screenBounds = getScreenBounds();

    for (const auto& display : displays)
    {
        // The window may span several displays, so the one covering most of it supplies the scale:
        // of a 1000 by 600 window, 700 columns on one display give 420000 against 180000. A tie
        // keeps the earlier display, and a window on none logs 0.00.
        const auto overlap = display.totalArea.getIntersection (screenBounds);
        const auto area = overlap.getWidth() * overlap.getHeight();

        if (area > largestOverlap)
        {
            largestOverlap = area;
            windowScale = display.scale;
        }
    }

    logger.logEvent ("displays", "count=" + juce::String (displays.size()) + ";mixedScale=" + juce::String (mixedScale)
                                     + ";list=" + entries + ";windowScale=" + juce::String (windowScale, 2));
    logger.logEvent ("editor", "size=" + juce::String (getWidth()) + "x" + juce::String (getHeight())
                                   + ";scalePercent=" + juce::String (audioProcessor.editorScale.load()));
}
