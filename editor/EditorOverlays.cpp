/*
 * Sets up what is drawn above the controls and passes the window's mouse events on. Moves, enters
 * and exits go to hoverHelp, while presses, drags, releases and double clicks go to mouseGestures.
 * Painting gathers values that the tick's readouts hold and gives them to controlOverlay in one
 * structure. The mouse handlers and updateOverlaysAndHelp use the two helpers without a null test,
 * so setUpOverlaysAndGestures must run before them.
 */
#include "editor/AmalgoraEditor.h"

#include "editor/MeterValues.h"
#include "editor/OverlayInputs.h"
#include "processor/AmalgoraProcessor.h"

// What lies over the controls and answers the mouse where the controls do not: the icons, rings, peak bars
// and help bubble, the hover help and value pop-up, the footer drags, mutes, stepping buttons and typed
// entry, and the feed of the clipper and EQ overlays.

void AmalgoraEditor::setUpOverlaysAndGestures()
{
    using Icon = ControlPainters::Icon;
    const std::pair<juce::Button*, Icon> icons[] {
        { &mainBypassButton, Icon::power }, { &polarityButton, Icon::polarity }, { &undoButton, Icon::undo },
        { &redoButton, Icon::redo },        { &savePresetButton, Icon::save },   { &loadPresetButton, Icon::load },
        { &homeButton, Icon::home },        { &settingsButton, Icon::gear },
    };

    for (const auto& [button, icon] : icons)
        controlOverlay.addIcon (*button, icon);

    for (auto* knob : { &tubeDriveKnob, &analogExpansionKnob, &hysteresisKnob, &hysteresisBloomKnob, &amplitudeLfoKnob,
                        &transToleranceKnob, &analogClipCharKnob, &clipSymmetryKnob, &lpfResonanceKnob, &hpfResonanceKnob })
        controlOverlay.addRing (*knob, ControlOverlay::Ring::levelGraded);

    // These knobs have ring styles of their own. The clip tone and trim knobs also carry a
    // "levelColour" property, which the tick updates from the audio.
    controlOverlay.addRing (analogClipToneKnob, ControlOverlay::Ring::clipDrive);
    controlOverlay.addRing (inputTrimKnob, ControlOverlay::Ring::inputTrim);
    controlOverlay.addRing (outputTrimKnob, ControlOverlay::Ring::outputTrim);
    controlOverlay.addRing (lowShelfGainKnob, ControlOverlay::Ring::shelf);
    controlOverlay.addRing (highShelfGainKnob, ControlOverlay::Ring::shelf);
    // The overlay is painted after the child components, so its icons and rings would otherwise
    // cover an open panel.
    controlOverlay.keepClearOf (settingsPanel);
    controlOverlay.keepClearOf (presetPanel);

    clipCharOverlay.setTypeface (lookAndFeel.getPlayTypeface());
    eqResponseOverlay.setTypeface (lookAndFeel.getPlayTypeface());

    hoverHelp = std::make_unique<HoverHelp> (*this, audioProcessor);
    mouseGestures = std::make_unique<MouseGestures> (*this, audioProcessor);
}

void AmalgoraEditor::paintOverChildren (juce::Graphics& g)
{
    ControlOverlay::Values values;
    // These levels move only in steps of more than 0.1 dB, together with the trim knobs' colours.
    values.inputLevelDb = lastInputLevelDb;
    values.outputLevelDb = lastOutputLevelDb;
    values.gainReductionShare = gainReductionBarFraction (heldGainReduction);
    values.heldPeaks = heldPeaks;
    values.peakColumnArea = peakColumnArea;
    values.helpLabel = &helpLabel;
    values.helpText = helpLabel.getText();
    // A paint can come before the helper exists; the help then counts as fully faded out.
    values.helpOpacity = hoverHelp != nullptr ? hoverHelp->getFade().helpOpacity : 0.0f;
    controlOverlay.paint (g, *this, values, lookAndFeel);
}

// The overlays, while they show, and the hover help's fades.
void AmalgoraEditor::updateOverlaysAndHelp()
{
    // A hidden overlay is not fed, so one that has just been shown gets current settings at the
    // next tick.
    if (clipCharOverlay.isVisible())
        clipCharOverlay.setParameters (clipperSettingsOf (audioProcessor), gainReductionDb (heldGainReduction));

    if (eqResponseOverlay.isVisible())
        eqResponseOverlay.setParameters (eqSettingsOf (audioProcessor));

    hoverHelp->tick (helpModeShown);
}

// Null until the hover help has been created, so callers must test the result.
juce::Slider* AmalgoraEditor::getHoveredKnob() const noexcept
{
    return hoverHelp != nullptr ? hoverHelp->getHoveredKnob() : nullptr;
}

void AmalgoraEditor::mouseMove (const juce::MouseEvent& e)
{
    // The only mouse handler here that does more than forward: the move is counted and
    // recordPostPaint runs before the hover help sees it.
    ++mouseMoveCount;
    recordPostPaint();
    hoverHelp->mouseMove (e);
}

void AmalgoraEditor::mouseEnter (const juce::MouseEvent& e)
{
    hoverHelp->mouseEnter (e);
}

void AmalgoraEditor::mouseExit (const juce::MouseEvent& e)
{
    hoverHelp->mouseExit (e);
}

void AmalgoraEditor::mouseDown (const juce::MouseEvent& e)
{
    mouseGestures->mouseDown (e);
}

void AmalgoraEditor::mouseDrag (const juce::MouseEvent& e)
{
    mouseGestures->mouseDrag (e);
}

void AmalgoraEditor::mouseUp (const juce::MouseEvent& e)
{
    mouseGestures->mouseUp (e);
}

void AmalgoraEditor::mouseDoubleClick (const juce::MouseEvent& e)
{
    mouseGestures->mouseDoubleClick (e);
}
