/*
 * Holds two alternative settings, of which one is live. The live one is edited in the parameter
 * tree, so its own slot goes stale until a switch or copy stores it again. Every function takes
 * abLock for its whole length, which keeps the active flag, trees and names consistent with each
 * other.
 */
#include "processor/AmalgoraProcessor.h"

#include "processor/PresetFiles.h"
#include "processor/StateTrees.h"

void AmalgoraProcessor::switchAbSlot (bool targetSlotB)
{
    const juce::SpinLock::ScopedLockType lock (abLock);

    auto current = parameters.copyState();
    // The mutes are not part of the copied parameter state and have to be added to it.
    writeMutes (current);
    (activeAbSlot.load() ? abSlotB : abSlotA) = current;

    // Set before the check for an empty slot, so that slot becomes the active one too.
    activeAbSlot.store (targetSlotB);
    auto& target = targetSlotB ? abSlotB : abSlotA;

    // An empty slot takes over the live sound as it is.
    if (! target.isValid())
        return;

    // A slot restored from a saved state arrives unchecked; it is made safe where it is applied.
    StateTrees::makeApplicable (target, *this);

    readMutes (target);
    loadingState.store (true);
    parameters.replaceState (target);
    loadingState.store (false);
    enforceLinkedBypasses();
}

void AmalgoraProcessor::copyAToB()
{
    const juce::SpinLock::ScopedLockType lock (abLock);

    if (! activeAbSlot.load())
    {
        abSlotA = parameters.copyState();
        writeMutes (abSlotA);
    }

    // A plain ValueTree assignment would share one tree between both slots.
    if (abSlotA.isValid())
        abSlotB = abSlotA.createCopy();

    abPresetNameB = abPresetNameA;
}

void AmalgoraProcessor::copyBToA()
{
    const juce::SpinLock::ScopedLockType lock (abLock);

    if (activeAbSlot.load())
    {
        abSlotB = parameters.copyState();
        writeMutes (abSlotB);
    }

    if (abSlotB.isValid())
        abSlotA = abSlotB.createCopy();

    abPresetNameA = abPresetNameB;
}

void AmalgoraProcessor::setActiveSlotPresetName (const juce::String& name)
{
    const juce::SpinLock::ScopedLockType lock (abLock);
    (activeAbSlot.load() ? abPresetNameB : abPresetNameA) = limitPresetName (name);
}

juce::String AmalgoraProcessor::getSlotPresetName (bool slotB)
{
    const juce::SpinLock::ScopedLockType lock (abLock);
    return slotB ? abPresetNameB : abPresetNameA;
}
