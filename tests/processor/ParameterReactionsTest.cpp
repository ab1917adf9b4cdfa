#include "ProcessorTestSupport.h"

#include <thread>

using namespace ProcessorTest;

namespace
{
struct LinkStep
{
    const char* what;
    const char* id;
    bool on;
    bool tubeBypassAfter;
};

void runOnOtherThread (std::function<void()> work)
{
    std::thread thread (std::move (work));
    thread.join();
}
} // namespace

TEST (ParameterReactions, MasterLinkCouplesALinkedStageAndTheHostHearsEveryCoupledChange)
{
    AmalgoraProcessor processor;
    HostRecorder host (processor);

    const LinkStep steps[] = {
        { "link the tube with the master off", "tubeLink", true, true },
        { "master off: the bypass moves freely", "tubeBypass", false, false },
        { "master off: and back", "tubeBypass", true, true },
        { "master off: and free again", "tubeBypass", false, false },
        { "master on bypasses the linked stage", "bypassLinked", true, true },
        { "the user cannot bring the stage back", "tubeBypass", false, true },
        { "master off brings the linked stage back", "bypassLinked", false, false },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        host.clear();
        setSwitch (processor, step.id, step.on);

        EXPECT_EQ (isOn (processor, "tubeBypass"), step.tubeBypassAfter);
        EXPECT_FALSE (processor.loadingState.load());

        // The host must end up holding the value that is really in force.
        if (host.heard ("tubeBypass"))
            EXPECT_EQ (host.lastValueHeard ("tubeBypass") > 0.5f, step.tubeBypassAfter);
    }
}

TEST (ParameterReactions, CoupledChangesReachTheHost)
{
    AmalgoraProcessor processor;
    setSwitch (processor, "tubeLink", true);
    setSwitch (processor, "tubeBypass", false);

    HostRecorder host (processor);
    setSwitch (processor, "bypassLinked", true);
    EXPECT_EQ (host.lastValueHeard ("tubeBypass"), 1.0f);

    host.clear();
    setSwitch (processor, "tubeBypass", false);
    ASSERT_TRUE (host.heard ("tubeBypass"));
    EXPECT_EQ (host.lastValueHeard ("tubeBypass"), 1.0f) << "the host was left with the refused value";

    host.clear();
    setSwitch (processor, "bypassLinked", false);
    EXPECT_EQ (host.lastValueHeard ("tubeBypass"), 0.0f);
}

TEST (ParameterReactions, EveryLinkSwitchBypassesItsOwnStageOnly)
{
    const std::pair<const char*, const char*> rows[] = {
        { "tubeLink", "tubeBypass" },       { "transLink", "transBypass" }, { "expansionLink", "expansionBypass" },
        { "clipLink", "clipBypass" },       { "filterLink", "hpfBypass" },  { "lpfLink", "lpfBypass" },
        { "lowShelfLink", "lowShelfBypass" }, { "highShelfLink", "highShelfBypass" },
    };

    for (const auto& [link, bypass] : rows)
    {
        SCOPED_TRACE (link);
        AmalgoraProcessor processor;

        for (const auto& row : rows)
            setSwitch (processor, row.second, false);

        setSwitch (processor, "bypassLinked", true);
        HostRecorder host (processor);
        setSwitch (processor, link, true);

        EXPECT_TRUE (isOn (processor, bypass));
        auto heard = host.idsChanged();
        heard.removeDuplicates (false);
        heard.sort (false);
        auto expected = juce::StringArray ({ link, bypass });
        expected.sort (false);
        EXPECT_EQ (heard, expected);

        // Unlinking leaves the stage bypassed.
        setSwitch (processor, link, false);
        EXPECT_TRUE (isOn (processor, bypass));
    }
}

TEST (ParameterReactions, MasterWithoutLinksAndTheHysteresisPairChangeNothingElse)
{
    AmalgoraProcessor processor;
    setSwitch (processor, "hysteresisLink", true);
    HostRecorder host (processor);

    setSwitch (processor, "bypassLinked", true);
    EXPECT_FALSE (isOn (processor, "hysteresisBypass"));
    setSwitch (processor, "bypassLinked", false);

    EXPECT_EQ (host.idsChanged(), juce::StringArray ({ "bypassLinked" }));
}

TEST (ParameterReactions, CouplingAlsoRunsOffTheMessageThread)
{
    AmalgoraProcessor processor;
    setSwitch (processor, "clipLink", true);
    setSwitch (processor, "clipBypass", false);

    runOnOtherThread ([&] { setSwitch (processor, "bypassLinked", true); });
    EXPECT_TRUE (isOn (processor, "clipBypass"));

    runOnOtherThread ([&] { setSwitch (processor, "clipBypass", false); });
    EXPECT_TRUE (isOn (processor, "clipBypass"));
}

TEST (ParameterReactions, LoadsApplyTheCouplingOnceAtTheirEnd)
{
    // Stored with the master and the clipper link on but the clipper running: the load must bypass it.
    const auto stored = [] (bool master)
    {
        return blockFromXml (juce::String ("<Parameters>")
                             + "<PARAM id=\"bypassLinked\" value=\"" + (master ? "1" : "0") + "\"/>"
                             + "<PARAM id=\"clipLink\" value=\"1\"/><PARAM id=\"clipBypass\" value=\"0\"/>"
                             + "</Parameters>");
    };

    AmalgoraProcessor processor;
    loadState (processor, stored (true));
    EXPECT_TRUE (isOn (processor, "clipBypass"));

    loadState (processor, stored (false));
    EXPECT_FALSE (isOn (processor, "clipBypass"));
}

TEST (ParameterReactions, EngineChangesRebuildOnlyFromTheMessageThread)
{
    AmalgoraProcessor processor;
    processor.prepareToPlay (48000.0, 256);

    // Stand-ins for what the engine's oversampling set-up would hold.
    processor.oversamplingOrder = 1;
    processor.oversamplingLatency = 97;
    processor.gpuFallbackTriggered.store (true);

    setPlain (processor, "modelMode", 2.0f);
    EXPECT_EQ (processor.getLatencySamples(), 97);
    EXPECT_EQ (processor.totalLatency, 97);
    EXPECT_EQ (processor.lastPostedLatency, 97);
    EXPECT_TRUE (processor.gpuFallbackTriggered.load()) << "only the GPU switch lifts a fallback";

    setSwitch (processor, "gpuProcessing", true);
    EXPECT_TRUE (processor.gpuRequested);
    EXPECT_FALSE (processor.gpuFallbackTriggered.load());

    // Automation on another thread reaches only the engine's per-block reading.
    processor.oversamplingLatency = 72;
    runOnOtherThread ([&] { setPlain (processor, "modelMode", 4.0f); });
    runOnOtherThread ([&] { setSwitch (processor, "gpuProcessing", false); });
    EXPECT_EQ (processor.getLatencySamples(), 97);
    EXPECT_TRUE (processor.gpuRequested);

    // A bulk load suspends the reaction.
    processor.loadingState.store (true);
    setPlain (processor, "oversample", 2.0f);
    processor.loadingState.store (false);
    EXPECT_EQ (processor.getLatencySamples(), 97);

    setPlain (processor, "transPattern", 1.0f);
    EXPECT_EQ (processor.getLatencySamples(), 72);
    EXPECT_FALSE (processor.gpuRequested) << "the GPU switch was turned off by automation meanwhile";
}
