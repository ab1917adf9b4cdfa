/*
 * Keeps the preset box, the A/B switch and the copy button showing what the processor holds, and
 * passes clicks on to it. A preset load runs in one order: the processor takes the values, the box
 * selects the item silently, and the box's text becomes the active slot's preset name.
 * updateAbDisplay() goes the other way, from the slot's stored name back to a box item, so a name
 * shows only if it matches an item's text. followProcessor() runs that update when the slot or the
 * flash countdown has changed.
 */
#include "editor/PresetRow.h"

#include "editor/MenuPlacement.h"
#include "editor/PresetListing.h"
#include "editor/Theme.h"
#include "processor/AmalgoraProcessor.h"
#include "processor/PresetFiles.h"

namespace
{
const juce::Colour copyButtonColour (0xff2a2a4a);
} // namespace

PresetRow::PresetRow (AmalgoraProcessor& p, Widgets w) : processor (p), widgets (w)
{
    widgets.abToggle.onClick = [this] { switchSlot(); };
    widgets.abCopyButton.onClick = [this] { copySlot(); };

    widgets.abToggle.setIndexFromBool (processor.activeAbSlot.load(), false);
    updateAbDisplay();
    // Filling leaves nothing selected. The first followProcessor() then selects the slot's preset,
    // since lastCountdownSeen starts at -1 and differs from a countdown of 0 or more.
    refreshPresetBox();
}

PresetRow::~PresetRow()
{
    // The editor owns these widgets, and a click after this object is gone would call through a
    // dangling pointer.
    widgets.abToggle.onClick = nullptr;
    widgets.abCopyButton.onClick = nullptr;
}

void PresetRow::refreshPresetBox()
{
    userPresetFiles = PresetListing::fillBox (widgets.presetBox, buildFactoryPresets(),
                                              PresetListing::Folder::read (AmalgoraProcessor::getPresetFolder()));
}

void PresetRow::showPresetMenu()
{
    PresetListing::MenuActions actions;
    actions.loadUserDefault = [this] { loadUserDefaultPreset(); };
    actions.loadFactoryDefault = [this] { loadFactoryDefault(); };
    actions.applyFactoryPreset = [this] (int index, int id) { applyFactoryPreset (index, id); };
    actions.loadUserPreset = [this] (const juce::File& file, int id) { onUserPresetChosen (file, id); };

    // The folder is read again here, but its files are matched against userPresetFiles, so a file
    // saved since the box was last filled has no row until refreshPresetBox() runs.
    PresetListing::fillMenu (widgets.presetPanel, widgets.presetBox.getSelectedId(), buildFactoryPresets(),
                             PresetListing::Folder::read (AmalgoraProcessor::getPresetFolder()), userPresetFiles, actions);
}

void PresetRow::togglePresetMenu (juce::Rectangle<int> editorBounds)
{
    auto& panel = widgets.presetPanel;

    if (panel.isVisible())
    {
        panel.close();
        return;
    }

    showPresetMenu();
    showPanelBelow (panel, widgets.presetBox.getBounds(), editorBounds, true);
}

//==================================================================================================
void PresetRow::loadUserDefaultPreset()
{
    const auto file = AmalgoraProcessor::getPresetFolder().getChildFile ("User Default.orvp");

    // A missing user default changes nothing yet names the slot; one that cannot be read is reported.
    if (file.existsAsFile() && ! processor.loadPresetFile (file))
    {
        showPresetLoadFailedMessage (file);
        return;
    }

    widgets.presetBox.setSelectedId (PresetListing::userDefaultId, juce::dontSendNotification);
    storeSlotPresetName();
}

void PresetRow::loadFactoryDefault()
{
    processor.applyParameterPreset ({});
    widgets.presetBox.setSelectedId (PresetListing::factoryDefaultId, juce::dontSendNotification);
    storeSlotPresetName();
}

void PresetRow::applyFactoryPreset (int index, int id)
{
    const auto factory = buildFactoryPresets();

    // An index outside the list changes nothing. The index counts presets while the id names the
    // box item, so preset 3 arrives with id 5.
    if (! juce::isPositiveAndBelow (index, (int) factory.size()))
        return;

    processor.applyParameterPreset (factory[(size_t) index].values);
    widgets.presetBox.setSelectedId (id, juce::dontSendNotification);
    storeSlotPresetName();
}

void PresetRow::onUserPresetChosen (const juce::File& file, int id)
{
    if (! processor.loadPresetFile (file))
    {
        showPresetLoadFailedMessage (file);
        return;
    }

    widgets.presetBox.setSelectedId (id, juce::dontSendNotification);
    storeSlotPresetName();
}

// Reads the name from the box, so the new item has to be selected first; called earlier, it would
// store the previous preset's name.
void PresetRow::storeSlotPresetName()
{
    processor.setActiveSlotPresetName (widgets.presetBox.getText());
}

void PresetRow::updateAbDisplay()
{
    const auto slotB = processor.activeAbSlot.load();
    widgets.abToggle.setIndexFromBool (slotB, true);

    const auto name = processor.getSlotPresetName (slotB);
    // A name that matches no item gives id 0, which clears the selection.
    widgets.presetBox.setSelectedId (PresetListing::findItemId (widgets.presetBox, name), juce::dontSendNotification);

    auto& copy = widgets.abCopyButton;
    const juce::String text (slotB ? "B > A" : "A > B");

    if (copy.getButtonText() != text)
    {
        copy.setButtonText (text);
        copy.repaint();
    }

    const auto flashing = widgets.copyFlashCountdown > 0;
    copy.setColour (juce::TextButton::buttonColourId, flashing ? Theme::accent : copyButtonColour);
    copy.setColour (juce::TextButton::textColourOffId, flashing ? juce::Colours::white : Theme::text);
}

void PresetRow::switchSlot()
{
    processor.switchAbSlot (! processor.activeAbSlot.load());
    updateAbDisplay();
}

void PresetRow::copySlot()
{
    if (processor.activeAbSlot.load())
        processor.copyBToA();
    else
        processor.copyAToB();

    widgets.copyFlashCountdown = copyFlashTicks;
    updateAbDisplay();
}

void PresetRow::followProcessor()
{
    // Reading and clearing in one step keeps a save that arrives during the refill: it raises the
    // flag again and the next tick refills.
    if (processor.presetListChanged.exchange (false))
        refreshPresetBox();

    const auto slotB = processor.activeAbSlot.load();

    if (slotB != lastSlotSeen || widgets.copyFlashCountdown != lastCountdownSeen)
    {
        lastSlotSeen = slotB;
        lastCountdownSeen = widgets.copyFlashCountdown;
        updateAbDisplay();
    }
}
