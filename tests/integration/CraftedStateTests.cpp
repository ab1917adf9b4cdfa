// States a host hands back can be damaged or crafted. The plug-in's block ("VC2!", the text's length, the
// XML text and a NUL) is followed by the VST3 client's trailer (a zero, the private data, its size and the text
// "JUCEPrivateData"); both carry length fields that must not be trusted.

#include "BundleUnderTest.h"

#include <cstring>

namespace
{
constexpr size_t trailerIdentifierBytes = 15; // "JUCEPrivateData"
constexpr size_t trailerBytes = 8 + 8 + trailerIdentifierBytes;

juce::uint32 blockLength (const juce::MemoryBlock& state)
{
    return juce::ByteOrder::littleEndianInt (static_cast<const char*> (state.getData()) + 4);
}

void setBlockLength (juce::MemoryBlock& state, juce::uint32 length)
{
    const auto stored = juce::ByteOrder::swapIfBigEndian (length);
    state.copyFrom (&stored, 4, sizeof (stored));
}

void setPrivateDataSize (juce::MemoryBlock& state, juce::uint64 size)
{
    const auto stored = juce::ByteOrder::swapIfBigEndian (size);
    state.copyFrom (&stored, (int) (state.getSize() - trailerIdentifierBytes - 8), sizeof (stored));
}

// A plug-in block as the plug-in writes it, wrapped in the client's trailer, holding the given tree.
juce::MemoryBlock wrappedState (const juce::XmlElement& tree)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (tree, block);

    juce::MemoryOutputStream out;
    out.write (block.getData(), block.getSize());
    out.writeInt64 (0);
    out.writeInt64 (0);
    out << "JUCEPrivateData";
    return out.getMemoryBlock();
}

juce::String shownText (AmalgoraHost::PluginHost& host, const char* id)
{
    return host.findParameter (id)->getCurrentValueAsText();
}

std::unique_ptr<juce::XmlElement> savedXml (AmalgoraHost::PluginHost& host)
{
    const auto state = host.getComponentState();
    return juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
}

// A state saved by the plug-in itself with "hysteresis" at 7.5 (the default is 2.5).
juce::MemoryBlock savedStateWithHysteresis (AmalgoraHost::PluginHost& host)
{
    EXPECT_TRUE (host.setParameterText ("hysteresis", "7.5").wasOk());
    auto state = host.getComponentState();
    EXPECT_TRUE (host.setParameterText ("hysteresis", "2.5").wasOk());
    EXPECT_GT (state.getSize(), trailerBytes + 8);
    return state;
}

TEST (CraftedState, LyingLengthFieldsNeverReachPastTheData)
{
    struct Case
    {
        const char* what;
        std::function<void (juce::MemoryBlock&)> craft;
        bool loads; // the intact text is still found and applied
    };

    // The client subtracts the private-data size from the state's size; a size larger than the data wraps
    // that subtraction (by this choice to 1 GiB) unless it is checked.
    const auto wrapToOneGiB = [] (juce::MemoryBlock& s)
    {
        setPrivateDataSize (s, (juce::uint64) s.getSize() - trailerBytes - 0x40000000u);
        setBlockLength (s, 0x7fffffffu);
    };

    const Case cases[] {
        { "a private size that wraps the state's size, a block length of 2^31 - 1", wrapToOneGiB, true },
        { "a private size of all ones", [] (juce::MemoryBlock& s) { setPrivateDataSize (s, ~(juce::uint64) 0); }, true },
        { "a private size one past the data",
          [] (juce::MemoryBlock& s) { setPrivateDataSize (s, (juce::uint64) s.getSize() - trailerBytes + 9); }, true },
        { "a private size that leaves a negative int",
          [] (juce::MemoryBlock& s) { setPrivateDataSize (s, (juce::uint64) s.getSize() - trailerBytes + 0x80000000u); },
          true },
        { "a block length of 2^31 - 1", [] (juce::MemoryBlock& s) { setBlockLength (s, 0x7fffffffu); }, true },
        { "a block length into the trailer", [] (juce::MemoryBlock& s) { setBlockLength (s, blockLength (s) + 20); }, true },
        { "a block length with the terminator", [] (juce::MemoryBlock& s) { setBlockLength (s, blockLength (s) + 1); },
          true },
        { "a block length one short", [] (juce::MemoryBlock& s) { setBlockLength (s, blockLength (s) - 1); }, false },
        { "a negative block length", [] (juce::MemoryBlock& s) { setBlockLength (s, 0x80000000u); }, false },
        { "a block length of 0", [] (juce::MemoryBlock& s) { setBlockLength (s, 0); }, false },
        { "a block length that cuts the text", [] (juce::MemoryBlock& s) { setBlockLength (s, blockLength (s) / 2); },
          false },
        { "no terminator and a block length beyond the data",
          [] (juce::MemoryBlock& s)
          {
              static_cast<char*> (s.getData())[8 + blockLength (s)] = ' ';
              setBlockLength (s, 0x7fffffffu);
          },
          true },
    };

    auto host = BundleUnderTest::load();
    ASSERT_NE (host, nullptr);
    const auto saved = savedStateWithHysteresis (*host);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (host->setParameterText ("hysteresis", "2.5").wasOk());

        auto crafted = saved;
        c.craft (crafted);
        host->setComponentState (crafted);

        EXPECT_EQ (shownText (*host, "hysteresis"), c.loads ? "7.5" : "2.5");
    }

    // The instance still saves and restores normally.
    host->setComponentState (saved);
    EXPECT_EQ (shownText (*host, "hysteresis"), "7.5");
}

// Random values in the two length fields, truncations and trailing junk; every load must leave an
// instance that saves a readable state. Run it in the sanitizer build to see over-reads.
TEST (CraftedState, FuzzedLengthFieldsLeaveAWorkingInstance)
{
    auto host = BundleUnderTest::load();
    ASSERT_NE (host, nullptr);
    const auto saved = savedStateWithHysteresis (*host);
    juce::Random random (19);

    const auto size = (juce::uint64) saved.getSize();
    const auto textLength = (juce::uint64) blockLength (saved);
    const juce::uint64 interesting[] { 0, 1, 7, 8, 9, textLength - 1, textLength, textLength + 1, size - 1, size,
                                       size + 1, 0x7fffffffu, 0x80000000u, 0xffffffffu, 0x8000000000000000u,
                                       ~(juce::uint64) 0 };

    const auto pick = [&]
    {
        if (random.nextBool())
            return interesting[(size_t) random.nextInt ((int) std::size (interesting))];

        return (juce::uint64) random.nextInt64();
    };

    for (int round = 0; round < 200; ++round)
    {
        auto crafted = saved;
        const int what = random.nextInt (4);

        if (what == 0 || what == 2)
            setBlockLength (crafted, (juce::uint32) pick());

        if (what == 1 || what == 2)
            setPrivateDataSize (crafted, pick());

        if (what == 3)
            crafted.setSize ((size_t) random.nextInt ((int) crafted.getSize()));

        if (random.nextInt (8) == 0)
            for (int i = random.nextInt (64); --i >= 0;)
                crafted.append ("\xff", 1);

        host->setComponentState (crafted);
    }

    const auto xml = savedXml (*host);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("Parameters"));

    host->setComponentState (saved);
    EXPECT_EQ (shownText (*host, "hysteresis"), "7.5");
}

TEST (CraftedState, TextThatIsNotANumberTakesTheDefault)
{
    auto host = BundleUnderTest::load();
    ASSERT_NE (host, nullptr);

    for (const auto* text : { "e5", ".", "1e", "+-3", "1-2", "--1", "1e5e5", "0x10", "", " " })
    {
        SCOPED_TRACE (juce::String ("\"") + text + "\"");
        ASSERT_TRUE (host->setParameterText ("hysteresis", "7.5").wasOk());

        juce::XmlElement tree ("Parameters");
        tree.setAttribute ("editorScale", text);
        tree.setAttribute ("bounceModel", text);
        auto* param = tree.createNewChildElement ("PARAM");
        param->setAttribute ("id", "hysteresis");
        param->setAttribute ("value", text);
        host->setComponentState (wrappedState (tree));

        EXPECT_EQ (shownText (*host, "hysteresis"), "2.5");
        const auto saved = savedXml (*host);
        ASSERT_NE (saved, nullptr);
        EXPECT_EQ (saved->getIntAttribute ("editorScale"), 100);
        EXPECT_EQ (saved->getIntAttribute ("bounceModel"), 0);
    }

    // Numbers in every form the classic notation allows still load.
    for (const auto& [text, shown] : { std::pair { "7.5", "7.5" }, { "+7.5", "7.5" }, { "75e-1", "7.5" },
                                       { ".75E1", "7.5" }, { " 7.5 ", "7.5" }, { "1e3", "10.0" } })
    {
        SCOPED_TRACE (text);
        juce::XmlElement tree ("Parameters");
        auto* param = tree.createNewChildElement ("PARAM");
        param->setAttribute ("id", "hysteresis");
        param->setAttribute ("value", text);
        host->setComponentState (wrappedState (tree));
        EXPECT_EQ (shownText (*host, "hysteresis"), shown);
    }
}

TEST (CraftedState, SlotNamesAreLimitedAndOversizeStatesRefused)
{
    auto host = BundleUnderTest::load();
    ASSERT_NE (host, nullptr);

    const auto stateWithNames = [] (const juce::String& name)
    {
        juce::XmlElement tree ("Parameters");
        tree.setAttribute ("abPresetNameA", name);
        tree.setAttribute ("abPresetNameB", "B " + name);
        auto* param = tree.createNewChildElement ("PARAM");
        param->setAttribute ("id", "hysteresis");
        param->setAttribute ("value", "7.5");
        return wrappedState (tree);
    };

    // Within the size a state may have, a long name is cut to the longest a preset name may be.
    host->setComponentState (stateWithNames (juce::String::repeatedString (juce::CharPointer_UTF8 ("\xe9\x9f\xb3"), 100000)));
    EXPECT_EQ (shownText (*host, "hysteresis"), "7.5");
    auto saved = savedXml (*host);
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getStringAttribute ("abPresetNameA"),
               juce::String::repeatedString (juce::CharPointer_UTF8 ("\xe9\x9f\xb3"), 50));
    EXPECT_EQ (saved->getStringAttribute ("abPresetNameB").length(), 50);

    // A state far larger than any the plug-in writes is not read at all.
    ASSERT_TRUE (host->setParameterText ("hysteresis", "2.5").wasOk());
    host->setComponentState (stateWithNames (juce::String::repeatedString ("x", 5 * 1024 * 1024)));
    EXPECT_EQ (shownText (*host, "hysteresis"), "2.5");
    saved = savedXml (*host);
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getStringAttribute ("abPresetNameA").length(), 50);
}
} // namespace
