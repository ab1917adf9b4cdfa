/*
 * Checks from the host's side how a master switch couples the bypasses of linked stages, and that
 * the host ends up showing what is in force inside the plug-in. The tests change parameters or
 * load a state through the host, let the message loop run until the coupled values have come back,
 * and then compare the host's parameters with the expected ones. Several also parse the saved
 * state, which tells the plug-in's own values apart from the host's copy. A listener on the host's
 * parameters counts changes and gestures, so that an echo between the two sides shows up as a
 * surplus.
 */
#include "BundleUnderTest.h"

#include <array>
#include <cstring>
#include <map>
#include <vector>

namespace
{
// The value the host shows once it shows the expected one (or the time is up) and the edits have settled.
float valueSeenByHost (AmalgoraHost::PluginHost& host, const char* id, float expected)
{
    // Running out of time is no failure here: the value is read again below, so the caller's
    // comparison reports what the host really shows. Exact comparison of floats works because the
    // switches are expected at 0 or 1.
    AmalgoraHost::PluginHost::pumpMessagesUntil ([&] { return host.findParameter (id)->getValue() == expected; }, 10000);
    // Edits still under way could move the value away again after it first matched, so they are
    // allowed to finish before the final reading.
    BundleUnderTest::letEditsSettle();
    return host.findParameter (id)->getValue();
}

std::unique_ptr<juce::XmlElement> pluginXml (AmalgoraHost::PluginHost& host)
{
    // The block is kept in a local because the parser reads straight from its memory. The result
    // is null when the block is not JUCE's binary XML, so callers assert on it before use.
    const auto component = host.getComponentState();
    return juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
}

// Builds a saved state by hand with the clipper linked but stored as running. With the master on
// these values contradict each other, so the plug-in has to apply the coupling on loading; with
// the master off they agree and must stay as they are.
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
    // Adds the same binary wrapping that getXmlFromBinary expects, so the block looks like one the
    // plug-in saved itself.
    juce::AudioProcessor::copyXmlToBinary (root, block);
    return block;
}

// The id must belong to a parameter in the state, as the child found is used directly. A child
// without a "value" attribute would read as 0.0.
double storedValue (const juce::XmlElement& state, const char* id)
{
    return state.getChildByAttribute ("id", id)->getDoubleAttribute ("value");
}

// The bypasses the link sequences below watch: three linkable stages, one stage left unlinked and the
// hysteresis stage, which is never coupled.
constexpr std::array<const char*, 5> watchedBypasses { "tubeBypass", "clipBypass", "lpfBypass", "expansionBypass",
                                                       "hysteresisBypass" };

using BypassValues = std::array<float, watchedBypasses.size()>;

// The values stand in the order of watchedBypasses, and the expected rows in the tables below rely
// on it: { 1, 0, 0, 0, 0 } means that only the tube is bypassed.
BypassValues bypassesSeenByHost (AmalgoraHost::PluginHost& host)
{
    BypassValues values {};

    for (size_t i = 0; i < watchedBypasses.size(); ++i)
        values[i] = host.findParameter (watchedBypasses[i])->getValue();

    return values;
}

// The coupled values reach the host through the message loop, so the host is given a bounded time to
// show them.
BypassValues settledBypassesSeenByHost (AmalgoraHost::PluginHost& host, const BypassValues& expected)
{
    // Waits for the whole set at once, since the coupled stages may reach the host one after
    // another and a half-updated set must not count as the result.
    AmalgoraHost::PluginHost::pumpMessagesUntil ([&] { return bypassesSeenByHost (host) == expected; }, 10000);
    return bypassesSeenByHost (host);
}

// Names each value in a failure message, where the bare array would leave the reader to count
// positions.
juce::String describe (const BypassValues& values)
{
    juce::StringArray parts;

    for (size_t i = 0; i < watchedBypasses.size(); ++i)
        parts.add (juce::String (watchedBypasses[i]) + "=" + juce::String (values[i]));

    return parts.joinIntoString (" ");
}

// Counts, per host-side parameter, the value changes the host is told of.
class HostChangeCounter : private juce::AudioProcessorParameter::Listener
{
public:
    // Listens to every parameter rather than the expected ones, so a change nobody asked for is
    // counted too. The reference requires the host to outlive the counter; declaring the counter
    // after the host ensures that.
    explicit HostChangeCounter (AmalgoraHost::PluginHost& hostToWatch) : host (hostToWatch)
    {
        for (auto* parameter : host.getInstance()->getParameters())
            parameter->addListener (this);
    }

    ~HostChangeCounter() override
    {
        // The parameters hold plain pointers to their listeners and live on with the host, so each
        // registration has to be taken back here.
        for (auto* parameter : host.getInstance()->getParameters())
            parameter->removeListener (this);
    }

    // Every parameter the host heard of, with the number of times, by text id.
    std::map<juce::String, int> heard() const { return byTextId (counts); }

    // The parameters whose edits the plug-in opened with a gesture, with the number of gestures.
    std::map<juce::String, int> gestures() const { return byTextId (gestureCounts); }

private:
    // Counts the host's own setParameter change as well as the plug-in's answers. A refused change
    // therefore gives 2: the host's 0, then the plug-in's return to 1.
    void parameterValueChanged (int index, float) override { ++counts[index]; }

    void parameterGestureChanged (int index, bool gestureIsStarting) override
    {
        // A gesture reports its start and its end; counting the start alone makes one framed edit
        // count as 1.
        if (gestureIsStarting)
            ++gestureCounts[index];
    }

    // Only parameters that were heard of have an entry, so comparing whole maps also fails on an
    // unexpected parameter, not just on a wrong count.
    std::map<juce::String, int> byTextId (const std::map<int, int>& byIndex) const
    {
        std::map<juce::String, int> byId;

        for (const auto& [index, count] : byIndex)
            byId[textIdOf (host.getInstance()->getParameters()[index])] = count;

        return byId;
    }

    juce::String textIdOf (juce::AudioProcessorParameter* parameter) const
    {
        static constexpr const char* linkedIds[] { "bypassLinked", "tubeLink", "transLink", "expansionLink",
                                                   "clipLink", "filterLink", "lpfLink", "lowShelfLink",
                                                   "highShelfLink", "hysteresisLink", "tubeBypass", "transBypass",
                                                   "expansionBypass", "clipBypass", "hpfBypass", "lpfBypass",
                                                   "lowShelfBypass", "highShelfBypass", "hysteresisBypass" };

        // Matches by object identity: the id whose lookup gives this very parameter is the one
        // wanted.
        for (const auto* id : linkedIds)
            if (host.findParameter (id) == parameter)
                return id;

        // A parameter outside the list still gets a readable key, so its unexpected change appears
        // in the failed comparison.
        return parameter->getName (64);
    }

    AmalgoraHost::PluginHost& host;
    std::map<int, int> counts, gestureCounts;
};
} // namespace

TEST (LinkedBypassFromTheHost, TheHostsStateHoldsTheWrappedBlockWithSettingsAndSlots)
{
    auto host = BundleUnderTest::load();
    ASSERT_NE (host, nullptr);
    const auto component = host->getComponentState();

    // JUCE puts 8 bytes before the XML text, a four-byte mark and a four-byte length, so a block
    // of no more than 8 bytes would carry no settings. The mark is compared next.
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
        // A new instance for each pass keeps the bypass set with the master on from reaching the
        // pass with the master off.
        auto host = BundleUnderTest::load();
        ASSERT_NE (host, nullptr);

        host->setComponentState (blockWithLinkedClipper (masterOn));
        const auto expected = masterOn ? 1.0f : 0.0f;
        EXPECT_EQ (valueSeenByHost (*host, "clipBypass", expected), expected);
        EXPECT_EQ (valueSeenByHost (*host, "bypassLinked", expected), expected);
    }
}

// Driven from the host, the coupling takes place inside the plug-in (its saved state shows it).
TEST (LinkedBypassFromTheHost, HostChangesOfTheMasterCoupleTheLinkedStage)
{
    auto host = BundleUnderTest::load();
    ASSERT_NE (host, nullptr);

    // The link and the running tube are set while the master is still off. Once it is on, a linked
    // stage refuses to come back, and the change from 0 to 1 could not be seen.
    ASSERT_TRUE (host->setParameter ("tubeLink", 1.0f).wasOk());
    ASSERT_TRUE (host->setParameter ("tubeBypass", 0.0f).wasOk());
    ASSERT_TRUE (host->setParameter ("bypassLinked", 1.0f).wasOk());
    BundleUnderTest::letEditsSettle();
    auto state = pluginXml (*host);
    ASSERT_NE (state, nullptr);
    EXPECT_EQ (storedValue (*state, "tubeBypass"), 1.0);

    ASSERT_TRUE (host->setParameter ("bypassLinked", 0.0f).wasOk());
    BundleUnderTest::letEditsSettle();
    state = pluginXml (*host);
    ASSERT_NE (state, nullptr);
    EXPECT_EQ (storedValue (*state, "tubeBypass"), 0.0);
}

TEST (LinkedBypassFromTheHost, TheHostSeesEveryCoupledBypassOfTheLinkSequences)
{
    struct HostStep
    {
        const char* what;
        const char* id;
        float value;
        BypassValues bypassesAfter; // tube, clip, lpf, expansion, hysteresis
    };

    // The rows run in order on one instance, each starting from what the row before left, so a row
    // inserted or moved changes the meaning of those after it. For example, with the master on,
    // linking the low-pass gives { 1, 1, 1, 0, 0 }, unlinking leaves that as it is, and only then
    // does lpfBypass = 0 give { 1, 1, 0, 0, 0 }. Master off clears linked bypasses even where one
    // was set by hand before the master went on.
    const HostStep steps[] = {
        { "start with every watched stage running", "tubeBypass", 0.0f, { 0, 0, 0, 0, 0 } },
        { "link the tube with the master off", "tubeLink", 1.0f, { 0, 0, 0, 0, 0 } },
        { "master off: the tube bypass moves freely", "tubeBypass", 1.0f, { 1, 0, 0, 0, 0 } },
        { "master off: and back", "tubeBypass", 0.0f, { 0, 0, 0, 0, 0 } },
        { "link the clipper too", "clipLink", 1.0f, { 0, 0, 0, 0, 0 } },
        { "the hysteresis link is never coupled", "hysteresisLink", 1.0f, { 0, 0, 0, 0, 0 } },
        { "master on bypasses every linked stage", "bypassLinked", 1.0f, { 1, 1, 0, 0, 0 } },
        { "the host cannot bring the tube back", "tubeBypass", 0.0f, { 1, 1, 0, 0, 0 } },
        { "nor the clipper", "clipBypass", 0.0f, { 1, 1, 0, 0, 0 } },
        { "an unlinked stage is bypassed alone", "expansionBypass", 1.0f, { 1, 1, 0, 1, 0 } },
        { "and brought back alone", "expansionBypass", 0.0f, { 1, 1, 0, 0, 0 } },
        { "a link switched on with the master on bypasses its stage", "lpfLink", 1.0f, { 1, 1, 1, 0, 0 } },
        { "unlinking leaves the stage bypassed", "lpfLink", 0.0f, { 1, 1, 1, 0, 0 } },
        { "the unlinked stage then comes back freely", "lpfBypass", 0.0f, { 1, 1, 0, 0, 0 } },
        { "master off brings every linked stage back", "bypassLinked", 0.0f, { 0, 0, 0, 0, 0 } },
        { "master off: a linked bypass moves freely", "clipBypass", 1.0f, { 0, 1, 0, 0, 0 } },
        { "master on keeps it bypassed and adds the tube", "bypassLinked", 1.0f, { 1, 1, 0, 0, 0 } },
        { "master off again", "bypassLinked", 0.0f, { 0, 0, 0, 0, 0 } },
        { "unlink the tube", "tubeLink", 0.0f, { 0, 0, 0, 0, 0 } },
        { "unlink the clipper", "clipLink", 0.0f, { 0, 0, 0, 0, 0 } },
        { "master on without links changes no bypass", "bypassLinked", 1.0f, { 0, 0, 0, 0, 0 } },
        { "nor does master off", "bypassLinked", 0.0f, { 0, 0, 0, 0, 0 } },
    };

    auto host = BundleUnderTest::load();
    ASSERT_NE (host, nullptr);

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        ASSERT_TRUE (host->setParameter (step.id, step.value).wasOk());

        const auto seen = settledBypassesSeenByHost (*host, step.bypassesAfter);
        EXPECT_EQ (seen, step.bypassesAfter) << "the host shows " << describe (seen);

        // The host must show what is really in force inside the plug-in.
        const auto state = pluginXml (*host);
        ASSERT_NE (state, nullptr);

        // In rows where the host's change is refused, this shows that the plug-in kept the stage
        // bypassed, and not merely that the host's display was put back.
        for (size_t i = 0; i < watchedBypasses.size(); ++i)
            EXPECT_EQ (storedValue (*state, watchedBypasses[i]), (double) step.bypassesAfter[i]) << watchedBypasses[i];
    }
}

TEST (LinkedBypassFromTheHost, EachHostChangeIsAnsweredOnceWithoutFeedback)
{
    struct HostCase
    {
        const char* what;
        std::vector<std::pair<const char*, float>> before;
        const char* id;
        float value;
        BypassValues bypassesAfter; // tube, clip, lpf, expansion, hysteresis
        std::map<juce::String, int> heardByHost;
        std::map<juce::String, int> editsFromThePlugin; // each framed by a gesture
    };

    // A new instance starts with the tube bypassed, so rows that need it running set tubeBypass to
    // 0 first. The refused clipper row leaves it alone, which is why it expects { 1, 1, 0, 0, 0 }
    // with only the clipper linked. The master's own change is heard once but has no gesture, as
    // it comes from the host; the coupled bypasses come from the plug-in and have one each.
    const HostCase cases[] = {
        { "master on with two linked stages",
          { { "tubeBypass", 0.0f }, { "tubeLink", 1.0f }, { "clipLink", 1.0f } },
          "bypassLinked", 1.0f, { 1, 1, 0, 0, 0 },
          { { "bypassLinked", 1 }, { "tubeBypass", 1 }, { "clipBypass", 1 } },
          { { "tubeBypass", 1 }, { "clipBypass", 1 } } },
        { "master off with two linked stages",
          { { "tubeLink", 1.0f }, { "clipLink", 1.0f }, { "bypassLinked", 1.0f } },
          "bypassLinked", 0.0f, { 0, 0, 0, 0, 0 },
          { { "bypassLinked", 1 }, { "tubeBypass", 1 }, { "clipBypass", 1 } },
          { { "tubeBypass", 1 }, { "clipBypass", 1 } } },
        { "a linked stage refused its way back",
          { { "clipLink", 1.0f }, { "bypassLinked", 1.0f } },
          "clipBypass", 0.0f, { 1, 1, 0, 0, 0 },
          { { "clipBypass", 2 } },
          { { "clipBypass", 1 } } },
        { "a link switched on with the master on",
          { { "tubeBypass", 0.0f }, { "bypassLinked", 1.0f } },
          "lpfLink", 1.0f, { 0, 0, 1, 0, 0 },
          { { "lpfLink", 1 }, { "lpfBypass", 1 } },
          { { "lpfBypass", 1 } } },
        { "a linked stage already bypassed is not announced again",
          { { "tubeBypass", 0.0f }, { "clipBypass", 1.0f }, { "clipLink", 1.0f } },
          "bypassLinked", 1.0f, { 0, 1, 0, 0, 0 },
          { { "bypassLinked", 1 } },
          {} },
        { "master on without links",
          { { "tubeBypass", 0.0f }, { "hysteresisLink", 1.0f } },
          "bypassLinked", 1.0f, { 0, 0, 0, 0, 0 },
          { { "bypassLinked", 1 } },
          {} },
    };

    for (const auto& hostCase : cases)
    {
        SCOPED_TRACE (hostCase.what);
        auto host = BundleUnderTest::load();
        ASSERT_NE (host, nullptr);

        for (const auto& [id, value] : hostCase.before)
            ASSERT_TRUE (host->setParameter (id, value).wasOk());

        // Let the announcements of the set-up reach the host before counting.
        BundleUnderTest::letEditsSettle();

        // Created only after the set-up has settled, so its counts start at zero with the one
        // change under test.
        HostChangeCounter counter (*host);
        ASSERT_TRUE (host->setParameter (hostCase.id, hostCase.value).wasOk());
        const auto seen = settledBypassesSeenByHost (*host, hostCase.bypassesAfter);
        EXPECT_EQ (seen, hostCase.bypassesAfter) << "the host shows " << describe (seen);

        // A re-announcement that echoed back into the plug-in would keep the host busy from here on.
        BundleUnderTest::letEditsSettle();
        EXPECT_EQ (counter.heard(), hostCase.heardByHost);
        EXPECT_EQ (counter.gestures(), hostCase.editsFromThePlugin);
        // Reads the values once more after settling, as a late answer could have undone a set that
        // matched earlier.
        EXPECT_EQ (bypassesSeenByHost (*host), hostCase.bypassesAfter);
    }
}
