// A DAW's threads: the blocks run on an audio thread of their own while the message thread changes
// parameters, restores states and hears the latency changes the plug-in reports. The race detector build
// runs these to find unsynchronised access; every build checks that the sound and the latency survive.

#include "BundleUnderTest.h"

#include <algorithm>
#include <cmath>

namespace
{
using AmalgoraHost::ChannelLayout;
using AmalgoraHost::PluginHost;
using AmalgoraHost::Precision;

constexpr double rate = 48000.0;
constexpr double lengthSeconds = 2.0;

struct Change
{
    double seconds;
    const char* assignment; // "id=value" as amalgora-host --set takes it, or "state" for a state restore
};

struct Script
{
    const char* name;
    std::vector<const char*> settings; // before preparation
    std::vector<Change> changes;
};

double rms (const juce::AudioBuffer<float>& buffer, int channel, int start, int end)
{
    double sum = 0.0;

    for (int i = start; i < end; ++i)
        sum += (double) buffer.getSample (channel, i) * (double) buffer.getSample (channel, i);

    return std::sqrt (sum / juce::jmax (1, end - start));
}

// The latency an instance reports once prepared with these settings applied before preparation.
int latencyOfAFreshInstance (const std::vector<const char*>& settings, const AmalgoraHost::ProcessSetup& setup)
{
    auto host = BundleUnderTest::load();

    if (host == nullptr)
        return -1;

    for (const auto* assignment : settings)
        EXPECT_TRUE (host->applyAssignment (assignment).wasOk()) << assignment;

    EXPECT_TRUE (host->prepare (setup).wasOk());
    return host->getLatencySamples();
}

TEST (HostThreads, ChangesFromTheMessageThreadWhileTheAudioThreadRendersKeepSoundAndLatency)
{
    const Script scripts[] {
        { "every order in turn", {},
          { { 0.2, "oversample=2x" }, { 0.45, "oversample=4x" }, { 0.7, "oversample=1x" }, { 0.95, "oversample=4x" },
            { 1.2, "oversample=2x" } } },
        { "tube stage in and out (latency by one sample)", { "oversample=4x" },
          { { 0.2, "tubeBypass=Off" }, { 0.45, "tubeBypass=On" }, { 0.7, "tubeBypass=Off" }, { 0.95, "oversample=1x" },
            { 1.2, "tubeBypass=On" } } },
        { "main bypass across order changes", {},
          { { 0.2, "bypass=On" }, { 0.35, "oversample=4x" }, { 0.6, "bypass=Off" }, { 0.8, "bypass=On" },
            { 1.0, "oversample=1x" }, { 1.2, "bypass=Off" } } },
        { "model modes (model priming)", { "tubeBypass=Off" },
          { { 0.2, "modelMode=Professional" }, { 0.4, "modelMode=Hybrid+" }, { 0.6, "modelMode=Extreme" },
            { 0.8, "modelMode=Standard" }, { 1.0, "modelMode=Hybrid" }, { 1.2, "modelMode=Professional+" } } },
        { "state restores", { "tubeBypass=Off", "oversample=4x" },
          { { 0.2, "state" }, { 0.4, "oversample=1x" }, { 0.6, "state" }, { 0.9, "bypass=On" }, { 1.1, "state" } } },
    };

    struct HostKind
    {
        AmalgoraHost::BlockPlan plan;
        bool reactivatesOnLatencyChange;
    };

    const HostKind hosts[] { { { 512 }, false }, { { 97, 1024, 0, 333 }, false }, { { 512 }, true } };

    for (const auto& script : scripts)
    {
        for (const auto& [plan, reactivates] : hosts)
        {
            SCOPED_TRACE (juce::String (script.name) + ", first block " + juce::String (plan.front())
                          + (reactivates ? ", re-activated on latency changes" : ""));
            auto host = BundleUnderTest::load();
            ASSERT_NE (host, nullptr);

            for (const auto* assignment : script.settings)
                ASSERT_TRUE (host->applyAssignment (assignment).wasOk()) << assignment;

            // A restore brings back the settings of the start, as a DAW's undo or preset recall would.
            const auto savedState = host->getState();

            auto setup = BundleUnderTest::setup (rate, *std::max_element (plan.begin(), plan.end()),
                                                 Precision::singleFloat, ChannelLayout::stereoToStereo);
            setup.reactivateOnLatencyChange = reactivates;
            ASSERT_TRUE (host->prepare (setup).wasOk());

            std::vector<AmalgoraHost::TimedChange> changes;
            std::vector<const char*> finalSettings = script.settings;
            juce::StringArray failures;

            for (const auto& change : script.changes)
            {
                const juce::String assignment (change.assignment);
                const bool restore = assignment == "state";
                changes.push_back ({ juce::roundToInt (change.seconds * rate), [&, restore, assignment]
                {
                    if (restore)
                        host->setState (savedState);
                    else if (const auto result = host->applyAssignment (assignment); result.failed())
                        failures.add (result.getErrorMessage());
                } });

                if (restore)
                    finalSettings = script.settings;
                else
                    finalSettings.push_back (change.assignment);
            }

            const auto numSamples = juce::roundToInt (lengthSeconds * rate);
            const auto input = BundleUnderTest::sine<float> (2, numSamples, 220.0, 0.5, rate);
            const auto output = host->processOnAudioThread (input, plan, changes);
            EXPECT_TRUE (failures.isEmpty()) << failures.joinIntoString ("; ");

            for (int ch = 0; ch < 2; ++ch)
            {
                for (int i = 0; i < output.getNumSamples(); ++i)
                    ASSERT_TRUE (std::isfinite (output.getSample (ch, i))) << "channel " << ch << " sample " << i;

                // The last change's muting is over long before the last quarter second.
                EXPECT_GT (rms (output, ch, output.getNumSamples() - (int) (0.25 * rate), output.getNumSamples()), 0.1)
                    << "channel " << ch;
            }

            // The host's copy of the latency follows the plug-in's, and both are what the final settings give.
            EXPECT_EQ (host->getLatencySamples(), latencyOfAFreshInstance (finalSettings, setup));
            host->release();
        }
    }
}
} // namespace
