/*
 * Turns presses on the model switch, the settings button and the preset and LPF scale boxes into
 * parameter writes and panels that open or close. A switch press goes to familySelector, which
 * answers with a step; selectModelFamily carries it out, either writing the mode or opening a
 * notice whose result decides later. The mode is read through currentModelIndex and written
 * through writeModelMode. setUpMenus must run first, since it installs the callbacks and creates
 * presetRow, which openPresetMenu uses without a null test.
 */
#include "editor/AmalgoraEditor.h"

#include "editor/MenuPlacement.h"
#include "editor/NoticeWindows.h"
#include "editor/SettingsMenu.h"
#include "processor/AmalgoraProcessor.h"

// The window's menus and its model-family switch: what a press or a menu row does. The rows and steps are
// classes of their own (SettingsMenu, ModelFamilySelector, PresetRow); this connects them to the window.

void AmalgoraEditor::setUpMenus()
{
    // The selector takes over the mode already in force before a press can reach it through
    // onChange.
    familySelector.adoptCurrentMode (currentModelIndex());
    modelFamilySwitch.onChange = [this] (int position, bool popupClick) { selectModelFamily (position, popupClick); };
    settingsButton.onClick = [this] { onSettingsButtonClicked(); };
    settingsPanel.setOnClose ([this] { onSettingsPanelClosed(); });
    presetRow = std::make_unique<PresetRow> (audioProcessor, PresetRow::Widgets { presetBox, presetPanel, abToggle,
                                                                                  abCopyButton, copyFlashCountdown });
}

int AmalgoraEditor::currentModelIndex() const
{
    return ModelFamilySelector::modelIndexOf (watched (Watched::modelMode));
}

// Through the host-notifying setter without a gesture, so the processor rebuilds on this thread.
void AmalgoraEditor::writeModelMode (int modelIndex)
{
    // The host-facing setter takes a value from 0 to 1, so the index is first converted by the
    // parameter's own range. Without such a parameter nothing is written.
    if (auto* parameter = audioProcessor.parameters.getParameter ("modelMode"))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) modelIndex));
}

//==================================================================================================
void AmalgoraEditor::selectModelFamily (int position, bool isPopupClick)
{
    using Step = ModelFamilySelector::Step;
    const auto step = familySelector.press (currentModelIndex(), position, isPopupClick,
                                            audioProcessor.proPlusEnabled.load(), proWarningShown.load(),
                                            ModelAvailability::of (audioProcessor));

    if (step.kind == Step::showNotice)
    {
        showProfessionalNotice();
        return;
    }

    if (step.kind != Step::writeMode)
        return;

    writeModelMode (step.mode);

    if (step.moveSwitch && modelFamilySwitch.getIndex() != position)
        modelFamilySwitch.setIndex (position, true);
}

// Shown once per process: a cancelled notice is not shown again.
void AmalgoraEditor::showProfessionalNotice()
{
    // Set before the notice opens, so a further press while it is up already reaches the selector
    // with the flag true.
    proWarningShown.store (true);
    // No mode has been written yet, so the switch goes back to the family still in force and
    // agrees with it if the notice is cancelled.
    modelFamilySwitch.setIndex (ModelFamilySelector::familyOf (currentModelIndex()), false);
    NoticeWindows::showProfessionalNotice (*this, lookAndFeel, [this] (int result) { onProfessionalNoticeClosed (result); });
}

void AmalgoraEditor::onProfessionalNoticeClosed (int result)
{
    // Any result but 1 leaves the mode and the switch as they were put when the notice opened.
    if (result != 1)
        return;

    proWarningShown.store (true);
    writeModelMode (familySelector.professionalEntry (ModelAvailability::of (audioProcessor)));
    modelFamilySwitch.setIndex (2, true);
}

//==================================================================================================
void AmalgoraEditor::onSettingsButtonClicked()
{
    // A one-shot flag: the exchange reads and clears it together, so one click is swallowed and
    // the next one works again.
    if (std::exchange (ignoreNextSettingsClick, false))
        return;

    if (! settingsPanel.isVisible())
    {
        presetPanel.close();
        showOptionsMenu();
        settingsMenuOpen = true;
        showPanelBelow (settingsPanel, settingsButton.getBounds(), getLocalBounds(), false);
        repaintPanelArea (settingsPanel);
        return;
    }

    // The bounds are read before close(), which may hide the sub-panel; its area would then be
    // missing from the repaint.
    auto area = settingsPanel.getBounds();

    if (const auto* sub = settingsPanel.getSubPanel(); sub != nullptr && sub->isVisible())
        area = area.getUnion (sub->getBounds());

    settingsPanel.close();
    settingsMenuOpen = false;
    repaint (area.expanded (2));
}

// Fills the rows but does not show the panel; onSettingsButtonClicked does that next. The rows are
// filled anew at each opening.
void AmalgoraEditor::showOptionsMenu()
{
    SettingsMenu::Actions actions;
    actions.applyWindowSize = [this] (int percent) { applyWindowSize (percent); };
    actions.toggleSecretMode = [this] { toggleSecretMode(); };
    actions.showAboutBox = [this] { showAboutBox(); };
    SettingsMenu::fill (settingsPanel, audioProcessor, actions);
}

void AmalgoraEditor::onSettingsPanelClosed()
{
    settingsMenuOpen = false;
    repaintPanelArea (settingsPanel);
}

void AmalgoraEditor::showLpfScaleMenu()
{
    SettingsMenu::fillLpfScaleMenu (lpfPanel, audioProcessor);
}

void AmalgoraEditor::applyWindowSize (int percent)
{
    settingsPanel.close();
    audioProcessor.editorScale.store (percent);
    // The scale is stored and remembered before setSize, because a change of size runs resized()
    // before setSize returns.
    rememberWindowSettings();
    const auto size = SettingsMenu::windowSizeFor (percent, extendedLayout);
    setSize (size.x, size.y);
}

void AmalgoraEditor::toggleSecretMode()
{
    SettingsMenu::flip (audioProcessor.proPlusEnabled);

    if (audioProcessor.proPlusEnabled.load())
        return;

    // With the mode switched off, the current model may no longer be allowed. The selector names
    // the one to use, and the parameter is written only if that differs.
    const auto current = currentModelIndex();

    if (const auto mode = familySelector.modeAfterSecretModeOff (current); mode != current)
        writeModelMode (mode);
}

void AmalgoraEditor::showAboutBox()
{
    NoticeWindows::showAboutBox (*this, lookAndFeel);
}

//==================================================================================================
void AmalgoraEditor::openPresetMenu()
{
    settingsPanel.close();
    presetRow->togglePresetMenu (getLocalBounds());
}

void AmalgoraEditor::openLpfScaleMenu()
{
    // The other two panels are closed first so that they do not stay open beside this one.
    settingsPanel.close();
    presetPanel.close();
    showLpfScaleMenu();
    showPanelBelow (lpfPanel, lpfScaleBox.getBounds(), getLocalBounds(), true);
}
