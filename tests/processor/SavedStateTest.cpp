/*
 * Checks that processor state survives saving and loading, and that unusable input leaves it
 * alone. A saved block is a four-byte magic, a little-endian text length, the XML text and a
 * closing zero byte. The tests feed the loader in three ways: blocks saved by another instance,
 * handwritten XML wrapped by copyXmlToBinary, and blocks with a handmade header for damage that
 * the wrapper cannot produce. Results are read from the live parameters, the editor and mute
 * members, or a second save. The A/B slots take part too, with switchAbSlot exchanging live values
 * and stored ones.
 */
#include <gtest/gtest.h>

#include "processor/AmalgoraProcessor.h"
#include "support/ProcessorParameters.h"
#include "ProcessorTestSupport.h"

#include <cstring>
#include <locale>
#include <set>
#include <thread>

namespace
{
using TestSupport::plainValue;

void setPlain (AmalgoraProcessor& processor, const juce::String& id, float value)
{
    TestSupport::setParameter (processor, id, value);
}

// The text must be well-formed, since the parsed pointer is used without a null check.
juce::MemoryBlock stateFromXml (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    const auto xml = juce::parseXML (xmlText);
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}
} // namespace

TEST (SavedState, RestoresEveryParameterIntoAFreshInstance)
{
    AmalgoraProcessor source;
    // The default of inputTrim is 0, so a load that did nothing could not pass the comparison
    // below.
    setPlain (source, "inputTrim", -7.5f);
    setPlain (source, "modelMode", 3.0f);
    setPlain (source, "tubeBypass", 0.0f);
    setPlain (source, "analogClipCeil", 42.0f);

    juce::MemoryBlock state;
    source.getStateInformation (state);
    // Eight bytes are the header alone, so a larger block is needed to hold any XML.
    ASSERT_GT (state.getSize(), 8u);
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) state.getData(), 4), "VC2!");

    AmalgoraProcessor restored;
    restored.setStateInformation (state.getData(), (int) state.getSize());

    for (auto* parameter : source.getParameters())
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (parameter)->getParameterID();
        SCOPED_TRACE (id);
        EXPECT_EQ (plainValue (restored, id), plainValue (source, id));
    }
    EXPECT_FALSE (restored.loadingState.load());
}

TEST (SavedState, DamagedBlobsChangeNothing)
{
    AmalgoraProcessor processor;
    // 80 is not the default of 50, so both an applied blob and a reset to defaults would show.
    setPlain (processor, "tubeDrive", 80.0f);

    juce::MemoryBlock valid;
    processor.getStateInformation (valid);

    // Each blob fails at a different stage. The foreign root is properly wrapped, well-formed XML,
    // so only its tag name rules it out; the last one has a correct magic and a correct length of
    // 5, and fails only when "hello" is parsed.
    const std::vector<std::pair<const char*, juce::MemoryBlock>> blobs {
        { "empty", juce::MemoryBlock() },
        { "truncated", juce::MemoryBlock (valid.getData(), valid.getSize() / 2) },
        { "random bytes", juce::MemoryBlock ("\x01\x02garbage\xff\xfe", 12) },
        { "foreign root", stateFromXml ("<OtherPlugin><PARAM id=\"tubeDrive\" value=\"1\"/></OtherPlugin>") },
        { "not xml", juce::MemoryBlock ("VC2!\x05\x00\x00\x00hello", 13) },
    };

    for (const auto& [name, blob] : blobs)
    {
        SCOPED_TRACE (name);
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_FLOAT_EQ (plainValue (processor, "tubeDrive"), 80.0f);
    }

    // A null pointer with a positive size must be refused before any byte is read.
    processor.setStateInformation (nullptr, 100);
    EXPECT_FLOAT_EQ (plainValue (processor, "tubeDrive"), 80.0f);
}

TEST (SavedState, MissingAndNonFiniteValuesTakeTheirDefaults)
{
    AmalgoraProcessor processor;
    // All four start away from their defaults, so the checks below can only pass if the load
    // really resets them.
    setPlain (processor, "tubeDrive", 80.0f);
    setPlain (processor, "inputTrim", 6.0f);
    setPlain (processor, "dryWet", 20.0f);
    setPlain (processor, "hysteresis", 9.0f);

    const auto state = stateFromXml ("<Parameters>"
                                     "<PARAM id=\"inputTrim\" value=\"nan\"/>"
                                     "<PARAM id=\"dryWet\" value=\"inf\"/>"
                                     "<PARAM id=\"hysteresis\" value=\"abc\"/>"
                                     "<PARAM id=\"outputTrim\" value=\"-3\"/>"
                                     "</Parameters>");
    processor.setStateInformation (state.getData(), (int) state.getSize());

    // The one usable value shows that the block was accepted as a whole; bad entries are replaced
    // one by one.
    EXPECT_FLOAT_EQ (plainValue (processor, "outputTrim"), -3.0f);
    EXPECT_FLOAT_EQ (plainValue (processor, "tubeDrive"), 50.0f);
    EXPECT_FLOAT_EQ (plainValue (processor, "inputTrim"), 0.0f);
    EXPECT_FLOAT_EQ (plainValue (processor, "dryWet"), 100.0f);
    // Text without a number would parse as 0, so 2.5 shows that "abc" counts as no value at all.
    EXPECT_FLOAT_EQ (plainValue (processor, "hysteresis"), 2.5f);
}

TEST (SavedState, OutOfRangeValuesAreLimitedToTheRange)
{
    AmalgoraProcessor processor;
    // Finite values go to the nearest end of the range, unlike NaN and infinity, which take the
    // default. 1e30 still fits a float, so it is limited to 24 and not treated as infinite.
    const auto state = stateFromXml ("<Parameters>"
                                     "<PARAM id=\"modelMode\" value=\"99\"/>"
                                     "<PARAM id=\"oversample\" value=\"-4\"/>"
                                     "<PARAM id=\"inputTrim\" value=\"1e30\"/>"
                                     "</Parameters>");
    processor.setStateInformation (state.getData(), (int) state.getSize());

    EXPECT_FLOAT_EQ (plainValue (processor, "modelMode"), 6.0f);
    EXPECT_FLOAT_EQ (plainValue (processor, "oversample"), 0.0f);
    EXPECT_FLOAT_EQ (plainValue (processor, "inputTrim"), 24.0f);
}

//==================================================================================================
namespace pt = ProcessorTest;

namespace
{
// The XML text inside a saved block, exactly as written.
juce::String textOfBlock (const juce::MemoryBlock& block)
{
    // Skips the 8 header bytes and drops the closing zero as well, hence 9: a block of 109 bytes
    // holds 100 bytes of text. The block must have at least 9 bytes.
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
}

// Picks values that differ from the defaults, such as 125 against 100 for the scale and 0 against
// 1 for refLevel, so a setting lost on the way is noticed. proWarningShown is not a member but
// shared by all instances.
void setSomeEditorSettingsAndMutes (AmalgoraProcessor& processor)
{
    processor.editorScale.store (125);
    processor.refLevel.store (0);
    processor.bounceModel.store (3);
    processor.helpMode.store (true);
    processor.clipBiasMode.store (true);
    proWarningShown.store (true);
    processor.muteLfo.store (true);
    processor.muteDryWet.store (true);
}
} // namespace

TEST (SavedState, BlockHoldsTheWrappedXmlWithParametersSettingsMutesAndSlots)
{
    AmalgoraProcessor processor;
    const auto block = pt::saveState (processor);

    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (std::memcmp (block.getData(), "VC2!", 4), 0);
    // The stored length counts the text only, without the header or the closing zero.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (block.getData(), 4)), block.getSize() - 9);
    EXPECT_EQ (static_cast<const char*> (block.getData())[block.getSize() - 1], 0);

    const auto text = textOfBlock (block);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Parameters "));
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getNumChildElements(), 55) << "54 parameters and the active slot";

    // Every key is written even in an untouched instance, so a default value or an empty name is
    // still present as an attribute.
    for (const auto* key : { "row2Expanded", "editorScale", "helpMode", "refLevel", "proPlusEnabled",
                             "editWhileBypassed", "showValues", "bounceAutoOS", "bounceModel", "clipBiasMode",
                             "proWarningShown", "muteExpansion", "muteLfo", "muteHyst", "muteBloom", "muteClipCh",
                             "muteClipSym", "muteDryWet", "abPresetNameA", "abPresetNameB" })
        EXPECT_TRUE (xml->hasAttribute (key)) << key;

    EXPECT_EQ (xml->getStringAttribute ("abPresetNameA"), "");
    ASSERT_NE (xml->getChildByName ("abSlotA"), nullptr);
    EXPECT_EQ (xml->getChildByName ("abSlotA")->getChildByName ("Parameters")->getNumChildElements(), 54);
    // B has never been switched in, so it has no tree to write; this is why the count above is 54
    // + 1.
    EXPECT_EQ (xml->getChildByName ("abSlotB"), nullptr);
}

TEST (SavedState, RestoresSettingsMutesSlotsAndNamesIntoAFreshInstance)
{
    AmalgoraProcessor source;
    pt::setPlain (source, "tubeDrive", 20.0f);
    // Names and values go to whichever slot is active: B gets 70 and "Bright", then A, with its
    // 20, gets "Dark". The block is therefore saved with A active.
    source.switchAbSlot (true);
    pt::setPlain (source, "tubeDrive", 70.0f);
    source.setActiveSlotPresetName ("Bright");
    source.switchAbSlot (false);
    source.setActiveSlotPresetName ("Dark");
    setSomeEditorSettingsAndMutes (source);
    const auto block = pt::saveState (source);

    // The source has set this shared flag already, so it must be cleared for the check below to
    // prove that the load set it.
    proWarningShown.store (false);
    AmalgoraProcessor restored;
    pt::loadState (restored, block);

    EXPECT_EQ (pt::snapshot (restored), pt::snapshot (source));
    EXPECT_EQ (restored.editorScale.load(), 125);
    EXPECT_EQ (restored.refLevel.load(), 0);
    EXPECT_EQ (restored.bounceModel.load(), 3);
    EXPECT_TRUE (restored.helpMode.load());
    EXPECT_TRUE (restored.clipBiasMode.load());
    // Left unset in the source, like muteHyst below, to catch a loader that turns everything on.
    EXPECT_FALSE (restored.showValues.load());
    EXPECT_TRUE (proWarningShown.load());
    EXPECT_TRUE (restored.muteLfo.load());
    EXPECT_TRUE (restored.muteDryWet.load());
    EXPECT_FALSE (restored.muteHyst.load());
    EXPECT_EQ (restored.getSlotPresetName (false), "Dark");
    EXPECT_EQ (restored.getSlotPresetName (true), "Bright");

    restored.switchAbSlot (true);
    EXPECT_FLOAT_EQ (pt::plain (restored, "tubeDrive"), 70.0f);
    restored.switchAbSlot (false);
    EXPECT_FLOAT_EQ (pt::plain (restored, "tubeDrive"), 20.0f);

    proWarningShown.store (false);
}

TEST (SavedState, TheHostHearsEveryRestoredValue)
{
    AmalgoraProcessor source;
    const auto block = pt::saveState (source);

    AmalgoraProcessor restored;
    // Attached after construction, so only notifications from the load are recorded. Both
    // instances are fresh, so a value must be reported even when it equals the one already held.
    pt::HostRecorder host (restored);
    pt::loadState (restored, block);

    // A set, because a parameter may be reported more than once.
    std::set<juce::String> heard;

    for (const auto& change : host.changes)
        heard.insert (change.first);

    EXPECT_EQ (heard.size(), 54u);
}

TEST (SavedState, DamagedBlobsChangeNeitherValuesNorSettingsNorSlots)
{
    AmalgoraProcessor processor;
    pt::setPlain (processor, "tubeDrive", 80.0f);
    processor.switchAbSlot (true);
    processor.setActiveSlotPresetName ("Kept");
    setSomeEditorSettingsAndMutes (processor);
    // Comparing whole saved blocks covers parameters, settings, mutes, slots and names in one
    // check.
    const auto before = pt::saveState (processor);

    // writeInt writes little-endian, so 0x21324356 gives the bytes 56 43 32 21, which read "VC2!";
    // 0x21324357 starts with a W instead.
    const auto withHeader = [] (juce::uint32 magic, juce::int32 length, const juce::String& text)
    {
        juce::MemoryOutputStream out;
        out.writeInt ((int) magic);
        out.writeInt (length);
        out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
        return out.getMemoryBlock();
    };

    // 200000 opening tags and no closing one: a parser that recurses for each level would run out
    // of stack before it reached the end.
    const auto deep = juce::String::repeatedString ("<Parameters>", 200000);

    const juce::String valid ("<Parameters><PARAM id=\"tubeDrive\" value=\"10\"/></Parameters>");
    const std::vector<std::pair<const char*, juce::MemoryBlock>> blobs {
        { "eight bytes", juce::MemoryBlock (before.getData(), 8) },
        { "wrong magic", withHeader (0x21324357, valid.length(), valid) },
        { "zero length", withHeader (0x21324356, 0, valid) },
        { "negative length", withHeader (0x21324356, -5, valid) },
        { "cut inside the XML", juce::MemoryBlock (before.getData(), before.getSize() / 3) },
        { "invalid UTF-8", [&] {
              auto block = withHeader (0x21324356, valid.length(), valid);
              // Byte 20 is offset 12 of the text, the "<" that opens PARAM. 0xff never occurs in
              // valid UTF-8.
              static_cast<char*> (block.getData())[20] = (char) 0xff;
              return block;
          }() },
        { "foreign plug-in", pt::blockFromXml ("<OtherPlugin><PARAM id=\"tubeDrive\" value=\"1\"/></OtherPlugin>") },
        { "nested beyond reason", withHeader (0x21324356, deep.length(), deep) },
    };

    for (const auto& [name, blob] : blobs)
    {
        SCOPED_TRACE (name);
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (pt::saveState (processor), before);
        // The flag has to be cleared on every path that rejects a block, not just after a
        // successful load.
        EXPECT_FALSE (processor.loadingState.load());
    }
}

TEST (SavedState, ALengthBeyondTheBlockReadsOnlyTheBytesPresent)
{
    AmalgoraProcessor source;
    pt::setPlain (source, "tubeDrive", 33.0f);
    auto block = pt::saveState (source);
    // The second 32-bit word is the length. The true value is the size less 9, so this claims 1009
    // bytes too many while the text itself stays complete.
    static_cast<juce::uint32*> (block.getData())[1] = juce::ByteOrder::swapIfBigEndian ((juce::uint32) block.getSize() + 1000);

    AmalgoraProcessor restored;
    pt::loadState (restored, block);
    EXPECT_FLOAT_EQ (pt::plain (restored, "tubeDrive"), 33.0f);
}

TEST (SavedState, EditorSettingsAreLimitedToTheirRanges)
{
    struct Case
    {
        const char* attributes;
        int editorScale, refLevel, bounceModel;
    };

    // Finite numbers are limited (500 to 150, 10 to 75) and fractions are cut (2.9 to 2). 1e12
    // does not fit an int, so the limit has to be applied before the conversion. Values that are
    // not finite numbers give the same result as absent ones: 100, 1 and 0.
    const Case cases[] = {
        { "", 100, 1, 0 },
        { "editorScale=\"125\" refLevel=\"0\" bounceModel=\"4\"", 125, 0, 4 },
        { "editorScale=\"500\" refLevel=\"7\" bounceModel=\"99\"", 150, 1, 6 },
        { "editorScale=\"10\" refLevel=\"-3\" bounceModel=\"-1\"", 75, 0, 0 },
        { "editorScale=\"1e12\" refLevel=\"-1e12\" bounceModel=\"2.9\"", 150, 0, 2 },
        { "editorScale=\"nan\" refLevel=\"inf\" bounceModel=\"abc\"", 100, 1, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.attributes);
        AmalgoraProcessor processor;
        // Starts away from the defaults, so that absent attributes must visibly reset the settings
        // rather than keep them.
        processor.editorScale.store (140);
        processor.bounceModel.store (5);
        processor.muteBloom.store (true);
        processor.helpMode.store (true);
        // Cleared so that the true expected below can only come from the load.
        processor.mutesChanged.store (false);

        pt::loadState (processor, pt::blockFromXml (juce::String ("<Parameters ") + c.attributes + "/>"));

        EXPECT_EQ (processor.editorScale.load(), c.editorScale);
        EXPECT_EQ (processor.refLevel.load(), c.refLevel);
        EXPECT_EQ (processor.bounceModel.load(), c.bounceModel);
        EXPECT_FALSE (processor.helpMode.load()) << "missing settings take their defaults";
        EXPECT_FALSE (processor.muteBloom.load()) << "missing mutes are cleared";
        EXPECT_TRUE (processor.mutesChanged.load());
    }
}

TEST (SavedState, SlotElementsOfALoadedBlock)
{
    AmalgoraProcessor processor;
    pt::setPlain (processor, "tubeDrive", 40.0f);
    processor.switchAbSlot (true);
    pt::setPlain (processor, "tubeDrive", 60.0f);

    // Slot A: an element without a tree keeps the stored slot; slot B's tree of another type is refused.
    pt::loadState (processor, pt::blockFromXml ("<Parameters abPresetNameA=\"New\">"
                                                "<PARAM id=\"tubeDrive\" value=\"25\"/>"
                                                "<abSlotA/>"
                                                "<abSlotB><Foreign><PARAM id=\"tubeDrive\" value=\"1\"/></Foreign></abSlotB>"
                                                "</Parameters>"));

    const auto saved = pt::xmlOfState (pt::saveState (processor));
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getStringAttribute ("abPresetNameA"), "New");
    EXPECT_EQ (saved->getStringAttribute ("abPresetNameB"), "");
    // Both slots are written: A still has its stored tree, and B, being active, is filled from the
    // live values.
    EXPECT_EQ (saved->getNumChildElements(), 54 + 2);

    // B is active, so it holds the loaded live values; A kept its own.
    EXPECT_FLOAT_EQ (pt::plain (processor, "tubeDrive"), 25.0f);
    processor.switchAbSlot (false);
    EXPECT_FLOAT_EQ (pt::plain (processor, "tubeDrive"), 40.0f);
    processor.switchAbSlot (true);
    EXPECT_FLOAT_EQ (pt::plain (processor, "tubeDrive"), 25.0f);
}

TEST (SavedState, SavingWithSlotBActiveWritesTheLiveValuesForB)
{
    AmalgoraProcessor processor;
    pt::setPlain (processor, "tubeDrive", 40.0f);
    processor.switchAbSlot (true);
    pt::setPlain (processor, "tubeDrive", 60.0f);
    // Set while B is active, so only the tree of B may carry it; A keeps the false it was left
    // with.
    processor.muteHyst.store (true);

    const auto saved = pt::xmlOfState (pt::saveState (processor));
    ASSERT_NE (saved, nullptr);

    const auto slotValue = [&saved] (const char* slot)
    {
        // A slot element wraps a complete Parameters tree, with the mutes as attributes of that
        // tree beside its PARAM children.
        auto* tree = saved->getChildByName (slot)->getChildByName ("Parameters");
        return std::make_pair (tree->getChildByAttribute ("id", "tubeDrive")->getDoubleAttribute ("value"),
                               tree->getBoolAttribute ("muteHyst"));
    };

    EXPECT_EQ (slotValue ("abSlotA"), std::make_pair (40.0, false));
    EXPECT_EQ (slotValue ("abSlotB"), std::make_pair (60.0, true));

    // The save left the stored slot B alone: B was empty when it was switched in, and stays so.
    const juce::SpinLock::ScopedLockType lock (processor.abLock);
    // juce::SpinLock is not re-entrant, so nothing that takes abLock may be called while this
    // scope holds it.
    EXPECT_FALSE (processor.abSlotB.isValid());
}

TEST (SavedState, OnlyALoadOnTheMessageThreadRebuildsTheLatency)
{
    AmalgoraProcessor source;
    const auto block = pt::saveState (source);

    AmalgoraProcessor processor;
    // Planted by hand without preparing, so that a reported latency of 97 can only come from these
    // fields.
    processor.oversamplingOrder = 1;
    processor.oversamplingLatency = 97;

    // This load has to come first, as a latency of 97 already reported would hide a change made
    // here. The join ends it before the check.
    std::thread ([&] { pt::loadState (processor, block); }).join();
    EXPECT_EQ (processor.getLatencySamples(), 0);

    pt::loadState (processor, block);
    EXPECT_EQ (processor.getLatencySamples(), 97);
    EXPECT_EQ (processor.lastPostedLatency, 97);
}

TEST (SavedState, NumbersDoNotFollowTheProcessLocale)
{
    // Makes C++ streams print -7.5 as "-7,5". The locale owns the facet and deletes it.
    struct CommaDecimal : std::numpunct<char>
    {
        char do_decimal_point() const override { return ','; }
    };

    const auto previous = std::locale::global (std::locale (std::locale::classic(), new CommaDecimal));

    // Saving and loading both run under the comma locale, since either direction could pick it up.
    AmalgoraProcessor source;
    pt::setPlain (source, "inputTrim", -7.5f);
    const auto block = pt::saveState (source);
    AmalgoraProcessor restored;
    pt::loadState (restored, block);

    // Put back before the checks, because the global locale would also affect later tests and new
    // streams.
    std::locale::global (previous);

    // The text is checked as well, because a writer and a reader that both used the comma would
    // still pass the round trip.
    EXPECT_TRUE (textOfBlock (block).contains ("value=\"-7.5\""));
    EXPECT_FLOAT_EQ (pt::plain (restored, "inputTrim"), -7.5f);
}
