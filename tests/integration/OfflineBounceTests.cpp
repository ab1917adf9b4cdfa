// Exports as a DAW runs them: each re-prepares the plug-in with the offline flag set, renders, and releases
// it, with "Main Bypass" switched between and around those steps (as a parameter or through the host's
// own bypass), the instance re-created from its saved state or reset by the host, in any block plan and
// with the blocks on an audio thread of their own. No export may come out silent.

#include "BundleUnderTest.h"

namespace
{
using AmalgoraHost::ChannelLayout;
using AmalgoraHost::PluginHost;
using AmalgoraHost::Precision;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;

template <typename Sample>
double rmsOfSecondHalf (const juce::AudioBuffer<Sample>& buffer, int channel)
{
    const int n = buffer.getNumSamples();
    double sum = 0.0;

    for (int i = n / 2; i < n; ++i)
        sum += (double) buffer.getSample (channel, i) * (double) buffer.getSample (channel, i);

    return std::sqrt (sum / (n - n / 2));
}

// How the blocks of each render reach the plug-in.
struct Rendering
{
    AmalgoraHost::BlockPlan plan;
    bool onAudioThread = false;
};

// Steps: O prepare offline, L prepare for live playback, X render and check, R release, B bypass on, b off,
// H the host's own bypass on, h off, N a new instance restored from the state saved now (as a DAW re-opens
// a session), Z the host's reset (processing off, inactive, active, processing on), o and l the host's
// blocks flagged offline or live without a new set-up, F the host's re-activation between two blocks
// (inactive, active again, no new set-up), as a DAW does when it flushes its plug-ins after an export.
template <typename Sample>
void runSequence (const juce::String& steps, const char* oversampling, Precision precision,
                  const Rendering& rendering = {})
{
    SCOPED_TRACE (steps + " at " + oversampling + (rendering.onAudioThread ? " on an audio thread" : ""));
    auto host = BundleUnderTest::load();
    ASSERT_NE (host, nullptr);
    ASSERT_TRUE (host->setParameterText ("oversample", oversampling).wasOk());

    // A 220 Hz sine at -6 dBFS, 1 s long.
    const auto input = BundleUnderTest::sine<Sample> (2, (int) rate, 220.0, 0.5, rate);
    bool bypassed = false, bypassedByHost = false;
    int exportNumber = 0;

    for (auto step : steps)
    {
        switch (step)
        {
            case 'O':
            case 'L':
            {
                auto setup = BundleUnderTest::setup (rate, blockSize, precision, ChannelLayout::stereoToStereo);
                setup.offline = step == 'O';

                for (auto size : rendering.plan)
                    setup.maxBlockSize = juce::jmax (setup.maxBlockSize, size);

                ASSERT_TRUE (host->prepare (setup).wasOk());
                break;
            }
            case 'X':
            {
                const bool anyBypass = bypassed || bypassedByHost;
                SCOPED_TRACE ("render " + juce::String (++exportNumber) + (anyBypass ? ", bypassed" : ""));
                const auto output = rendering.onAudioThread ? host->processOnAudioThread (input, rendering.plan)
                                                            : host->process (input, rendering.plan);

                for (int ch = 0; ch < 2; ++ch)
                    EXPECT_GT (rmsOfSecondHalf (output, ch), 0.1) << "channel " << ch;

                if (anyBypass)
                {
                    const int latency = host->getLatencySamples();
                    const int n = input.getNumSamples();

                    for (int ch = 0; ch < 2; ++ch)
                        EXPECT_EQ (BundleUnderTest::firstDifference (output.getReadPointer (ch, n / 2),
                                                                     input.getReadPointer (ch, n / 2 - latency),
                                                                     n - n / 2), -1) << "channel " << ch;
                }

                break;
            }
            case 'R': host->release(); break;
            case 'B':
            case 'b':
                bypassed = step == 'B';
                ASSERT_TRUE (host->setParameter ("bypass", bypassed ? 1.0f : 0.0f).wasOk());
                break;
            case 'H':
            case 'h':
                // The host's bypass sets the plug-in's bypass parameter; releasing it clears the parameter.
                bypassedByHost = step == 'H';
                bypassed = bypassed && bypassedByHost;
                host->setBypassedByHost (bypassedByHost);
                break;
            case 'N':
            {
                ASSERT_FALSE (host->isPrepared()) << "a session is re-opened between renders";
                const auto state = host->getState();
                host = BundleUnderTest::load();
                ASSERT_NE (host, nullptr);
                host->setState (state);
                host->setBypassedByHost (bypassedByHost);
                break;
            }
            case 'Z': host->getInstance()->reset(); break;
            case 'o':
            case 'l': host->getInstance()->setNonRealtime (step == 'o'); break;
            case 'F': host->reactivate(); break;
            default: FAIL() << "unknown step " << step;
        }
    }
}

TEST (OfflineBounce, NoExportComesOutSilentWhateverTheOrderOfTheHostsCalls)
{
    const char* sequences[] {
        "BOXROXROX",      // bypassed exports, one after another
        "OBXROXRbOX",     // bypass switched on between preparation and rendering
        "BOXRbOXRBOX",    // bypass switched while released
        "OXRBOXRbOXR",    // unbypassed first
        "BLXROXRLXROX",   // live playback and exports in turn
        "OXBXbXRBOXbX",   // switched while rendering
        "BORBOXRROX",     // released twice, prepared without rendering
    };

    for (const auto* oversampling : { "1x", "2x", "4x" })
        for (const auto* sequence : sequences)
            runSequence<float> (sequence, oversampling, Precision::singleFloat);

    for (const auto* sequence : sequences)
        runSequence<double> (sequence, "2x", Precision::doubleFloat);
}

// A DAW's exports with its audio thread, its block plans (odd sizes, empty blocks), its own bypass, host
// resets and sessions re-opened from their state, at every order.
TEST (OfflineBounce, NoExportComesOutSilentOnTheAudioThreadWhateverTheBlocksAndTheBypass)
{
    const char* sequences[] {
        "BOXROXROX",      // bypassed exports, one after another
        "BOXRNOXRNOX",    // bypassed, the session re-opened between exports
        "HOXROXRhOXRHOX", // the host's own bypass across exports
        "OHXhXBXbXR",     // each bypass switched while prepared
        "BOXZXRbOXZXR",   // host resets inside an export
        "BLXRNOXROXRLX",  // live and offline in turn, re-opened in between
    };

    // The second plan starts with an empty block and sends one again later.
    const AmalgoraHost::BlockPlan plans[] { { 512 }, { 0, 97, 1024, 0, 333 } };

    for (const auto* oversampling : { "1x", "2x", "4x" })
        for (const auto& plan : plans)
            for (const auto* sequence : sequences)
                runSequence<float> (sequence, oversampling, Precision::singleFloat, { plan, true });

    for (const auto* sequence : sequences)
        runSequence<double> (sequence, "4x", Precision::doubleFloat, { plans[1], true });
}

// A DAW that prepares its plug-ins once for live playback, flags the blocks of each export offline
// without a new set-up and re-activates each plug-in after the export, before playing live again.
TEST (OfflineBounce, NoExportComesOutSilentWhenTheHostFlagsBlocksOfflineAndFlushesAfterwards)
{
    const char* sequences[] {
        "BLoXFlXoXFlX",   // bypassed exports with live playback between them
        "LoXFBlXoXFlX",   // bypass switched on after the first export's flush
        "BLoXFbXBoXFoXF", // bypass switched while live, exports back to back
        "HLoXFlXhoXFlX",  // the host's own bypass, then released
        "BLoXFRNLoXFlX",  // the session re-opened between exports
    };

    for (const auto* oversampling : { "1x", "2x", "4x" })
        for (const auto* sequence : sequences)
            runSequence<float> (sequence, oversampling, Precision::singleFloat, { { 1024 }, true });
}
} // namespace
