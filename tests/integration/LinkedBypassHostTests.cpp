#include "BundleUnderTest.h"

#include <cstring>

namespace
{
float valueSeenByHost (AmalgoraHost::PluginHost& host, const char* id)
{
    AmalgoraHost::PluginHost::pumpMessages();
    return host.findParameter (id)->getValue();
}

// A JUCE host keeps the plug-in's component state base64-encoded inside a "VST3PluginState" element.
juce::MemoryBlock componentState (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock component;

    if (auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (auto* element = head->getChildByName ("IComponent"))
            component.fromBase64Encoding (element->getAllSubText());

    return component;
}

juce::MemoryBlock withComponentState (const juce::MemoryBlock& hostState, const juce::MemoryBlock& component)
{
    auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    head->deleteAllChildElementsWithTagName ("IComponent");
    head->deleteAllChildElementsWithTagName ("IEditController");
    head->createNewChildElement ("IComponent")->addTextElement (component.toBase64Encoding());

    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*head, result);
    return result;
}

std::unique_ptr<juce::XmlElement> pluginXml (AmalgoraHost::PluginHost& host)
{
    const auto component = componentState (host.getState());
    return juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
}

juce::MemoryBlock blockWithLinkedClipper (bool masterOn)
{
    juce::XmlElement root ("Parameters");
    const auto add = [&root] (const char* id, const char* value)
    {
        auto* child = root.createNewChildElement ("PARAM");
        child->setAttribute ("id", id);
        child->setAttribute ("value", value);
    };

    add ("bypassLinked", masterOn ? "1.0" : "0.0");
    add ("clipLink", "1.0");
    add ("clipBypass", "0.0");

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (root, block);
    return block;
}

double storedValue (const juce::XmlElement& state, const char* id)
{
    return state.getChildByAttribute ("id", id)->getDoubleAttribute ("value");
}
} // namespace

TEST (LinkedBypassFromTheHost, TheHostsStateHoldsTheWrappedBlockWithSettingsAndSlots)
{
    auto host = BundleUnderTest::load();
    ASSERT_NE (host, nullptr);
    const auto component = componentState (host->getState());

    ASSERT_GT (component.getSize(), 8u);
    EXPECT_EQ (std::memcmp (component.getData(), "VC2!", 4), 0);

    const auto xml = juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("Parameters"));
    EXPECT_NE (xml->getChildByName ("abSlotA"), nullptr);
    EXPECT_TRUE (xml->hasAttribute ("editorScale"));
    EXPECT_TRUE (xml->hasAttribute ("muteDryWet"));
}

TEST (LinkedBypassFromTheHost, AStateLoadShowsTheHostTheCoupledBypass)
{
    for (const bool masterOn : { true, false })
    {
        SCOPED_TRACE (masterOn ? "master on" : "master off");
        auto host = BundleUnderTest::load();
        ASSERT_NE (host, nullptr);

        host->setState (withComponentState (host->getState(), blockWithLinkedClipper (masterOn)));
        EXPECT_EQ (valueSeenByHost (*host, "clipBypass"), masterOn ? 1.0f : 0.0f);
        EXPECT_EQ (valueSeenByHost (*host, "bypassLinked"), masterOn ? 1.0f : 0.0f);
    }
}

// Driven from the host, the coupling takes place inside the plug-in (its saved state shows it). JUCE
// 7.0.5's VST3 client does not forward changes that a plug-in makes while it handles a change from the
// host, so the host's own display of the coupled bypass is not checked here.
TEST (LinkedBypassFromTheHost, HostChangesOfTheMasterCoupleTheLinkedStage)
{
    auto host = BundleUnderTest::load();
    ASSERT_NE (host, nullptr);

    ASSERT_TRUE (host->setParameter ("tubeLink", 1.0f).wasOk());
    ASSERT_TRUE (host->setParameter ("tubeBypass", 0.0f).wasOk());
    ASSERT_TRUE (host->setParameter ("bypassLinked", 1.0f).wasOk());
    AmalgoraHost::PluginHost::pumpMessages();
    auto state = pluginXml (*host);
    ASSERT_NE (state, nullptr);
    EXPECT_EQ (storedValue (*state, "tubeBypass"), 1.0);

    ASSERT_TRUE (host->setParameter ("bypassLinked", 0.0f).wasOk());
    AmalgoraHost::PluginHost::pumpMessages();
    state = pluginXml (*host);
    ASSERT_NE (state, nullptr);
    EXPECT_EQ (storedValue (*state, "tubeBypass"), 0.0);
}
