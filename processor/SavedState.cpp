/*
 * Saves the plugin's session as one XML tree inside the host's binary block, and restores it from
 * there. Saving starts from a copy of the live parameters and adds the editor settings, mutes,
 * both A/B slots and their preset names. Loading reads those extras first, takes the slots and
 * names out of the tree, repairs the parameter values and then hands the tree to the parameters.
 * Both directions hold abLock throughout, and the read and write helpers must agree on which key
 * index belongs to which field.
 */
#include "processor/AmalgoraProcessor.h"

#include "processor/PresetFiles.h"
#include "processor/StateTrees.h"

// At namespace scope, so all processor instances in one process share it, and loading a state into
// one changes it for the others.
std::atomic<bool> proWarningShown { false };

namespace
{
constexpr int minEditorScale = 75, maxEditorScale = 150, maxBounceModel = 6;

// StateTrees::makeApplicable strips leftover slot elements by these same two names, spelled out
// there, so a rename has to be made in both places.
const juce::Identifier slotAElement ("abSlotA"), slotBElement ("abSlotB");
const juce::Identifier presetNameAKey ("abPresetNameA"), presetNameBKey ("abPresetNameB");

// A missing flag reads as false, so loading a state without it switches the setting off instead of
// keeping its current value.
bool readFlag (const juce::ValueTree& tree, const juce::Identifier& key)
{
    return tree.hasProperty (key) && (bool) tree.getProperty (key);
}

// An integer setting limited to its valid range; missing or unreadable text gives the fallback.
int readLimitedInt (const juce::ValueTree& tree, const juce::Identifier& key, int fallback, int lowest, int highest)
{
    const auto stored = StateTrees::readNumber (tree.getProperty (key));

    if (! tree.hasProperty (key) || ! stored.has_value())
        return fallback;

    // Limited as a double first, so text such as "1e12" cannot overflow the conversion to int.
    return (int) juce::jlimit ((double) lowest, (double) highest, *stored);
}
} // namespace

//==================================================================================================
void AmalgoraProcessor::writeEditorSettings (juce::ValueTree& tree) const
{
    const auto& keys = StateTrees::editorSettingKeys;
    tree.setProperty (keys[0], row2Expanded.load(), nullptr);
    tree.setProperty (keys[1], editorScale.load(), nullptr);
    tree.setProperty (keys[2], helpMode.load(), nullptr);
    tree.setProperty (keys[3], refLevel.load(), nullptr);
    tree.setProperty (keys[4], proPlusEnabled.load(), nullptr);
    tree.setProperty (keys[5], editWhileBypassed.load(), nullptr);
    tree.setProperty (keys[6], showValues.load(), nullptr);
    tree.setProperty (keys[7], bounceAutoOS.load(), nullptr);
    tree.setProperty (keys[8], bounceModel.load(), nullptr);
    tree.setProperty (keys[9], clipBiasMode.load(), nullptr);
    tree.setProperty (keys[10], proWarningShown.load(), nullptr);
}

void AmalgoraProcessor::readEditorSettings (const juce::ValueTree& tree)
{
    const auto& keys = StateTrees::editorSettingKeys;
    row2Expanded.store (readFlag (tree, keys[0]));
    // Out-of-range numbers go to the nearest limit: 200 becomes 150 and 20 becomes 75. Only a
    // missing or unreadable value such as "abc" gives 100.
    editorScale.store (readLimitedInt (tree, keys[1], 100, minEditorScale, maxEditorScale));
    helpMode.store (readFlag (tree, keys[2]));
    refLevel.store (readLimitedInt (tree, keys[3], 1, 0, 1));
    proPlusEnabled.store (readFlag (tree, keys[4]));
    editWhileBypassed.store (readFlag (tree, keys[5]));
    showValues.store (readFlag (tree, keys[6]));
    bounceAutoOS.store (readFlag (tree, keys[7]));
    bounceModel.store (readLimitedInt (tree, keys[8], 0, 0, maxBounceModel));
    clipBiasMode.store (readFlag (tree, keys[9]));
    proWarningShown.store (readFlag (tree, keys[10]));
}

void AmalgoraProcessor::writeMutes (juce::ValueTree& tree) const
{
    const auto& keys = StateTrees::muteKeys;
    tree.setProperty (keys[0], muteExpansion.load(), nullptr);
    tree.setProperty (keys[1], muteLfo.load(), nullptr);
    tree.setProperty (keys[2], muteHyst.load(), nullptr);
    tree.setProperty (keys[3], muteBloom.load(), nullptr);
    tree.setProperty (keys[4], muteClipCh.load(), nullptr);
    tree.setProperty (keys[5], muteClipSym.load(), nullptr);
    tree.setProperty (keys[6], muteDryWet.load(), nullptr);
}

void AmalgoraProcessor::readMutes (const juce::ValueTree& tree)
{
    const auto& keys = StateTrees::muteKeys;
    muteExpansion.store (readFlag (tree, keys[0]));
    muteLfo.store (readFlag (tree, keys[1]));
    muteHyst.store (readFlag (tree, keys[2]));
    muteBloom.store (readFlag (tree, keys[3]));
    muteClipCh.store (readFlag (tree, keys[4]));
    muteClipSym.store (readFlag (tree, keys[5]));
    muteDryWet.store (readFlag (tree, keys[6]));
    // Set after the seven mutes, so a thread that sees the flag raised does not find older values
    // behind it.
    mutesChanged.store (true);
}

void AmalgoraProcessor::appendSlotChild (juce::ValueTree& state, const juce::ValueTree& slot,
                                         const juce::Identifier& elementName)
{
    if (! slot.isValid())
        return;

    // The wrapper tells the two slots apart, since the slot trees inside share one type. The slot
    // goes in as a copy because a tree node can have only one parent.
    juce::ValueTree element (elementName);
    element.appendChild (slot.createCopy(), nullptr);
    state.appendChild (element, nullptr);
}

juce::ValueTree AmalgoraProcessor::takeSlotChild (juce::ValueTree& tree, const juce::Identifier& elementName)
{
    auto element = tree.getChildWithName (elementName);

    if (! element.isValid())
        return {};

    // An element without a child gives an invalid tree, which makes the caller keep its present
    // slot. The element is removed either way.
    auto slot = element.getNumChildren() > 0 ? element.getChild (0).createCopy() : juce::ValueTree();
    tree.removeChild (element, nullptr);
    return slot;
}

//==================================================================================================
void AmalgoraProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const juce::SpinLock::ScopedLockType lock (abLock);

    auto state = parameters.copyState();
    writeEditorSettings (state);
    writeMutes (state);

    // A second copy, free of the editor settings already added to the state, stands in for the
    // active slot.
    auto live = parameters.copyState();
    writeMutes (live);

    const bool slotBActive = activeAbSlot.load();
    // The active slot's stored tree may lag behind the latest edits, so the live values are saved
    // in its place: with B active, A comes from abSlotA and B from live.
    appendSlotChild (state, slotBActive ? abSlotA : live, slotAElement);
    appendSlotChild (state, slotBActive ? live : abSlotB, slotBElement);

    state.setProperty (presetNameAKey, abPresetNameA, nullptr);
    state.setProperty (presetNameBKey, abPresetNameB, nullptr);

    if (auto xml = StateTrees::createXml (state))
        copyXmlToBinary (*xml, destData);
}

void AmalgoraProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A SpinLock is not re-entrant, so nothing called on this thread before the return, parameter
    // listeners included, may take abLock again.
    const juce::SpinLock::ScopedLockType lock (abLock);

    auto tree = StateTrees::parameterTreeFromXml (StateTrees::parseSavedBlock (data, sizeInBytes));

    // Unusable data ends here, before any setting, slot or parameter has changed.
    if (! tree.isValid())
        return;

    readEditorSettings (tree);
    readMutes (tree);

    const auto loadedA = StateTrees::asParameterTree (takeSlotChild (tree, slotAElement));
    const auto loadedB = StateTrees::asParameterTree (takeSlotChild (tree, slotBElement));

    if (loadedA.isValid())
        abSlotA = loadedA;

    if (loadedB.isValid())
        abSlotB = loadedB;

    if (tree.hasProperty (presetNameAKey))
        abPresetNameA = limitPresetName (tree.getProperty (presetNameAKey).toString());

    if (tree.hasProperty (presetNameBKey))
        abPresetNameB = limitPresetName (tree.getProperty (presetNameBKey).toString());

    tree.removeProperty (presetNameAKey, nullptr);
    tree.removeProperty (presetNameBKey, nullptr);

    // Parameters absent from the tree are added at their defaults, so a partial state resets them
    // rather than leaving their current values.
    StateTrees::makeApplicable (tree, *this);

    // Stays raised from the replacement until the last notification; enforceLinkedBypasses then
    // works on the complete set of values.
    loadingState.store (true);
    parameters.replaceState (tree);

    // The host hears every restored value, not only those the tree happened to change.
    for (auto* parameter : getParameters())
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            const auto& range = ranged->getNormalisableRange();
            const float plain = parameters.getRawParameterValue (ranged->getParameterID())->load();
            // The raw value is in the parameter's own units, while the host call takes 0 to 1: on
            // a linear range of 0 to 10, 5 is sent as 0.5.
            ranged->setValueNotifyingHost (ranged->convertTo0to1 (range.snapToLegalValue (plain)));
        }
    }

    loadingState.store (false);
    enforceLinkedBypasses();

    // The GPU path is rebuilt here only on the message thread and once a block size is known.
    if (juce::MessageManager::existsAndIsCurrentThread() && preparedBlockSize > 0)
    {
        gpuRequested = readRaw (rawParameterValues, RawParam::gpuProcessing) > 0.5f;
        rebuildGpuPath();
    }

    // Copied after enforceLinkedBypasses, so the active slot receives the values as finally
    // settled, replacing the tree loaded for it above.
    auto live = parameters.copyState();
    writeMutes (live);
    (activeAbSlot.load() ? abSlotB : abSlotA) = live;
}
