/*
 * Turns presses, drags and double-clicks into parameter changes, mutes, menu openings and typed
 * entry. Events may come from child components, so positions are converted to editor coordinates
 * before they are compared with the editor's areas. A press is tried against the footer bars
 * first, then the controls of open panels, then the boxes, the stepping buttons and the knob
 * mutes; the first match that acts ends the search. A footer drag lives in dragParameter from
 * mouseDown to mouseUp, and its change gesture stays open for that time.
 */
#include "editor/MouseGestures.h"

#include "editor/AmalgoraEditor.h"
#include "editor/ValueEntry.h"
#include "processor/AmalgoraProcessor.h"

namespace
{
// The begin and end calls bracket the write, so the host sees one complete edit, as it needs for
// recording automation.
void setInOneGesture (juce::RangedAudioParameter& parameter, float normalised)
{
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (normalised);
    parameter.endChangeGesture();
}

bool panelContains (const OptionsPanel& panel, juce::Point<int> p, const juce::Component& editor)
{
    // A panel's bounds are relative to its own parent, so they are converted before the test
    // against an editor position.
    if (editor.getLocalArea (panel.getParentComponent(), panel.getBounds()).contains (p))
        return true;

    // An open submenu counts as part of its panel; otherwise a press on the submenu would close
    // the panel it came from.
    const auto* sub = panel.getSubPanel();
    return sub != nullptr && sub->isVisible() && ! sub->getBounds().isEmpty()
        && editor.getLocalArea (sub->getParentComponent(), sub->getBounds()).contains (p);
}

juce::Rectangle<int> panelArea (const OptionsPanel& panel)
{
    auto area = panel.getBounds();

    if (const auto* sub = panel.getSubPanel(); sub != nullptr && sub->isVisible())
        area = area.getUnion (sub->getBounds());

    return area;
}
} // namespace

MouseGestures::MouseGestures (AmalgoraEditor& e, AmalgoraProcessor& p) : editor (e), processor (p)
{
}

bool MouseGestures::isModifier (const juce::ModifierKeys& modifiers) noexcept
{
    return modifiers.isCtrlDown() || modifiers.isRightButtonDown();
}

float MouseGestures::dragValue (float startValue, juce::Point<int> start, juce::Point<int> now) noexcept
{
    const auto dx = now.x - start.x;
    // Screen y grows downwards, so the subtraction is reversed to make up positive. From 0.5,
    // moving 30 right and 10 down gives dx 30 and dy -10; dx wins and the value becomes 0.65.
    const auto dy = start.y - now.y;
    const auto d = std::abs (dx) > std::abs (dy) ? dx : dy;
    return juce::jlimit (0.0f, 1.0f, startValue + 0.005f * (float) d);
}

int MouseGestures::nextChoice (int current, int count, bool backwards) noexcept
{
    // Going back adds count - 1 rather than subtracting 1, which keeps the remainder non-negative:
    // from 0 of 3, (0 + 2) % 3 is 2. A count of zero or less returns before the division.
    return count <= 0 ? 0 : (current + (backwards ? count - 1 : 1)) % count;
}

void MouseGestures::startDrag (const char* parameterId, juce::Point<int> p)
{
    // An unknown id leaves this null, and mouseDrag and mouseUp then do nothing.
    dragParameter = processor.parameters.getParameter (parameterId);

    if (dragParameter == nullptr)
        return;

    // Opens the gesture that mouseUp closes. The start value is kept because dragValue works from
    // the whole distance since the press, not from the last event.
    dragParameter->beginChangeGesture();
    dragStartPosition = p;
    dragStartValue = dragParameter->getValue();
}

void MouseGestures::stepButton (const char* parameterId, bool backwards)
{
    auto* parameter = processor.parameters.getParameter (parameterId);

    if (parameter == nullptr)
        return;

    if (juce::String (parameterId) == "hystSubLPF")
    {
        // The three choices sit at 0, 0.5 and 1 in normalised form: 0.5 gives (int) 1.5, so index
        // 1, and stepping forwards writes 2 * 0.5 = 1.
        const auto current = (int) (2.0f * parameter->getValue() + 0.5f);
        setInOneGesture (*parameter, (float) nextChoice (current, 3, backwards) * 0.5f);
        return;
    }

    // The count comes from the processor's limit, not from the parameter's range, so stepping
    // wraps there: with a limit of 2, index 2 is followed by 0.
    const auto count = processor.maxOversampleIndex + 1;
    const auto current = (int) (parameter->convertFrom0to1 (parameter->getValue()) + 0.5f);
    setInOneGesture (*parameter, parameter->convertTo0to1 ((float) nextChoice (current, count, backwards)));
}

bool MouseGestures::closePanelsMissing (juce::Point<int> p)
{
    bool closed = false;

    for (auto* panel : { &editor.settingsPanel, &editor.presetPanel, &editor.lpfPanel })
    {
        if (panel->isVisible() && ! panelContains (*panel, p, editor))
        {
            // Taken before close(), because panelArea adds the submenu only while it is visible.
            const auto area = panelArea (*panel);
            panel->close();
            editor.repaint (area.expanded (2));
            closed = true;

            if (panel == &editor.settingsPanel)
                editor.settingsMenuOpen = false;
        }
    }

    return closed;
}

void MouseGestures::mouseDown (const juce::MouseEvent& e)
{
    const auto p = e.getEventRelativeTo (&editor).getPosition();
    const auto modifier = isModifier (e.mods);
    const auto editWhileBypassed = processor.editWhileBypassed.load();

    if (editor.getCeilingBar().area.contains (p) && (editor.ceilingBarActive || editWhileBypassed))
    {
        startDrag ("analogClipCeil", p);
        return;
    }

    if (editor.getDryWetBar().area.contains (p))
    {
        // The modifier toggles the mute even while the bar is inactive, and returns so that no
        // drag starts. The editor's flag and the processor's atomic copy are set together to stay
        // equal.
        if (modifier)
        {
            editor.dryWetMuted = ! editor.dryWetMuted;
            processor.muteDryWet.store (editor.dryWetMuted);
            return;
        }

        if ((editor.dryWetBarActive && ! editor.dryWetMuted) || editWhileBypassed)
        {
            startDrag ("dryWet", p);
            return;
        }
    }

    // Must come before closePanelsMissing, which would close the panel without setting
    // ignoreNextSettingsClick. The flag marks the click that the button itself still reports for
    // this press.
    if (editor.settingsButton.getBounds().contains (p) && editor.settingsPanel.isVisible())
    {
        const auto area = panelArea (editor.settingsPanel);
        editor.settingsPanel.close();
        editor.settingsMenuOpen = false;
        editor.ignoreNextSettingsClick = true;
        editor.repaint (area.expanded (2));
        return;
    }

    // Returning here makes the box a toggle. Further down, closePanelsMissing would close the
    // panel and openPresetMenu would open it again in the same press. The LPF box below follows
    // the same rule.
    if (editor.presetBox.getBounds().contains (p) && editor.presetPanel.isVisible())
    {
        editor.presetPanel.close();
        return;
    }

    if (editor.lpfScaleBox.getBounds().contains (p) && editor.lpfPanel.isVisible())
    {
        editor.lpfPanel.close();
        return;
    }

    closePanelsMissing (p);

    // The two boxes ignore the mouse: their menus are the editor's own panels.
    if (editor.presetBox.getBounds().contains (p))
    {
        editor.openPresetMenu();
        return;
    }

    if (editor.lpfScaleBox.getBounds().contains (p) && editor.lpfScaleBox.isEnabled())
    {
        editor.openLpfScaleMenu();
        return;
    }

    auto* c = e.eventComponent;

    if (c == &editor.subLpfButton)
    {
        stepButton ("hystSubLPF", modifier);
        return;
    }

    if (c == &editor.oversampleButton)
    {
        stepButton ("oversample", modifier);
        return;
    }

    if (! modifier)
        return;

    // The value pop-up stands in for the knob it belongs to, so a modifier press on it mutes that
    // knob's section.
    if (c == &editor.valuePopupLabel && editor.getHoveredKnob() != nullptr)
        c = editor.getHoveredKnob();

    const std::pair<juce::Slider*, std::atomic<bool>*> mutes[] {
        { &editor.analogExpansionKnob, &processor.muteExpansion }, { &editor.amplitudeLfoKnob, &processor.muteLfo },
        { &editor.hysteresisKnob, &processor.muteHyst },           { &editor.hysteresisBloomKnob, &processor.muteBloom },
        { &editor.analogClipCharKnob, &processor.muteClipCh },     { &editor.clipSymmetryKnob, &processor.muteClipSym },
    };

    for (const auto& [knob, flag] : mutes)
    {
        // A slider's inner components can receive the press themselves, hence the parent test.
        if (c == knob || knob->isParentOf (c))
        {
            toggleSectionMute (*knob, *flag);
            return;
        }
    }
}

void MouseGestures::mouseDrag (const juce::MouseEvent& e)
{
    if (dragParameter != nullptr)
        dragParameter->setValueNotifyingHost (
            dragValue (dragStartValue, dragStartPosition, e.getEventRelativeTo (&editor).getPosition()));
}

void MouseGestures::mouseUp (const juce::MouseEvent&)
{
    if (dragParameter != nullptr)
    {
        // Balances the begin call in startDrag; clearing the pointer keeps a later release from
        // ending a gesture that was not started.
        dragParameter->endChangeGesture();
        dragParameter = nullptr;
    }
}

void MouseGestures::toggleSectionMute (juce::Slider& knob, std::atomic<bool>& flag)
{
    const auto old = flag.load();
    flag.store (! old);
    // The knob is enabled exactly when its section is not muted. The new flag is the inverse of
    // old, so old is the new enabled state.
    knob.setEnabled (old);
    editor.sectionMask = -1;
    editor.repaint (editor.getLocalArea (knob.getParentComponent(), knob.getBounds()).expanded (editor.getKnobRepaintMargin()));
}

void MouseGestures::mouseDoubleClick (const juce::MouseEvent& e)
{
    const auto p = e.getEventRelativeTo (&editor).getPosition();
    const auto s = (float) editor.getWidth() * AmalgoraEditor::widthToScale;
    juce::RangedAudioParameter* parameter = nullptr;
    juce::Rectangle<int> area;

    if (editor.getCeilingBar().area.contains (p) && editor.ceilingBarActive)
    {
        parameter = processor.parameters.getParameter ("analogClipCeil");
        area = editor.getCeilingBar().area;
    }
    else if (editor.getDryWetBar().area.contains (p) && editor.dryWetBarActive)
    {
        parameter = processor.parameters.getParameter ("dryWet");
        area = editor.getDryWetBar().area;
    }

    if (parameter != nullptr && processor.showValues.load())
    {
        const auto text = juce::String (parameter->convertFrom0to1 (parameter->getValue()), 1);
        // Capturing the bare pointer relies on the parameter belonging to the processor, which
        // outlives its editor.
        ValueEntry::open (editor, area, text, s, editor.valuePopupFont,
                          [parameter] (const juce::String& typed) { ValueEntry::commitToParameter (*parameter, typed); });
        return;
    }

    auto* knob = editor.getHoveredKnob();

    // A disabled knob, such as one whose section is muted, takes no typed entry.
    if (e.eventComponent == &editor.valuePopupLabel && knob != nullptr && knob->isEnabled())
    {
        // The entry is committed later, so the pointer is one that turns null if the knob is
        // deleted meanwhile.
        juce::Component::SafePointer<juce::Slider> target (knob);
        ValueEntry::open (editor, editor.getLocalArea (knob->getParentComponent(), knob->getBounds()),
                          knob->getTextFromValue (knob->getValue()), s, editor.valuePopupFont,
                          [target] (const juce::String& typed)
                          {
                              if (target != nullptr)
                                  ValueEntry::commitToKnob (*target, typed);
                          });
    }
}
