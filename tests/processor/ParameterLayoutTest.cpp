/*
 * Checks the parameter list as the processor itself reports it: how many entries it has, which of
 * them are meta parameters, and which ids sit at fixed positions. Each test builds its own
 * processor and reads only the freshly constructed layout, so no state passes between the tests.
 */
#include <gtest/gtest.h>

#include "processor/AmalgoraProcessor.h"

// What a VST3 host cannot see of the layout (meta flags, version hints, the host order of the ids) is
// checked here on the processor itself; names, ranges, defaults and texts are checked through the host.
TEST (ParameterLayout, HostOrderMetaFlagsAndVersionHints)
{
    AmalgoraProcessor processor;
    const auto& list = processor.getParameters();
    ASSERT_EQ (list.size(), 54);

    const juce::StringArray expectedMeta { "tubeLink", "transLink", "expansionLink", "clipLink", "hysteresisLink",
                                           "lowShelfLink", "highShelfLink", "filterLink", "lpfLink", "bypassLinked" };
    juce::StringArray meta;

    for (auto* parameter : list)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        ASSERT_NE (ranged, nullptr);

        if (ranged->isMetaParameter())
            meta.add (ranged->getParameterID());

        EXPECT_EQ (ranged->getVersionHint(), ranged->getParameterID() == "hystSubLPF" ? 2 : 1) << ranged->getParameterID();
        EXPECT_TRUE (ranged->isAutomatable());
    }

    // StringArray equality compares order as well as content, so the meta parameters must also
    // appear in the list in exactly this sequence.
    EXPECT_EQ (meta, expectedMeta);
    EXPECT_EQ (dynamic_cast<juce::RangedAudioParameter*> (list.getFirst())->getParameterID(), "inputTrim");
    EXPECT_EQ (dynamic_cast<juce::RangedAudioParameter*> (list.getLast())->getParameterID(), "modelMode");
    EXPECT_EQ (processor.getBypassParameter(), processor.parameters.getParameter ("bypass"));
}

TEST (ParameterLayout, StageBypassAndLinkPairsSitWhereHostsExpectThem)
{
    AmalgoraProcessor processor;
    const auto& list = processor.getParameters();
    // Zero-based positions in the list. A parameter inserted before one of these shifts it by one,
    // so an insertion at position 20 would leave the first two pairs right and fail the rest.
    const std::vector<std::pair<int, const char*>> positions {
        { 16, "hpfBypass" }, { 15, "lpfBypass" }, { 23, "tubeBypass" }, { 24, "tubeLink" }, { 25, "transBypass" },
        { 26, "transLink" }, { 32, "hysteresisLink" }, { 37, "filterLink" }, { 38, "lpfLink" }, { 39, "bypass" },
    };

    for (const auto& [index, id] : positions)
        EXPECT_EQ (dynamic_cast<juce::RangedAudioParameter*> (list[index])->getParameterID(), id) << index;
}
