/*
 * Checks how the processor swaps whole sounds between slots A and B: parameters, mute flags and a
 * preset name for each slot. The live sound belongs to the active slot; a switch stores it there
 * and then applies the other slot, if that one holds anything. Several tests change the live sound
 * after a switch or copy, so that a later switch shows what was really stored. A slot loaded from
 * a saved state is applied by the same switch and must come out with usable values.
 */
#include "ProcessorTestSupport.h"

#include "processor/PresetFiles.h"

using namespace ProcessorTest;

TEST (AbSlots, FirstSwitchToBStoresAAndKeepsTheSoundThenSwitchingBackRestoresA)
{
    AmalgoraProcessor processor;
    setPlain (processor, "tubeDrive", 20.0f);
    processor.muteLfo.store (true);

    // Slot B is still empty, so there is nothing to apply: the drive of 20 and the LFO mute stay
    // live.
    processor.switchAbSlot (true);
    EXPECT_TRUE (processor.activeAbSlot.load());
    EXPECT_FLOAT_EQ (plain (processor, "tubeDrive"), 20.0f);
    EXPECT_TRUE (processor.muteLfo.load());

    setPlain (processor, "tubeDrive", 70.0f);
    processor.muteLfo.store (false);
    processor.muteHyst.store (true);

    processor.switchAbSlot (false);
    EXPECT_FLOAT_EQ (plain (processor, "tubeDrive"), 20.0f);
    EXPECT_TRUE (processor.muteLfo.load());
    EXPECT_FALSE (processor.muteHyst.load());

    // The switch to A stored 70 and the muteHyst flag in B, so both must return here.
    processor.switchAbSlot (true);
    EXPECT_FLOAT_EQ (plain (processor, "tubeDrive"), 70.0f);
    EXPECT_TRUE (processor.muteHyst.load());
    EXPECT_FALSE (processor.loadingState.load());
}

TEST (AbSlots, CopyGoesFromTheLiveSoundToTheOtherSlot)
{
    struct Case
    {
        bool fromB;
    };

    for (const auto c : { Case { false }, Case { true } })
    {
        SCOPED_TRACE (c.fromB ? "B to A" : "A to B");
        AmalgoraProcessor processor;

        if (c.fromB)
            processor.switchAbSlot (true);

        setPlain (processor, "tubeDrive", 33.0f);
        processor.muteClipCh.store (true);
        processor.setActiveSlotPresetName ("Live");

        if (c.fromB)
            processor.copyBToA();
        else
            processor.copyAToB();

        EXPECT_FLOAT_EQ (plain (processor, "tubeDrive"), 33.0f) << "a copy changes no parameter";
        EXPECT_EQ (processor.activeAbSlot.load(), c.fromB);
        EXPECT_EQ (processor.getSlotPresetName (! c.fromB), "Live");

        // Changing the live sound after the copy ensures that the 33 found after the switch came
        // out of the slot and was not simply left over.
        setPlain (processor, "tubeDrive", 90.0f);
        processor.muteClipCh.store (false);
        processor.switchAbSlot (! c.fromB);
        EXPECT_FLOAT_EQ (plain (processor, "tubeDrive"), 33.0f);
        EXPECT_TRUE (processor.muteClipCh.load());
    }
}

TEST (AbSlots, CopyFromAnEmptyInactiveSlotCopiesOnlyTheName)
{
    AmalgoraProcessor fresh;
    {
        // The scope lets go of the lock before copyAToB is called, as a juce::SpinLock is not
        // re-entrant.
        const juce::SpinLock::ScopedLockType lock (fresh.abLock);
        fresh.abPresetNameA = "Named";
    }
    // Setting the flag directly makes B active without a switch, which would have stored the live
    // sound in A and left it no longer empty.
    fresh.activeAbSlot.store (true);
    fresh.copyAToB(); // slot A is empty and not active

    const juce::SpinLock::ScopedLockType lock (fresh.abLock);
    EXPECT_FALSE (fresh.abSlotA.isValid());
    EXPECT_FALSE (fresh.abSlotB.isValid());
    EXPECT_EQ (fresh.abPresetNameB, "Named");
}

TEST (AbSlots, ASlotNameIsCutToThePresetNameLimit)
{
    AmalgoraProcessor processor;
    const auto name = juce::String::repeatedString ("Long name ", 10);

    for (const bool slotB : { false, true })
    {
        processor.switchAbSlot (slotB);
        processor.setActiveSlotPresetName (name);
        EXPECT_EQ (processor.getSlotPresetName (slotB), name.substring (0, maxPresetNameLength));
    }
}

TEST (AbSlots, ASlotRestoredFromAStateIsMadeSafeWhereItIsApplied)
{
    AmalgoraProcessor processor;
    setPlain (processor, "tubeDrive", 80.0f);
    setPlain (processor, "inputTrim", 5.0f);

    loadState (processor, blockFromXml ("<Parameters>"
                                        "<abSlotB><Parameters muteBloom=\"1\">"
                                        "<PARAM id=\"inputTrim\" value=\"nan\"/>"
                                        "<PARAM id=\"modelMode\" value=\"42\"/>"
                                        "<PARAM id=\"hystSubLPF\" value=\"-7\"/>"
                                        "</Parameters></abSlotB>"
                                        "</Parameters>"));
    processor.switchAbSlot (true);

    // NaN ends at 0 and not at the 5 that was live; 42 comes out as 6, and -7 as 0.
    EXPECT_FLOAT_EQ (plain (processor, "inputTrim"), 0.0f);
    EXPECT_FLOAT_EQ (plain (processor, "modelMode"), 6.0f);
    EXPECT_FLOAT_EQ (plain (processor, "hystSubLPF"), 0.0f);
    EXPECT_FLOAT_EQ (plain (processor, "tubeDrive"), 50.0f) << "missing from the slot: default, not the old value";
    EXPECT_TRUE (processor.muteBloom.load());

    const auto saved = xmlOfState (saveState (processor));
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getChildByName ("Parameters"), nullptr);
}

TEST (AbSlots, LinkedBypassesHoldAfterASwitch)
{
    AmalgoraProcessor processor;
    setSwitch (processor, "bypassLinked", true);
    setSwitch (processor, "lpfLink", true);
    processor.switchAbSlot (true);
    setSwitch (processor, "bypassLinked", false);
    // Clears the bypass while B is live, so finding it on at the end must come from the switch to
    // A.
    setSwitch (processor, "lpfBypass", false);

    // Slot A was stored with the master on: switching to it bypasses the linked stage again.
    processor.switchAbSlot (false);
    EXPECT_TRUE (isOn (processor, "lpfBypass"));
}
