/*
 * Builds the child components of the plug-in window, gives them their colours and texts, and
 * connects them to the processor. The set-up routines style a control and add it to the window;
 * the create methods call them, install click handlers and make the attachments. The slide
 * switches read cached parameter pointers, so takeWatchedValues has to run before the first of
 * them is set up. listenToControls walks the children that exist when it is called and therefore
 * belongs after the creation steps, while removeControlCallbacks undoes the handlers and
 * attachments before the controls go away.
 */
#include "editor/AmalgoraEditor.h"

#include "diagnostics/DiagnosticsLogger.h"
#include "editor/GpuStatus.h"
#include "editor/Theme.h"
#include "editor/WebPages.h"
#include "processor/AmalgoraProcessor.h"
#include "processor/PluginInfo.h"

// The window's controls, created in the order of their z-order (later ones on top), and their bindings:
// knobs and toggle buttons through the parameter tree's attachments, the two-position switches through
// click handlers that write the parameter (the timer follows later changes).

namespace
{
const juce::Colour buttonBase (0xff2a2a4a);
const juce::Colour iconFill (0xff1a1c24);
const juce::Colour red (0xffff6060);
// The top byte is the alpha: 0x59 is 89 of 255, so about 35 per cent of the accent shows.
const juce::Colour outlineAccent (0x594fc3f7);
const juce::Colour dimText (0x99ddddee);

// A component property holds a juce::var, so the colour is stored as its ARGB bits in an int. With
// an alpha of 0x80 or more that int is negative, and a reader has to cast it back to an unsigned
// 32-bit value before making a colour of it.
void setColourProperty (juce::Component& component, const char* name, juce::Colour colour)
{
    component.getProperties().set (name, (int) colour.getARGB());
}

// Header buttons that carry an icon: panel-coloured, no set-up routine.
void setUpIconButton (juce::TextButton& button, juce::Colour textColour = Theme::text)
{
    // Only colours are set here; unlike the setUp methods of the editor, this function leaves
    // adding the button to the window to its caller.
    button.setColour (juce::TextButton::buttonColourId, Theme::panel);
    button.setColour (juce::TextButton::textColourOffId, textColour);
    setColourProperty (button, "fillColour", iconFill);
}

// Indexed by the Watched enumerators, so the order here must be the order there. The static_assert
// below compares only the counts: a missing id stops the build, while two swapped ids would
// compile and make each switch read the other's parameter.
const char* const watchedIds[] {
    "bypass",        "tubeBypass",  "transBypass",  "expansionBypass",   "clipBypass", "hysteresisBypass",
    "lowShelfBypass", "highShelfBypass", "lpfBypass", "hpfBypass",        "transPattern", "hpfTight",
    "clipperPos",    "oversample",  "lpfScale",     "analogExpansionMS", "hystSubLPF", "lowShelfPreTrans",
    "highShelfPreTrans", "deltaMonitor", "dryWet",  "analogClipCeil",    "modelMode"
};
static_assert (std::size (watchedIds) == (size_t) AmalgoraEditor::Watched::count);
} // namespace

// Returns the parameter's current value in its own range, not normalised to 0 ... 1. A null entry,
// which is what the tree returns for an unknown id, reads as 0 and so as off.
float AmalgoraEditor::watched (Watched which) const noexcept
{
    const auto* value = watchedValues[(size_t) which];
    return value != nullptr ? value->load() : 0.0f;
}

// Looks up each id once and keeps the pointer to the tree's atomic value, so later reads need no
// search by name. The last... fields take the present state, so that a comparison with them shows
// only what has changed since this call.
void AmalgoraEditor::takeWatchedValues()
{
    for (size_t i = 0; i < watchedValues.size(); ++i)
        watchedValues[i] = audioProcessor.parameters.getRawParameterValue (watchedIds[i]);

    // The stored value is a float, so it is rounded rather than truncated: 1.9999 has to become
    // index 2, not 1.
    lastOversampleIndex = juce::roundToInt (watched (Watched::oversample));
    lastLpfScaleIndex = juce::roundToInt (watched (Watched::lpfScale));
    lastMaxOversampleIndex = audioProcessor.maxOversampleIndex;
    lastMaxLpfScaleIndex = audioProcessor.maxLpfScaleIndex;
}

//==================================================================================================
// Set-up routines

void AmalgoraEditor::setUpKnob (juce::Slider& knob, juce::Label& caption, const juce::String& text, int knobType)
{
    knob.setName (text);
    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // juce::Slider has no field for the kind of knob, so it travels as a component property; the
    // calls below pass 1 or 2.
    knob.getProperties().set ("knobType", knobType);
    addAndMakeVisible (knob);
    caption.setText (text, juce::dontSendNotification);
    caption.setColour (juce::Label::textColourId, Theme::text);
    caption.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (caption);
}

// Clicking has to flip the toggle state by itself, because a button attachment writes that state
// to the parameter on each click. Without it a click would write the old value back.
void AmalgoraEditor::setUpToggleButton (juce::TextButton& button)
{
    button.setClickingTogglesState (true);
    button.setColour (juce::TextButton::buttonColourId, buttonBase);
    button.setColour (juce::TextButton::textColourOffId, Theme::text);
    button.setColour (juce::TextButton::buttonOnColourId, Theme::accent);
    button.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    addAndMakeVisible (button);
}

void AmalgoraEditor::setUpSwitchButton (juce::TextButton& button, bool redWhenOn)
{
    // The common set-up comes first because it also sets the on colour, which the next line
    // replaces.
    setUpToggleButton (button);
    button.setColour (juce::TextButton::buttonOnColourId, redWhenOn ? red : Theme::accent);
}

void AmalgoraEditor::setUpLinkButton (juce::TextButton& button)
{
    button.setButtonText ("Link");
    setUpToggleButton (button);
    setColourProperty (button, "outlineColour", outlineAccent);
}

void AmalgoraEditor::setUpLabel (juce::Label& label, const juce::String& text, juce::Colour colour,
                                 juce::Justification justification)
{
    label.setText (text, juce::dontSendNotification);
    label.setColour (juce::Label::textColourId, colour);
    label.setJustificationType (justification);
    addAndMakeVisible (label);
}

void AmalgoraEditor::setUpMeterValueLabel (juce::Label& label)
{
    setUpLabel (label, "-inf dB", Theme::accent, juce::Justification::centred);
    // The look-and-feel supplies the typeface and only the height is replaced, so the label
    // follows a change of face but has a fixed size until it is given another font.
    label.setFont (lookAndFeel.getLabelFont (label).withHeight (13.0f));
}

void AmalgoraEditor::setUpSlideSwitch (SlideToggle& toggle, const juce::String& label0, const juce::String& label1,
                                       Watched parameter)
{
    toggle.setLabels (label0, label1);
    // The starting position comes from the parameter, with 0.5 dividing the two values. The click
    // handler is not installed here; each caller adds its own afterwards.
    toggle.setIndexFromBool (watched (parameter) > 0.5f, false);
    addAndMakeVisible (toggle);
}

// Writes the opposite of a two-position parameter through the host-notifying setter.
void AmalgoraEditor::flipParameter (Watched which)
{
    // The setter takes a normalised value, and 0 and 1 are the two ends of a two-position
    // parameter. The tree updates its raw value during this call, so a handler can read the new
    // state through watched straight afterwards: a value of 1 is written as 0, and the switch is
    // then set from 0.
    if (auto* parameter = audioProcessor.parameters.getParameter (watchedIds[(size_t) which]))
        parameter->setValueNotifyingHost (watched (which) > 0.5f ? 0.0f : 1.0f);
}

//==================================================================================================
// Creation, in z-order

void AmalgoraEditor::createKnobsAndStageButtons()
{
    setUpKnob (inputTrimKnob, inputTrimCaption, "Input Trim", 2);
    setUpKnob (tubeDriveKnob, tubeDriveCaption, "Tube Drive", 1);
    setUpKnob (transToleranceKnob, transToleranceCaption, "Transformer Tolerance", 1);
    setUpKnob (lpfResonanceKnob, lpfResonanceCaption, "LPF", 1);
    setUpKnob (hpfResonanceKnob, hpfResonanceCaption, "HPF", 1);
    setUpKnob (hysteresisKnob, hysteresisCaption, "Core Hysteresis", 1);
    setUpKnob (outputTrimKnob, outputTrimCaption, "Output Trim", 2);
    setUpKnob (lowShelfGainKnob, lowShelfGainCaption, "Low Shelf", 2);
    setUpKnob (highShelfGainKnob, highShelfGainCaption, "High Shelf", 2);

    for (auto* button : { &tubeBypassButton, &transBypassButton, &expansionBypassButton, &clipBypassButton,
                          &hysteresisBypassButton, &lowShelfBypassButton, &highShelfBypassButton })
    {
        button->setButtonText ("Bypass");
        setUpSwitchButton (*button, true);

        // This button is never shown, so it goes without an outline.
        if (button != &hysteresisBypassButton)
            setColourProperty (*button, "outlineColour", outlineAccent);
    }

    // Never placed: their parameters follow the stages' link coupling.
    expansionBypassButton.setVisible (false);
    // Hiding has to follow the set-up, which makes each button visible. Both are still bound to
    // their parameters below, so their toggle states stay current.
    hysteresisBypassButton.setVisible (false);

    // The off text is set by hand because an attachment that finds the toggle state already right
    // triggers no click. The handler below has to be in place before attachButtonsAndBoxes makes
    // the attachment: if the parameter starts on, that first update is what changes the text to
    // OUT > CLIP.
    clipOrderButton.setButtonText ("CLIP > OUT");
    setUpSwitchButton (clipOrderButton, false);
    setColourProperty (clipOrderButton, "outlineColour", outlineAccent);
    // The attachment sets the toggle state with a synchronous click, so a host's change passes here too.
    clipOrderButton.onClick = [this]
    { clipOrderButton.setButtonText (clipOrderButton.getToggleState() ? "OUT > CLIP" : "CLIP > OUT"); };

    for (auto* button : { &lpfBypassButton, &hpfBypassButton })
    {
        button->setButtonText ("Bypass");
        setUpSwitchButton (*button, true);
        setColourProperty (*button, "outlineColour", outlineAccent);
    }

    unityButton.setButtonText ("Unity");
    compensateGainButton.setButtonText ("Compensate Gain");

    for (auto* button : { &unityButton, &compensateGainButton })
    {
        setUpToggleButton (*button);
        setColourProperty (*button, "outlineColour", outlineAccent);
    }

    setUpSwitchButton (polarityButton, false);
    setColourProperty (polarityButton, "fillColour", iconFill);

    for (auto* label : { &inLabel, &outLabel, &rmsInLabel, &rmsOutLabel })
    {
        setUpLabel (*label, {}, dimText, juce::Justification::centred);
        label->setFont (lookAndFeel.getLabelFont (*label).withHeight (13.0f));
    }

    inLabel.setText ("IN", juce::dontSendNotification);
    outLabel.setText ("OUT", juce::dontSendNotification);
    rmsInLabel.setText ("RMS IN", juce::dontSendNotification);
    rmsOutLabel.setText ("RMS OUT", juce::dontSendNotification);

    autoLevelButton.setButtonText ("AUTO LEVEL");
    setUpToggleButton (autoLevelButton);
    setColourProperty (autoLevelButton, "outlineColour", outlineAccent);

    setUpKnob (analogExpansionKnob, analogExpansionCaption, "Analog Expansion", 1);
    setUpSlideSwitch (expansionMsSwitch, "L/R", "M/S", Watched::analogExpansionMS);
    // The parameter is written first and the switch is then placed from it, so the switch shows
    // what the parameter holds and not what the click intended. The other slide switches follow
    // the same order.
    expansionMsSwitch.onClick = [this]
    {
        flipParameter (Watched::analogExpansionMS);
        syncExpansionMsSwitch();
    };

    rmsMeter.setLabelTypeface (lookAndFeel.getPlayTypeface());
    // The meter itself receives the mouse and its children do not, so the listener added in
    // listenToControls sees the meter as the source of the event.
    rmsMeter.setInterceptsMouseClicks (true, false);
    addAndMakeVisible (rmsMeter);

    setUpSwitchButton (mainBypassButton, false);
    setColourProperty (mainBypassButton, "fillColour", iconFill);
    mainBypassButton.setColour (juce::TextButton::buttonOnColourId, red);
    mainBypassButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);

    bypassLinkedButton.setButtonText ("Bypass Linked");
    setUpSwitchButton (bypassLinkedButton, false);
    setColourProperty (bypassLinkedButton, "outlineColour", outlineAccent);
    bypassLinkedButton.setColour (juce::TextButton::buttonOnColourId, red);
    bypassLinkedButton.setColour (juce::TextButton::textColourOnId, red);
    bypassLinkedButton.setColour (juce::TextButton::textColourOffId, Theme::text);

    for (auto* button : { &tubeLinkButton, &transLinkButton, &expansionLinkButton, &filterLinkButton,
                          &lpfLinkButton, &clipLinkButton, &lowShelfLinkButton, &highShelfLinkButton })
        setUpLinkButton (*button);

    // Must follow the loop, since setUpLinkButton makes the button visible. Its attachment is made
    // in attachButtonsAndBoxes all the same.
    expansionLinkButton.setVisible (false);

    auto& tree = audioProcessor.parameters;
    // A button belongs either in this table or in the one in attachButtonsAndBoxes. Listed in
    // both, it would get two attachments and write its parameter twice per click.
    const std::pair<juce::TextButton*, const char*> stageBypasses[] {
        { &tubeBypassButton, "tubeBypass" },         { &transBypassButton, "transBypass" },
        { &expansionBypassButton, "expansionBypass" }, { &clipBypassButton, "clipBypass" },
        { &hysteresisBypassButton, "hysteresisBypass" }, { &lowShelfBypassButton, "lowShelfBypass" },
        { &highShelfBypassButton, "highShelfBypass" }
    };

    for (const auto& [button, id] : stageBypasses)
        buttonAttachments.push_back (
            std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (tree, id, *button));
}

void AmalgoraEditor::createGridSwitchesAndClipKnobs()
{
    setUpSlideSwitch (hpfTightSwitch, "5.0Hz", "5.47Hz", Watched::hpfTight);
    hpfTightSwitch.onClick = [this]
    {
        flipParameter (Watched::hpfTight);
        syncHpfTightSwitch();
    };

    setUpSlideSwitch (clipperPosSwitch, "Pre HPF", "Post HPF", Watched::clipperPos);
    clipperPosSwitch.onClick = [this]
    {
        flipParameter (Watched::clipperPos);
        syncClipperPosSwitch();
    };

    setUpSlideSwitch (transPatternSwitch, "A", "B", Watched::transPattern);
    transPatternSwitch.onClick = [this]
    {
        flipParameter (Watched::transPattern);
        syncTransPatternSwitch();
    };

    setUpKnob (analogClipToneKnob, analogClipToneCaption, "Clip Drive", 1);
    setUpKnob (analogClipCharKnob, analogClipCharCaption, "Clip Character", 1);
    setUpKnob (clipSymmetryKnob, clipSymmetryCaption, "Clip Symmetry", 1);

    // The two escaped bytes are the UTF-8 form of the Greek capital delta, and CharPointer_UTF8 is
    // needed because a plain char string is taken as ASCII. The space after them matters: a hex
    // escape swallows the hex digits that follow it, so without the space the D and e of the word
    // would become part of it.
    deltaButton.setButtonText (juce::String (juce::CharPointer_UTF8 ("\xce\x94 Delta")));
    setUpSwitchButton (deltaButton, false);
    setColourProperty (deltaButton, "outlineColour", outlineAccent);

    abToggle.setLabels ("A", "B");
    // The A/B slot is state of the processor and not a parameter, so it is read from its atomic
    // and has no attachment.
    abToggle.setIndexFromBool (audioProcessor.activeAbSlot.load(), false);
    addAndMakeVisible (abToggle);

    for (auto* button : { &savePresetButton, &loadPresetButton })
    {
        setUpIconButton (*button);
        addAndMakeVisible (*button);
    }

    savePresetButton.onClick = [this] { audioProcessor.savePresetWithChooser(); };
    loadPresetButton.onClick = [this] { audioProcessor.loadPresetWithChooser(); };
}

void AmalgoraEditor::createHeaderAndFooter()
{
    setUpLabel (titleLabel, juce::String (PluginInfo::name) + " - " + PluginInfo::vendor, Theme::text,
                juce::Justification::centredLeft);
    titleLabel.setInterceptsMouseClicks (true, false);
    setUpLabel (creditLabel, juce::String ("Product by ") + PluginInfo::developer, juce::Colour (0x80ddddee),
                juce::Justification::centredLeft);

    // These readouts let the mouse through to whatever lies beneath them.
    for (auto* label : { &ceilingCaption, &ceilingValueLabel, &gainReductionValueLabel })
        label->setInterceptsMouseClicks (false, false);

    setUpLabel (ceilingCaption, "Ceiling", Theme::accent, juce::Justification::centredRight);
    setUpLabel (ceilingValueLabel, "0.0 dB", Theme::text, juce::Justification::centredRight);
    setUpLabel (gainReductionValueLabel, {}, Theme::text, juce::Justification::centredRight);
    addAndMakeVisible (gainReductionBar);

    for (auto* label : { &dryWetCaption, &dryWetValueLabel })
        label->setInterceptsMouseClicks (false, false);

    setUpLabel (dryWetCaption, "Dry/Wet", Theme::accent, juce::Justification::centredRight);
    setUpLabel (dryWetValueLabel, "100 %", Theme::text, juce::Justification::centredRight);

    // The window opens showing the family in use; later changes slide there.
    modelFamilySwitch.setLabels ("Standard", "Hybrid", "Professional");
    modelFamilySwitch.setIndex (ModelFamilySelector::familyOf (currentModelIndex()), false);
    addAndMakeVisible (modelFamilySwitch);

    // Styled by hand rather than through setUpToggleButton, so a click does not flip a toggle
    // state, and neither binding table contains it.
    subLpfButton.setButtonText ("Sub LPF");
    subLpfButton.setColour (juce::TextButton::buttonColourId, buttonBase);
    setColourProperty (subLpfButton, "fillColour", iconFill);
    subLpfButton.setColour (juce::TextButton::textColourOffId, Theme::text);
    addAndMakeVisible (subLpfButton);

    setUpIconButton (homeButton, Theme::accent);
    homeButton.onClick = [] { WebPages::open (WebPages::products()); };
    addAndMakeVisible (homeButton);

    setUpLabel (cpuCaption, "CPU", Theme::accent, juce::Justification::centredRight);
    setUpLabel (cpuValueLabel, {}, Theme::accent, juce::Justification::centredRight);
    // A juce::Label has a border by default; removing it leaves the full width of these small
    // labels to the text.
    cpuCaption.setBorderSize ({ 0, 0, 0, 0 });
    cpuValueLabel.setBorderSize ({ 0, 0, 0, 0 });
    addAndMakeVisible (cpuBar);

    settingsButton.setColour (juce::TextButton::buttonColourId, Theme::panel);
    settingsButton.setColour (juce::TextButton::buttonOnColourId, Theme::accent);
    settingsButton.setColour (juce::TextButton::textColourOffId, Theme::text);
    addAndMakeVisible (settingsButton);

    for (auto* button : { &undoButton, &redoButton })
    {
        setUpIconButton (*button);
        addAndMakeVisible (*button);
    }

    // An empty history changes nothing, but the button still flashes.
    undoButton.onClick = [this]
    {
        audioProcessor.undoManager.undo();
        undoFlashCountdown = 10;
    };
    redoButton.onClick = [this]
    {
        audioProcessor.undoManager.redo();
        redoFlashCountdown = 10;
    };

    abCopyButton.setButtonText ("A > B");
    abCopyButton.setColour (juce::TextButton::buttonColourId, buttonBase);
    abCopyButton.setColour (juce::TextButton::textColourOffId, Theme::text);
    setColourProperty (abCopyButton, "fillColour", iconFill);
    addAndMakeVisible (abCopyButton);

    helpButton.setButtonText ("?");
    helpButton.setClickingTogglesState (true);
    helpButton.setColour (juce::TextButton::buttonColourId, Theme::panel);
    helpButton.setColour (juce::TextButton::textColourOffId, Theme::text);
    helpButton.setColour (juce::TextButton::buttonOnColourId, Theme::accent);
    helpButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    // Help mode is restored from the processor, so it outlives a closed window. No notification is
    // sent, because nothing has been clicked and no handler should run.
    helpButton.setToggleState (audioProcessor.helpMode.load(), juce::dontSendNotification);
    addAndMakeVisible (helpButton);

    for (auto& label : peakValueLabels)
    {
        setUpLabel (label, "-inf dB", Theme::accent, juce::Justification::centred);
        label.setFont (lookAndFeel.getLabelFont (label).withHeight (13.0f));
        label.setInterceptsMouseClicks (true, false);
    }

    peakHoverArea.setInterceptsMouseClicks (true, false);
    addAndMakeVisible (peakHoverArea);

    presetBox.setColour (juce::ComboBox::backgroundColourId, Theme::panel);
    presetBox.setColour (juce::ComboBox::textColourId, juce::Colours::white);
    presetBox.setColour (juce::ComboBox::outlineColourId, outlineAccent);
    presetBox.setJustificationType (juce::Justification::centred);
    presetBox.setTextWhenNothingSelected ("Presets");
    // With both flags false neither the box nor its children get the mouse. It only displays a
    // text, and a click lands on the component beneath it instead of opening the box's own list.
    // The same holds for lpfScaleBox below.
    presetBox.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (presetBox);

    oversampleButton.setColour (juce::TextButton::buttonColourId, buttonBase);
    oversampleButton.setColour (juce::TextButton::textColourOffId, Theme::text);
    addAndMakeVisible (oversampleButton);

    createGpuButton();

    // Item ids start at 1 because 0 means that nothing is selected. The attachment maps the
    // normalised value onto the item positions, so the number and order of the items must match
    // the parameter: with three items 0.5 gives position 1, the 37.95kHz entry. All items have to
    // exist before the attachment is made.
    lpfScaleBox.addItem ("18.98kHz", 1);
    lpfScaleBox.addItem ("37.95kHz", 2);
    lpfScaleBox.addItem ("75.90kHz", 3);
    lpfScaleBox.setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff1a1d21));
    lpfScaleBox.setColour (juce::ComboBox::textColourId, Theme::text);
    lpfScaleBox.setColour (juce::ComboBox::outlineColourId, juce::Colour (0xff333355));
    lpfScaleBox.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (lpfScaleBox);
    // Added without being made visible, so the panel stays hidden until it is shown explicitly.
    addChildComponent (lpfPanel);

    for (auto& label : meterValueLabels)
        setUpMeterValueLabel (label);

    auto& tree = audioProcessor.parameters;

    // knobs and knobOrder run in parallel: entry i of one is the control for the parameter id at
    // entry i of the other. The attachment also gives the slider its range, so none is set in
    // setUpKnob.
    for (size_t i = 0; i < knobs.size(); ++i)
        sliderAttachments.push_back (
            std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (tree, knobOrder[i], *knobs[i]));

    // These two sliders are not in knobs, so they get their attachments separately, and the loops
    // over knobs in listenToControls and setTextButtonsUnclipped pass them by.
    sliderAttachments.push_back (
        std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (tree, "dryWet", dryWetSlider));
    sliderAttachments.push_back (std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
        tree, "analogClipCeil", analogClipCeilSlider));
}

// The "gpu" event says whether the button is shown; a GPU button and its binding exist only with a GPU.
void AmalgoraEditor::createGpuButton()
{
    const auto gpu = queryGpuStatus();
    gpuAvailable = gpu.available;
    // Logged in both cases and before the early return, so the log also explains a missing button;
    // the reason is left empty when a GPU is available.
    DiagnosticsLogger::getInstance().logEvent (
        "gpu", juce::String ("btnShown=") + (gpuAvailable ? "1" : "0") + " device=" + gpu.adapterName
                   + " why=" + (gpuAvailable ? juce::String() : gpu.unavailableReason));

    gpuButton.setButtonText ("GPU");
    gpuButton.setColour (juce::TextButton::buttonColourId, buttonBase);
    gpuButton.setColour (juce::TextButton::buttonOnColourId, Theme::accent);
    gpuButton.setColour (juce::TextButton::textColourOffId, Theme::text);
    gpuButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    gpuButton.setClickingTogglesState (true);
    gpuButton.setVisible (gpuAvailable);
    gpuButton.setEnabled (gpuAvailable);

    if (! gpuAvailable)
        return;

    addAndMakeVisible (gpuButton);
    // Registered here because listenToControls skips this button.
    gpuButton.addMouseListener (this, true);
    buttonAttachments.push_back (std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        audioProcessor.parameters, "gpuProcessing", gpuButton));
}

void AmalgoraEditor::createLateKnobsAndShelfSwitches()
{
    // Set up in place: no unclipped painting, names of their own.
    const std::tuple<juce::Slider*, juce::Label*, const char*, const char*> extraKnobs[] {
        { &hysteresisBloomKnob, &hysteresisBloomCaption, "Hysteresis Bloom", "Hysteresis Bloom" },
        { &amplitudeLfoKnob, &amplitudeLfoCaption, "Amplitude", "Fluctuation" }
    };

    for (const auto& [knob, caption, name, text] : extraKnobs)
    {
        setUpKnob (*knob, *caption, text, 1);
        // setUpKnob has just named the knob after its caption, so the name has to be set
        // afterwards. The second entry ends up with the name Amplitude under the caption
        // Fluctuation.
        knob->setName (name);
    }

    setUpSlideSwitch (lowShelfPreTransSwitch, "Post", "Pre Trans", Watched::lowShelfPreTrans);
    lowShelfPreTransSwitch.onClick = [this]
    {
        flipParameter (Watched::lowShelfPreTrans);
        lowShelfPreTransSwitch.setIndexFromBool (watched (Watched::lowShelfPreTrans) > 0.5f, true);
    };

    setUpSlideSwitch (highShelfPreTransSwitch, "Post", "Pre Trans", Watched::highShelfPreTrans);
    highShelfPreTransSwitch.onClick = [this]
    {
        flipParameter (Watched::highShelfPreTrans);
        highShelfPreTransSwitch.setIndexFromBool (watched (Watched::highShelfPreTrans) > 0.5f, true);
    };

    attachButtonsAndBoxes();
}

void AmalgoraEditor::attachButtonsAndBoxes()
{
    auto& tree = audioProcessor.parameters;
    const std::pair<juce::TextButton*, const char*> bindings[] {
        { &lpfBypassButton, "lpfBypass" },         { &hpfBypassButton, "hpfBypass" },
        { &tubeLinkButton, "tubeLink" },           { &transLinkButton, "transLink" },
        { &expansionLinkButton, "expansionLink" }, { &filterLinkButton, "filterLink" },
        { &lpfLinkButton, "lpfLink" },             { &clipLinkButton, "clipLink" },
        { &lowShelfLinkButton, "lowShelfLink" },   { &highShelfLinkButton, "highShelfLink" },
        { &mainBypassButton, "bypass" },           { &bypassLinkedButton, "bypassLinked" },
        { &unityButton, "unityMode" },             { &compensateGainButton, "compensateGain" },
        { &polarityButton, "invertPolarity" },     { &autoLevelButton, "loudnessMatch" },
        { &deltaButton, "deltaMonitor" },          { &clipOrderButton, "clipPostOutput" }
    };

    // Creating an attachment pushes the parameter's current value into its button at once, so the
    // buttons have to be set up, with their handlers, before this loop runs.
    for (const auto& [button, id] : bindings)
        buttonAttachments.push_back (
            std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (tree, id, *button));

    // Kept in a member of its own, since the two attachment lists hold other types. The box has to
    // contain its items by now.
    lpfScaleAttachment =
        std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (tree, "lpfScale", lpfScaleBox);
}

void AmalgoraEditor::createPopupsAndOverlays()
{
    valuePopupLabel.setColour (juce::Label::textColourId, juce::Colour (0xff00e5ff));
    valuePopupLabel.setJustificationType (juce::Justification::centred);
    valuePopupLabel.setFont (lookAndFeel.getLabelFont (valuePopupLabel).withHeight (12.0f));
    valuePopupLabel.setColour (juce::Label::backgroundColourId, juce::Colour (0xe8101020));
    // The popup and the help label start hidden, as does the EQ overlay, while clipCharOverlay is
    // visible from the start. Being added last puts these four above the controls that were
    // created before them.
    addChildComponent (valuePopupLabel);

    helpLabel.setColour (juce::Label::textColourId, juce::Colours::transparentBlack);
    helpLabel.setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    helpLabel.setJustificationType (juce::Justification::centred);
    helpLabel.setInterceptsMouseClicks (false, false);
    addChildComponent (helpLabel);

    addAndMakeVisible (clipCharOverlay);
    addChildComponent (eqResponseOverlay);
}

//==================================================================================================
void AmalgoraEditor::listenToControls()
{
    for (auto* knob : knobs)
        knob->addMouseListener (this, true);

    // Only direct children present at this moment are found, so a control added later needs its
    // own listener, as the GPU button has. The second argument also reports events from components
    // nested inside a control.
    for (auto* child : getChildren())
        if (dynamic_cast<juce::Button*> (child) != nullptr || dynamic_cast<SlideToggle*> (child) != nullptr
            || dynamic_cast<juce::ComboBox*> (child) != nullptr)
            if (child != &gpuButton)
                child->addMouseListener (this, true);

    // Labels, meters and overlays are not matched by the type tests above, so those whose mouse
    // events matter are listed one by one.
    for (juce::Component* component : { (juce::Component*) &rmsMeter, (juce::Component*) &peakValueLabels[0],
                                        (juce::Component*) &peakValueLabels[1], &peakHoverArea,
                                        (juce::Component*) &titleLabel, (juce::Component*) &valuePopupLabel,
                                        (juce::Component*) &clipCharOverlay, (juce::Component*) &eqResponseOverlay })
        component->addMouseListener (this, true);

    for (auto* knob : knobs)
        knob->onValueChange = [this, knob] { markKnobDirty (knob); };
}

void AmalgoraEditor::setTextButtonsUnclipped()
{
    // Unclipped painting drops the clip to a component's bounds, so what draws these controls must
    // stay inside them or accept marking its neighbours. The two knobs left out here keep their
    // clip.
    for (auto* knob : knobs)
        if (knob != &hysteresisBloomKnob && knob != &amplitudeLfoKnob)
            knob->setPaintingIsUnclipped (true);

    // The list is kept by hand: a new button paints clipped until it is added here.
    for (auto* button : { &unityButton, &compensateGainButton, &polarityButton, &autoLevelButton, &tubeBypassButton,
                          &transBypassButton, &expansionBypassButton, &clipBypassButton, &hysteresisBypassButton,
                          &lowShelfBypassButton, &highShelfBypassButton, &lpfBypassButton, &hpfBypassButton,
                          &tubeLinkButton, &transLinkButton, &expansionLinkButton, &filterLinkButton,
                          &lpfLinkButton, &clipLinkButton, &lowShelfLinkButton, &highShelfLinkButton,
                          &mainBypassButton, &bypassLinkedButton, &clipOrderButton, &deltaButton, &undoButton,
                          &redoButton, &savePresetButton, &loadPresetButton, &abCopyButton, &helpButton,
                          &oversampleButton, &subLpfButton, &gpuButton, &homeButton, &settingsButton,
                          &layoutToggleButton })
        button->setPaintingIsUnclipped (true);
}

// The handlers hold a pointer to the editor and the attachments hold references to the controls,
// so both have to go while the controls still exist. Handlers are cleared first, so that none can
// run while the attachments are taken down. Only direct children are reached; a control nested in
// another component would keep its handlers.
void AmalgoraEditor::removeControlCallbacks()
{
    for (auto* child : getChildren())
    {
        if (auto* button = dynamic_cast<juce::Button*> (child))
            button->onClick = nullptr;
        else if (auto* toggle = dynamic_cast<SlideToggle*> (child))
            toggle->onClick = nullptr, toggle->onIndex = nullptr, toggle->onChange = nullptr;
        else if (auto* slider = dynamic_cast<juce::Slider*> (child))
            slider->onValueChange = nullptr;
    }

    lpfScaleAttachment.reset();
    buttonAttachments.clear();
    sliderAttachments.clear();
}

//==================================================================================================
// Switches that follow their parameters

void AmalgoraEditor::syncHpfTightSwitch()
{
    // Reads the parameter and not the switch, so the method serves the click handler after
    // flipParameter and equally a change that came from the host.
    hpfTightSwitch.setIndexFromBool (watched (Watched::hpfTight) > 0.5f, true);
}

void AmalgoraEditor::syncClipperPosSwitch()
{
    clipperPosSwitch.setIndexFromBool (watched (Watched::clipperPos) > 0.5f, true);
}

void AmalgoraEditor::syncExpansionMsSwitch()
{
    expansionMsSwitch.setIndexFromBool (watched (Watched::analogExpansionMS) > 0.5f, true);
}

void AmalgoraEditor::syncTransPatternSwitch()
{
    // The two shelf switches have no method like this one; their click handlers in
    // createLateKnobsAndShelfSwitches do the same step in place, so a change to how switches
    // follow parameters has to be made there too.
    transPatternSwitch.setIndexFromBool (watched (Watched::transPattern) > 0.5f, true);
}
