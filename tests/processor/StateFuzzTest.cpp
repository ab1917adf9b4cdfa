/*
 * Feeds randomly damaged saved states and preset files to a processor and checks after each one
 * that its values are in range and that it can still be saved. Each test makes one valid input
 * from a source processor and damages a new copy of it per round, so damage does not pile up in
 * the input. The receiving processor lives through all rounds and carries along what earlier
 * inputs left in it. The random seeds are fixed, so a failing round can be found again by its
 * traced index.
 */
#include "ProcessorTestSupport.h"

#include "processor/FactoryPresets.h"

#include <cmath>

using namespace ProcessorTest;

namespace
{
// Damages a valid input the ways that storage, transfer and hand editing do: flipped and inserted bytes,
// cuts, repeated pieces, and numbers swapped for text that is no usable number.
juce::MemoryBlock mutate (const juce::MemoryBlock& valid, juce::Random& random)
{
    // The length is passed because the block may hold zero bytes, which would otherwise end the
    // copy early.
    std::string bytes (static_cast<const char*> (valid.getData()), valid.getSize());
    static const char* const replacements[] = { "nan", "-inf", "1e39", "-1e300", "", "\"", "<", "/>", "abSlotA",
                                                "99999999999", "-0", "0x10", "\xff\xfe" };

    // Makes one to four edits. The loop also ends once the text is empty, because nextInt needs a
    // range above zero.
    for (int edits = 1 + random.nextInt (4); --edits >= 0 && ! bytes.empty();)
    {
        const auto at = (size_t) random.nextInt ((int) bytes.size());

        switch (random.nextInt (6))
        {
            case 0: bytes[at] = (char) random.nextInt (256); break;
            case 1: bytes.insert (at, 1, (char) random.nextInt (256)); break;
            case 2: bytes.resize (at); break;
            // substr and erase clamp their count to the end of the text, so only the position has
            // to be in range. A count of 0 changes nothing.
            case 3: bytes.insert (at, bytes.substr (at, (size_t) random.nextInt (200))); break;
            case 4: bytes.erase (at, (size_t) random.nextInt (40)); break;
            default:
            {
                // Searches forward only, so a position behind the last value attribute leaves the
                // text as it is. The 7 skips value=" itself: in value="0.5" just the three
                // characters 0.5 are replaced.
                const auto value = bytes.find ("value=\"", at);

                if (value != std::string::npos)
                {
                    const auto end = bytes.find ('"', value + 7);

                    if (end != std::string::npos)
                        bytes.replace (value + 7, end - value - 7, replacements[random.nextInt (juce::numElementsInArray (replacements))]);
                }
                break;
            }
        }
    }

    return { bytes.data(), bytes.size() };
}

// What must hold after any input, valid or not.
void expectSaneState (AmalgoraProcessor& processor)
{
    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        const auto& range = ranged->getNormalisableRange();
        const float value = plain (processor, ranged->getParameterID());
        ASSERT_TRUE (std::isfinite (value)) << ranged->getParameterID();
        ASSERT_GE (value, range.start) << ranged->getParameterID();
        ASSERT_LE (value, range.end) << ranged->getParameterID();
    }

    ASSERT_GE (processor.editorScale.load(), 75);
    ASSERT_LE (processor.editorScale.load(), 150);
    ASSERT_TRUE (processor.refLevel.load() == 0 || processor.refLevel.load() == 1);
    ASSERT_GE (processor.bounceModel.load(), 0);
    ASSERT_LE (processor.bounceModel.load(), 6);
    ASSERT_FALSE (processor.loadingState.load());

    // Saving again and parsing the result catches damage that the live values above do not show.
    const auto saved = xmlOfState (saveState (processor));
    ASSERT_NE (saved, nullptr);
    ASSERT_TRUE (saved->hasTagName ("Parameters"));
    // Every parameter is saved with a usable value; unknown children may ride along and are kept.
    for (const auto& id : parameterIds (processor))
    {
        const auto* child = saved->getChildByAttribute ("id", id);
        ASSERT_NE (child, nullptr) << id;
        ASSERT_TRUE (std::isfinite (child->getDoubleAttribute ("value"))) << id;
    }
}
} // namespace

TEST (StateFuzz, MutatedStatesAndSlotsNeverBreakTheProcessor)
{
    AmalgoraProcessor source;
    source.applyParameterPreset (buildFactoryPresets()[5].values);
    // Switches slots between the two presets, so that each slot gets its own before the block is
    // saved.
    source.switchAbSlot (true);
    source.applyParameterPreset (buildFactoryPresets()[11].values);
    source.muteBloom.store (true);
    source.editorScale.store (125);
    const auto valid = saveState (source);

    AmalgoraProcessor processor;
    juce::Random random (20240611);

    for (int i = 0; i < 3000; ++i)
    {
        SCOPED_TRACE (i);
        const auto damaged = mutate (valid, random);
        processor.setStateInformation (damaged.getData(), (int) damaged.getSize());

        // Slots restored from the damaged block must be as safe to apply as the block itself.
        if (i % 10 == 0)
            processor.switchAbSlot (! processor.activeAbSlot.load());

        expectSaneState (processor);

        // A failed ASSERT returns only from expectSaneState. Without this check the loop would go
        // on with a broken processor and bury the first failure.
        if (HasFatalFailure())
            return;
    }
}

TEST (StateFuzz, MutatedPresetFilesNeverBreakTheProcessor)
{
    TestHome::wipe();
    const auto file = TestHome::folder().getChildFile ("fuzz.orvp");

    AmalgoraProcessor source;
    source.applyParameterPreset (buildFactoryPresets()[1].values);
    source.muteHyst.store (true);
    const auto text = source.createPresetXml().toString();
    const juce::MemoryBlock valid (text.toRawUTF8(), text.getNumBytesAsUTF8());

    AmalgoraProcessor processor;
    juce::Random random (7);
    int loaded = 0;

    for (int i = 0; i < 2000; ++i)
    {
        SCOPED_TRACE (i);
        const auto damaged = mutate (valid, random);
        ASSERT_TRUE (file.replaceWithData (damaged.getData(), damaged.getSize()));

        // A refused file is no failure, since the processor must be sane either way. The count
        // only feeds the check after the loop.
        loaded += processor.loadPresetFile (file) ? 1 : 0;
        expectSaneState (processor);

        if (HasFatalFailure())
            return;
    }

    // The mutations must leave enough files readable to exercise the value checks, not only the parser.
    EXPECT_GT (loaded, 200);
    TestHome::wipe();
}
