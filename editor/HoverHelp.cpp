/*
 * Tracks what the mouse is over and drives two overlays from it: the value pop-up under a knob and
 * the help label. The constructor ties help texts to the controls' addresses; the mouse handlers
 * then only record the hovered knob or component, and tick, called at regular intervals, does the
 * showing, fading and hiding. Footer areas are found by position in mouseMove, where a caption
 * label takes the place of the missing component. The hovered knob serves both overlays, so it is
 * tracked whether or not help mode is on.
 */
#include "editor/HoverHelp.h"

#include "editor/AmalgoraEditor.h"
#include "editor/HelpPopup.h"
#include "editor/HelpTexts.h"
#include "editor/LevelColour.h"
#include "editor/MeterValues.h"
#include "editor/Theme.h"
#include "processor/AmalgoraProcessor.h"

namespace
{
// isParentOf looks through all levels, so an event from a control's inner child counts as the
// control's own. A null on either side gives false, which lets callers pass an absent knob.
bool isOrContains (const juce::Component* ancestor, const juce::Component* c)
{
    return ancestor != nullptr && c != nullptr && (ancestor == c || ancestor->isParentOf (c));
}

float rmsDb (const std::array<std::atomic<float>, 2>& rms)
{
    // The louder channel counts. The two values are loaded one after the other, so they may stem
    // from different updates.
    return amplitudeToMeterDb (std::max (rms[0].load(), rms[1].load()));
}
} // namespace

// Both references are kept, so the editor and the processor must outlive this object. The editor's
// knobs must exist by now, since a knob that getKnob returns as null gets no help text.
HoverHelp::HoverHelp (AmalgoraEditor& e, AmalgoraProcessor& p) : editor (e), processor (p)
{
    registerTargets();
}

void HoverHelp::registerTargets()
{
    const auto& table = helpTextTable();
    // The texts are filed under the control's address. A key without a text adds nothing, and that
    // control stays without help.
    auto add = [&table] (auto& map, const juce::Component& target, const char* key)
    {
        if (const auto found = table.find (key); found != table.end())
            map[&target] = found->second;
    };

    for (size_t i = 0; i < AmalgoraEditor::knobOrder.size(); ++i)
        if (auto* knob = editor.getKnob (i))
            add (knobHelpTexts, *knob, AmalgoraEditor::knobOrder[i]);

    auto& e = editor;
    // Several controls may share a key: both peak labels and their hover area show the same text.
    const std::pair<const juce::Component*, const char*> targets[] {
        { &e.compensateGainButton, "compensateGain" }, { &e.unityButton, "unityMode" },
        { &e.autoLevelButton, "loudnessMatch" },       { &e.clipOrderButton, "clipPostOutput" },
        { &e.deltaButton, "deltaMonitor" },            { &e.subLpfButton, "hystSubLPF" },
        { &e.oversampleButton, "oversample" },         { &e.gpuButton, "gpuProcessing" },
        { &e.rmsMeter, "rmsMeter" },                   { &e.peakValueLabels[0], "peakMeter" },
        { &e.peakValueLabels[1], "peakMeter" },        { &e.peakHoverArea, "peakMeter" },
        { &e.eqResponseOverlay, "eqResponse" },        { &e.clipCharOverlay, "clipCharOverlay" },
        { &e.undoButton, "undo" },                     { &e.redoButton, "redo" },
        { &e.savePresetButton, "presetSave" },         { &e.loadPresetButton, "presetLoad" },
        { &e.presetBox, "factoryPreset" },             { &e.abToggle, "presetAB" },
        { &e.abCopyButton, "presetCopy" },             { &e.modelFamilySwitch, "modelMode" },
        { &e.mainBypassButton, "masterBypass" },       { &e.bypassLinkedButton, "bypassLinked" },
        { &e.polarityButton, "invertPolarity" },       { &e.settingsButton, "settings" },
        { &e.helpButton, "helpToggle" },               { &e.homeButton, "home" },
        { &e.lowShelfPreTransSwitch, "lowShelfPreTrans" }, { &e.highShelfPreTransSwitch, "highShelfPreTrans" },
        { &e.hpfTightSwitch, "hpfTight" },             { &e.transPatternSwitch, "transPattern" },
        { &e.clipperPosSwitch, "clipperPos" },         { &e.expansionMsSwitch, "analogExpansionMS" },
        { &e.lpfScaleBox, "lpfScale" },
    };

    for (const auto& [target, key] : targets)
        add (componentHelpTexts, *target, key);
}

void HoverHelp::mouseMove (const juce::MouseEvent& e)
{
    if (! editor.isHelpModeShown())
        return;

    // The event may come from a child component, so its position is converted before it is
    // compared with areas in the editor's coordinates.
    const auto p = e.getEventRelativeTo (&editor).getPosition();
    const auto old = hoveredComponent;

    // Footer readouts have no component of their own, and the range box ignores the mouse: found by position.
    const std::tuple<juce::Rectangle<int>, juce::Component*, const char*> areas[] {
        { editor.getCeilingBar().area, &editor.ceilingCaption, "footerCeiling" },
        { editor.getGainReductionArea(), &editor.gainReductionValueLabel, "footerGR" },
        { editor.getDryWetBar().area, &editor.dryWetCaption, "footerDryWet" },
        { editor.getCpuArea(), &editor.cpuCaption, "cpu" },
        { editor.lpfScaleBox.getBounds(), &editor.lpfScaleBox, "lpfScale" },
    };

    bool inArea = false;

    for (const auto& [area, proxy, key] : areas)
    {
        if (! area.contains (p))
            continue;

        inArea = true;

        if (const auto found = helpTextTable().find (key); found != helpTextTable().end())
        {
            componentHelpTexts[proxy] = found->second;
            hoveredComponent = proxy;
        }

        break;
    }

    // Clears the hover only if it belongs to one of these areas; a component recorded by
    // mouseEnter is left to mouseExit.
    if (! inArea)
        for (const auto& area : areas)
            if (hoveredComponent == std::get<1> (area))
                hoveredComponent = nullptr;

    if (hoveredComponent != old)
        for (auto* c : { old, hoveredComponent })
            if (c != nullptr)
                editor.repaint (c->getBounds());
}

void HoverHelp::mouseEnter (const juce::MouseEvent& e)
{
    auto* c = e.eventComponent;

    // The pop-up is shown for the hovered knob, so entering it does not change what is hovered.
    if (c == &editor.valuePopupLabel && hoveredKnob != nullptr)
        return;

    for (size_t i = 0; i < AmalgoraEditor::knobOrder.size(); ++i)
    {
        auto* knob = editor.getKnob (i);

        if (isOrContains (knob, c))
        {
            hoveredKnob = knob;
            // Placed and filled before it is raised, so it does not appear with the previous
            // knob's value. The false keeps it from taking the keyboard focus.
            updateValuePopup();
            editor.valuePopupLabel.toFront (false);
            return;
        }
    }

    for (const auto& [target, text] : componentHelpTexts)
    {
        if (isOrContains (target, c))
        {
            // The map's keys are const pointers while hoveredComponent is not, hence the cast.
            hoveredComponent = const_cast<juce::Component*> (target);
            return;
        }
    }
}

void HoverHelp::mouseExit (const juce::MouseEvent& e)
{
    auto* c = e.eventComponent;

    // Moving into a child also sends an exit, so the hover ends only when the pointer has really
    // left the component's bounds.
    if (hoveredComponent != nullptr && isOrContains (hoveredComponent, c)
        && ! hoveredComponent->getLocalBounds().contains (e.getEventRelativeTo (hoveredComponent).getPosition()))
        hoveredComponent = nullptr;

    if (hoveredKnob == nullptr)
        return;

    const auto inEditor = e.getEventRelativeTo (&editor).getPosition();

    if (c == &editor.valuePopupLabel && editor.getLocalArea (hoveredKnob->getParentComponent(), hoveredKnob->getBounds()).contains (inEditor))
        return;

    if (! isOrContains (hoveredKnob, c))
        return;

    if (hoveredKnob->getLocalBounds().contains (e.getEventRelativeTo (hoveredKnob).getPosition()))
        return;

    // The pointer has gone from the knob onto its own pop-up; dropping the knob here would fade
    // the pop-up out under the mouse.
    if (editor.valuePopupLabel.isVisible() && editor.valuePopupLabel.getBounds().contains (inEditor))
        return;

    // With showValues set the knob stays recorded, and its value stays in view until another knob
    // is entered.
    if (! processor.showValues.load())
        hoveredKnob = nullptr;
}

// Runs on entering a knob and again on each tick while the pop-up is visible, so text, colour and
// place follow the knob. Without a hovered knob it changes nothing, and a pop-up that is fading
// out keeps its last value.
void HoverHelp::updateValuePopup()
{
    if (hoveredKnob == nullptr)
        return;

    auto& knob = *hoveredKnob;
    auto& label = editor.valuePopupLabel;
    const auto w = (float) editor.getWidth();
    label.setFont (editor.valuePopupFont);
    label.setText (knob.getTextFromValue (knob.getValue()), juce::dontSendNotification);

    const auto type = (int) knob.getProperties().getWithDefault ("knobType", 0);
    juce::Colour colour = Theme::accent;

    // The order matters: the shelf knobs and the clip knob are tested by identity before the
    // general type 1 rule can apply. The shelves use the distance from zero, so +3 and -3 both
    // give 0.5.
    if (&knob == &editor.lowShelfGainKnob || &knob == &editor.highShelfGainKnob)
        colour = levelColourForProportion ((float) std::abs (knob.getValue()) / 6.0f);
    else if (type == 2)
        colour = levelToColour (rmsDb (&knob == &editor.inputTrimKnob ? processor.inputRms : processor.outputRms));
    else if (&knob == &editor.analogClipToneKnob)
        colour = levelColourForProportion (gainReductionBarFraction (editor.getHeldGainReduction()));
    else if (type == 1)
        colour = levelColourForProportion ((float) (knob.getValue() / knob.getMaximum()));

    label.setColour (juce::Label::textColourId, colour);

    const auto width = juce::roundToInt (w * 0.064935066f);
    const auto height = juce::roundToInt (w * 0.016697587f);
    const auto knobBounds = editor.getLocalArea (knob.getParentComponent(), knob.getBounds());
    // In a window 1078 wide the pop-up is 70 by 18 and sits 8 below the knob. A knob at x 100 with
    // width 60 puts it at 100 + 30 - 35 = 95.
    label.setBounds (knobBounds.getX() + knobBounds.getWidth() / 2 - width / 2,
                     knobBounds.getBottom() + juce::roundToInt (w * 0.0074211503f), width, height);
}

// A hovered knob takes precedence: if it has no text the result is empty, even when a component is
// recorded too.
juce::String HoverHelp::currentHelpText() const
{
    if (hoveredKnob != nullptr)
    {
        const auto found = knobHelpTexts.find (hoveredKnob);
        return found != knobHelpTexts.end() ? found->second : juce::String();
    }

    if (hoveredComponent != nullptr)
    {
        const auto found = componentHelpTexts.find (hoveredComponent);
        return found != componentHelpTexts.end() ? found->second : juce::String();
    }

    return {};
}

void HoverHelp::tick (bool helpMode)
{
    // Outside help mode the text is empty, which makes the fade close the bubble, while the value
    // pop-up carries on by the hovered knob alone.
    const auto text = helpMode ? currentHelpText() : juce::String();
    fade.tick (text.isNotEmpty(), hoveredKnob != nullptr);

    auto& popup = editor.valuePopupLabel;

    // The small threshold treats a remainder from repeated float subtraction as fully faded.
    if (fade.valuePopupOpacity > 0.001f)
    {
        popup.setAlpha (fade.valuePopupOpacity);
        popup.setVisible (true);
        updateValuePopup();
    }
    else
    {
        popup.setVisible (false);
    }

    auto& label = editor.helpLabel;

    // Measuring lays out the whole text, so it is done only for a new text or window width. Since
    // fade.shown requires a text, the old one stays in the label while it fades out. Going
    // straight from one control to another swaps the text without a new wait.
    if (fade.shown && (text != shownText || editor.getWidth() != shownForWidth))
    {
        shownText = text;
        shownForWidth = editor.getWidth();
        label.setText (text, juce::dontSendNotification);
        label.setBounds (HelpPopup::labelBoundsFor (text, editor.getWidth(), editor.meterValueLabels[0].getBottom(),
                                                    editor.getCustomLookAndFeel()));
    }

    if (fade.helpOpacity > 0.001f)
    {
        label.setAlpha (fade.helpOpacity);
        label.setVisible (true);
        // Repainted on each tick while visible, and once more below when it is hidden, so no trace
        // of the bubble remains.
        editor.repaint (label.getBounds());
    }
    else if (label.isVisible())
    {
        label.setVisible (false);
        editor.repaint (label.getBounds());
    }
}

// Skips the fade-out. The value pop-up's opacity is left as it is, and so are the remembered text
// and width, so the same help can return without being measured again.
void HoverHelp::hideHelp()
{
    fade.hideHelp();
    editor.helpLabel.setVisible (false);
}
