/*
 * Turns watched parameter values and processor flags into the enabling, dimming, colours and
 * positions of the editor's controls, in steps run by timerCallback. updateSectionState packs the
 * bypass, mix and edit conditions into a bit mask; applySectionGroups then reapplies the control
 * groups whose bits differ from the last mask, through setControlActive. The bypass, sub-LPF, GPU
 * and oversampling buttons compare a key, state or text with the last one shown and return early
 * when it is the same. repaintKnobsOnEnablement runs after updateSectionState in the tick, so it
 * sees the enabled states just set.
 */
#include "editor/AmalgoraEditor.h"

#include "editor/Theme.h"
#include "processor/AmalgoraProcessor.h"

// The tick's control states: the dimming of bypassed and muted sections, the colours of the bypass and
// footer buttons, the model-family switch and the switches that follow their parameters.

namespace
{
const juce::Colour red (0xffff6060);
const juce::Colour buttonBase (0xff2a2a4a);

// Bits of the section state; "on" is a section that is not bypassed.
enum SectionBits
{
    // The hexadecimal masks in applySectionGroups are sums of these values: 0x1802 is
    // editWhileBypassedOn, partialMix and tubeOn.
    mainOn = 0x1,
    tubeOn = 0x2,
    transOn = 0x4,
    expansionOn = 0x8,
    clipOn = 0x10,
    // Both hysteresis bits at once, 0x20 | 0x40. They are set together, while the hysteresis and
    // bloom knobs each test their own.
    hysteresisOn = 0x60,
    hysteresisCoreOn = 0x20,
    hysteresisBloomOn = 0x40,
    lpfOn = 0x80,
    hpfOn = 0x100,
    lowShelfOn = 0x200,
    highShelfOn = 0x400,
    // Set while delta monitoring is on or the mix is below 99.5. The LFO, hysteresis and bloom
    // knobs count as inactive then.
    partialMix = 0x800,
    editWhileBypassedOn = 0x1000,
    deltaOn = 0x2000
};

void setButtonColours (juce::TextButton& button, juce::Colour base, juce::Colour on, juce::Colour text)
{
    button.setColour (juce::TextButton::buttonColourId, base);
    button.setColour (juce::TextButton::buttonOnColourId, on);
    button.setColour (juce::TextButton::textColourOffId, text);
    button.setColour (juce::TextButton::textColourOnId, text);
    button.setColour (juce::ToggleButton::textColourId, text);
}
} // namespace

// Separates being usable from looking active. An inactive control is disabled outright, unless
// edit-while-bypassed is on: then it stays enabled and carries the "visuallyDisabled" property
// instead. So active false with editing on gives enabled true and greyed true.
void AmalgoraEditor::setControlActive (juce::Component& component, bool active)
{
    const auto editWhileBypassed = audioProcessor.editWhileBypassed.load();
    const auto enabled = active || editWhileBypassed;
    const auto greyed = ! active && editWhileBypassed;

    // updateSectionState comes through here on every shown tick, so an unchanged control must
    // leave before the repaint. A control without the property counts as not greyed.
    if (component.isEnabled() == enabled
        && (bool) component.getProperties().getWithDefault ("visuallyDisabled", false) == greyed)
        return;

    component.setEnabled (enabled);
    component.getProperties().set ("visuallyDisabled", greyed);
    component.repaint();

    // Sliders are also marked dirty, for the pass over dirty knobs near the end of the tick.
    if (dynamic_cast<juce::Slider*> (&component) != nullptr)
        markKnobDirty (&component);
}

// The main bypass wins: under it both filter buttons are red with white text. Otherwise a running
// filter gets the base colour and a bypassed one red. The on and off colours are equal, so the
// toggle state makes no difference to the look.
void AmalgoraEditor::colourFilterBypassButton (juce::TextButton& button, bool filterOn, bool isHighPass)
{
    if (watched (Watched::bypass) > 0.5f)
        setButtonColours (button, red, red, juce::Colours::white);
    else if (filterOn)
        setButtonColours (button, buttonBase, buttonBase, Theme::text);
    else
        setButtonColours (button, red, red, isHighPass ? juce::Colours::white : Theme::text);
}

//==================================================================================================
void AmalgoraEditor::updateSectionState()
{
    // A bypass parameter above 0.5 means the section is off, hence the negation.
    const auto on = [this] (Watched bypass) { return ! (watched (bypass) > 0.5f); };
    const auto main = on (Watched::bypass);
    const auto delta = watched (Watched::deltaMonitor) > 0.5f;
    const auto editWhileBypassed = audioProcessor.editWhileBypassed.load();
    int bits = 0;

    const auto set = [&bits] (int bit, bool condition) { bits |= condition ? bit : 0; };
    set (mainOn, main);
    set (tubeOn, main && on (Watched::tubeBypass));
    set (transOn, main && on (Watched::transBypass));
    // A dependent section carries its parent's condition. Bypassing the tube stage clears
    // expansionOn too, so the expansion group sees a changed bit and is reapplied; hysteresis
    // depends on transBypass in the same way.
    set (expansionOn, main && on (Watched::tubeBypass) && on (Watched::expansionBypass));
    set (clipOn, main && on (Watched::clipBypass));
    set (hysteresisOn, main && on (Watched::transBypass) && on (Watched::hysteresisBypass));
    set (lpfOn, main && on (Watched::lpfBypass));
    set (hpfOn, main && on (Watched::hpfBypass));
    set (lowShelfOn, main && on (Watched::lowShelfBypass));
    set (highShelfOn, main && on (Watched::highShelfBypass));
    set (partialMix, delta || watched (Watched::dryWet) < 99.5f);
    set (editWhileBypassedOn, editWhileBypassed);
    set (deltaOn, delta);

    // The mute flags have no bits in the mask, so a changed mute alone would leave the bits equal
    // and no group would run. The exchange also clears the request, so it forces one full pass.
    if (audioProcessor.mutesChanged.exchange (false))
        sectionMask = -1;

    // -1 means "nothing applied yet": every group is applied, whatever the new bits.
    const auto changed = sectionMask < 0 ? ~0 : (bits ^ sectionMask);
    // Stored before the call, because applySectionGroups reads the new state from sectionMask and
    // receives only the differences. Going from 0x3 to 0x1 gives changed = 0x2, which runs just
    // the tube group.
    sectionMask = bits;
    applySectionGroups (changed);

    // These three are set on every call because they depend on values the bits do not hold
    // exactly, such as the clip order button's toggle state. Delta monitoring blocks the mix
    // slider, and a mix of 99.5 or less blocks the delta button, so the two are not operated
    // together.
    const auto editable = main || editWhileBypassed;
    setControlActive (dryWetSlider, editable && ! delta);
    setControlActive (autoLevelButton, editable && ! clipOrderButton.getToggleState() && ! delta);
    setControlActive (deltaButton, editable && watched (Watched::dryWet) > 99.5f);
}

// A group runs when any bit of its mask changed, and then works from the whole current state. Its
// mask must therefore name every section bit its conditions read, or the controls would go stale.
// 0x1000 is in all of them, since edit-while-bypassed changes what setControlActive does with an
// inactive control.
void AmalgoraEditor::applySectionGroups (int changed)
{
    const auto bits = sectionMask;
    const auto has = [bits] (int bit) { return (bits & bit) == bit; };
    const auto partial = has (partialMix);
    const auto stereo = audioProcessor.getTotalNumInputChannels() > 1;
    const auto meets = [changed] (int test) { return (changed & test) != 0; };

    const auto activate = [this] (std::initializer_list<juce::Component*> controls, juce::Label* caption,
                                  bool active)
    {
        for (auto* control : controls)
            setControlActive (*control, active);

        // The caption follows active alone, so it is dimmed under edit-while-bypassed although its
        // control still takes input.
        if (caption != nullptr)
            caption->setAlpha (active ? 1.0f : 0.75f);
    };

    if (meets (0x1801))
    {
        // Enabled whatever the state, so the main bypass can still be released here while it is
        // on.
        mainBypassButton.setEnabled (true);
        bypassLinkedButton.setEnabled (true);
    }

    if (meets (0x1001))
    {
        const auto main = has (mainOn);
        // Set directly, not through setControlActive, so edit-while-bypassed does not keep this
        // button usable while the main bypass is on.
        abCopyButton.setEnabled (main);
        activate ({ &inputTrimKnob, &unityButton, &compensateGainButton, &polarityButton, &outputTrimKnob }, nullptr,
                  main);
        inputTrimCaption.setAlpha (main ? 1.0f : 0.75f);
        outputTrimCaption.setAlpha (main ? 1.0f : 0.75f);
    }

    if (meets (0x1802))
    {
        // The drive knob needs only the tube stage. The LFO knob also needs its mute clear and a
        // full mix, which is why this mask includes 0x800.
        activate ({ &tubeDriveKnob }, &tubeDriveCaption, has (tubeOn));
        activate ({ &amplitudeLfoKnob }, &amplitudeLfoCaption,
                  has (tubeOn) && ! audioProcessor.muteLfo.load() && ! partial);
    }

    if (meets (0x1004))
        activate ({ &transToleranceKnob, &hysteresisBypassButton, &transPatternSwitch }, &transToleranceCaption,
                  has (transOn));

    if (meets (0x1010))
    {
        const auto clip = has (clipOn);
        activate ({ &analogClipCharKnob }, &analogClipCharCaption, clip && ! audioProcessor.muteClipCh.load());
        activate ({ &analogClipCeilSlider, &analogClipToneKnob }, &analogClipToneCaption, clip);
        activate ({ &clipSymmetryKnob }, &clipSymmetryCaption, clip && ! audioProcessor.muteClipSym.load());
        // Also set directly: the clip order stays locked while the clip section is off, even with
        // edit-while-bypassed on.
        clipOrderButton.setEnabled (clip);
        clipOrderButton.setButtonText (clipOrderButton.getToggleState() ? "OUT > CLIP" : "CLIP > OUT");
        activate ({ &clipperPosSwitch }, nullptr, clip);
    }

    if (meets (0x1820))
        activate ({ &hysteresisKnob }, &hysteresisCaption,
                  has (hysteresisCoreOn) && ! audioProcessor.muteHyst.load() && ! partial);

    if (meets (0x1840))
        activate ({ &hysteresisBloomKnob }, &hysteresisBloomCaption,
                  has (hysteresisBloomOn) && ! audioProcessor.muteBloom.load() && ! partial);

    if (meets (0x1100))
        activate ({ &hpfResonanceKnob, &hpfTightSwitch }, &hpfResonanceCaption, has (hpfOn));

    if (meets (0x1080))
        activate ({ &lpfResonanceKnob, &lpfScaleBox }, &lpfResonanceCaption, has (lpfOn));

    if (meets (0x1008))
    {
        // Both controls need more than one input channel; the mute affects the knob but not the
        // switch.
        activate ({ &analogExpansionKnob }, &analogExpansionCaption,
                  has (expansionOn) && ! audioProcessor.muteExpansion.load() && stereo);
        activate ({ &expansionMsSwitch }, nullptr, has (expansionOn) && stereo);
    }

    if (meets (0x1200))
        activate ({ &lowShelfGainKnob, &lowShelfPreTransSwitch }, &lowShelfGainCaption, has (lowShelfOn));

    if (meets (0x1400))
        activate ({ &highShelfGainKnob, &highShelfPreTransSwitch }, &highShelfGainCaption, has (highShelfOn));
}

//==================================================================================================
void AmalgoraEditor::updateFilterBypassColours()
{
    // One bit per bypass: main 1, low-pass 2, high-pass 4. With only the low-pass bypassed the key
    // is 2, so its button gets filterOn false and turns red while the high-pass button keeps the
    // base colour.
    const auto key = (watched (Watched::bypass) > 0.5f ? 1 : 0) | (watched (Watched::lpfBypass) > 0.5f ? 2 : 0)
                     | (watched (Watched::hpfBypass) > 0.5f ? 4 : 0);

    if (key == lastFilterBypassKey)
        return;

    lastFilterBypassKey = key;
    colourFilterBypassButton (lpfBypassButton, (key & 2) == 0, false);
    colourFilterBypassButton (hpfBypassButton, (key & 4) == 0, true);
}

// A stage's bypass button turns red when its stage is off through the main bypass or, not yet pressed,
// through its link.
void AmalgoraEditor::updateStageBypassColours()
{
    const std::pair<Watched, juce::TextButton*> stages[] {
        { Watched::tubeBypass, &tubeBypassButton },           { Watched::transBypass, &transBypassButton },
        { Watched::expansionBypass, &expansionBypassButton }, { Watched::clipBypass, &clipBypassButton },
        { Watched::hysteresisBypass, &hysteresisBypassButton }, { Watched::lowShelfBypass, &lowShelfBypassButton },
        { Watched::highShelfBypass, &highShelfBypassButton }
    };

    const auto main = watched (Watched::bypass) > 0.5f;
    auto key = main ? 1 : 0;

    // Bit 0 is the main bypass and stage i takes bit i + 1. The clip stage, at index 3, adds 2 <<
    // 3 = 16.
    for (size_t i = 0; i < std::size (stages); ++i)
        key |= (watched (stages[i].first) > 0.5f ? 2 : 0) << i;

    if (key == lastStageBypassKey)
        return;

    lastStageBypassKey = key;

    for (const auto& [parameter, button] : stages)
    {
        button->setColour (juce::TextButton::buttonOnColourId, red);
        // A pressed button is already red through its on colour, so the off colour needs red only
        // while the button is not pressed.
        const auto showRed = (main || watched (parameter) > 0.5f) && ! button->getToggleState();
        button->setColour (juce::TextButton::buttonColourId, showRed ? red : buttonBase);
        button->setColour (juce::TextButton::textColourOffId, showRed ? juce::Colours::white : Theme::text);
    }
}

void AmalgoraEditor::updateSubLpfButton()
{
    const auto order = (int) (watched (Watched::hystSubLPF) + 0.5f);
    const auto active = ! (watched (Watched::bypass) > 0.5f) && ! (watched (Watched::transBypass) > 0.5f)
                        && ! (watched (Watched::hysteresisBypass) > 0.5f);
    // Order and activity share one number: order 1 gives 3 when active and 2 when not, so a change
    // in either restyles the button.
    const auto key = order * 2 + (active ? 1 : 0);

    if (key == lastSubLpfKey)
        return;

    lastSubLpfKey = key;

    if (! active || order == 0)
    {
        subLpfButton.setColour (juce::TextButton::buttonColourId, buttonBase);
        subLpfButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xff808080));
    }
    else
    {
        subLpfButton.setColour (juce::TextButton::buttonColourId, order == 1 ? Theme::accent : juce::Colour (0xffe53935));
        subLpfButton.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    }
}

// Standard, the Hybrid family and the Professional family; the latter two show the mode they select.
void AmalgoraEditor::updateModelFamilySwitch()
{
    const auto mode = currentModelIndex();
    modelFamilySwitch.setIndex (ModelFamilySelector::familyOf (mode), true);

    const auto& p = audioProcessor;
    // One loaded tube or trans part in any of the three film sets is enough to make the Hybrid
    // position selectable.
    const auto hybridLoaded = p.film16.tubeLoaded || p.film16.transLoaded || p.film24.tubeLoaded
                              || p.film24.transLoaded || p.film8.tubeLoaded || p.film8.transLoaded;

    if (hybridLoaded != lastFiLMLoaded)
    {
        lastFiLMLoaded = hybridLoaded;
        modelFamilySwitch.setPositionEnabled (1, hybridLoaded);
    }

    // The current mode decides when it belongs to the family (1, 5 or 6); otherwise the preferred
    // one does, with 1 as fallback. In mode 0 with a preference of 5 the label reads "Hybrid+".
    const auto hybrid = (mode == 1 || mode == 5 || mode == 6) ? mode
                        : (preferredHybridMode == 5 || preferredHybridMode == 6) ? preferredHybridMode
                                                                                : 1;
    // The same for modes 2 to 4, where jmax lifts a preference below 2 to 2.
    const auto pro = (mode >= 2 && mode <= 4) ? mode : juce::jmax (2, preferredProMode);

    const auto hybridLabel = hybrid == 6 ? "Hybrid-" : hybrid == 5 ? "Hybrid+" : "Hybrid";
    const auto hybridColour = juce::Colour (hybrid == 6 ? 0xff1976d2 : hybrid == 5 ? 0xffffc107 : 0xff4db6ac);
    const auto proLabel = pro == 4 ? "Extreme" : pro == 3 ? "Professional+" : "Professional";
    const auto proColour = juce::Colour (pro == 4 ? 0xffe53935 : pro == 3 ? 0xffe91e70 : 0xffff8800);

    modelFamilySwitch.setLabels ("Standard", hybridLabel, proLabel);
    modelFamilySwitch.setColours (Theme::accent, hybridColour, proColour, Theme::text);
    modelFamilySwitch.setEnabled (true);
}

void AmalgoraEditor::updateGpuButton()
{
    if (! gpuAvailable)
        return;

    int state = 0;

    // 0 is switched off, 1 active, 2 fallen back and 3 requested but not active. The fallback is
    // tested first, so it shows even if gpuActive is also set.
    if (audioProcessor.parameters.getRawParameterValue ("gpuProcessing")->load() > 0.5f)
        state = audioProcessor.gpuFallbackTriggered.load() ? 2 : audioProcessor.gpuActive.load() ? 1 : 3;

    if (state == lastGpuState)
        return;

    lastGpuState = state;
    gpuButton.setColour (juce::TextButton::buttonOnColourId, state == 2   ? juce::Colour (0xffff9800)
                                                             : state == 3 ? Theme::accent.withAlpha (0.3f)
                                                                          : Theme::accent);
    gpuButton.setColour (juce::TextButton::textColourOnId, state == 3 ? Theme::text : juce::Colours::white);
    gpuButton.repaint();
}

void AmalgoraEditor::updateOversampleButton()
{
    // Rounds to the nearest index and limits it to 0..2, so it stays inside both three-entry
    // arrays.
    const auto index = juce::jlimit (0, 2, (int) (watched (Watched::oversample) + 0.5f));
    const char* const texts[] { "1x", "2x", "4x" };

    if (oversampleButton.getButtonText() == texts[index])
        return;

    const juce::Colour bases[] { buttonBase, juce::Colour (0xffffd740), juce::Colour (0xffe53935) };
    oversampleButton.setButtonText (texts[index]);
    oversampleButton.setColour (juce::TextButton::buttonColourId, bases[index]);
    oversampleButton.setColour (juce::TextButton::textColourOffId, index == 0 ? Theme::text : juce::Colours::white);
}

// Switches without an attachment follow changes made elsewhere (host, preset, undo). They compare with
// the position they show, not with the value seen last tick: a click and a host's change back within one
// tick would otherwise leave the switch on the clicked side.
void AmalgoraEditor::followSwitches()
{
    syncTransPatternSwitch();
    syncHpfTightSwitch();
    syncClipperPosSwitch();
    // With one input channel the switch is held at its false side, whatever the parameter says.
    expansionMsSwitch.setIndexFromBool (audioProcessor.getTotalNumInputChannels() > 1
                                            && watched (Watched::analogExpansionMS) > 0.5f,
                                        false);
    lowShelfPreTransSwitch.setIndexFromBool (watched (Watched::lowShelfPreTrans) > 0.5f, true);
    highShelfPreTransSwitch.setIndexFromBool (watched (Watched::highShelfPreTrans) > 0.5f, true);

    const auto oversample = juce::roundToInt (watched (Watched::oversample));

    // The allowed maximum is compared as well, because it can change while the chosen index stays
    // the same. The low-pass scale below is handled likewise.
    if (oversample != lastOversampleIndex || audioProcessor.maxOversampleIndex != lastMaxOversampleIndex)
    {
        lastOversampleIndex = oversample;
        lastMaxOversampleIndex = audioProcessor.maxOversampleIndex;
        clampOversampleChoice();
    }

    const auto lpfScale = juce::roundToInt (watched (Watched::lpfScale));

    if (lpfScale != lastLpfScaleIndex || audioProcessor.maxLpfScaleIndex != lastMaxLpfScaleIndex)
    {
        lastLpfScaleIndex = lpfScale;
        lastMaxLpfScaleIndex = audioProcessor.maxLpfScaleIndex;
        updateLpfScaleItems();
    }
}

void AmalgoraEditor::repaintKnobsOnEnablement()
{
    const juce::Slider* watchedKnobs[] { &tubeDriveKnob,    &hysteresisKnob,   &transToleranceKnob, &analogClipToneKnob,
                                         &clipSymmetryKnob, &lpfResonanceKnob, &hpfResonanceKnob };
    int mask = 0;

    // Knob i owns bit i. If only tubeDriveKnob becomes disabled, the mask goes from 127 to 126 and
    // the XOR below leaves 1, so that knob alone is marked dirty.
    for (size_t i = 0; i < std::size (watchedKnobs); ++i)
        mask |= watchedKnobs[i]->isEnabled() ? (1 << i) : 0;

    if (mask == knobEnabledMask)
        return;

    const auto changed = mask ^ knobEnabledMask;
    knobEnabledMask = mask;

    for (size_t i = 0; i < std::size (watchedKnobs); ++i)
        if ((changed & (1 << i)) != 0)
            markKnobDirty (watchedKnobs[i]);
}
