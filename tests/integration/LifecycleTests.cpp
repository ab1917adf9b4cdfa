// Hosts create, prepare, release and destroy instances in every order; none of it may crash or hang.

#include "BundleUnderTest.h"

namespace
{
using AmalgoraHost::ChannelLayout;
using AmalgoraHost::PluginHost;
using AmalgoraHost::Precision;

// Processes a short signal and checks that it still comes through. At 1x with every stage and filter off
// the plug-in passes its input through bit for bit, once the switch muting of these changes is over.
void expectPassesAudio (PluginHost& host)
{
    for (const auto* assignment : { "oversample=1x", "lpfBypass=@1", "hpfBypass=@1", "clipBypass=@1", "tubeBypass=@1",
                                        "transBypass=@1" })
        ASSERT_TRUE (host.applyAssignment (assignment).wasOk()) << assignment;

    const auto& setup = host.getSetup();
    const auto inputs = AmalgoraHost::numInputChannels (setup.layout);
    const auto numSamples = 3 * setup.maxBlockSize + 5;

    auto check = [&] (auto input)
    {
        auto settle = input;
        settle.setSize (inputs, 8 * setup.maxBlockSize);
        settle.clear();
        host.process (settle);

        const auto output = host.process (input);
        ASSERT_EQ (output.getNumSamples(), numSamples);
        EXPECT_EQ (BundleUnderTest::firstDifference (output.getReadPointer (0), input.getReadPointer (0), numSamples), -1);
    };

    if (setup.precision == Precision::doubleFloat)
        check (BundleUnderTest::testSignal<double> (inputs, numSamples));
    else
        check (BundleUnderTest::testSignal<float> (inputs, numSamples));
}

TEST (Lifecycle, RepeatedPreparationsWithChangingSettings)
{
    struct Case
    {
        double sampleRate;
        int blockSize;
        Precision precision;
        ChannelLayout layout;
    };

    const Case cases[] {
        { 44100.0, 512, Precision::singleFloat, ChannelLayout::stereoToStereo },
        { 48000.0, 1, Precision::doubleFloat, ChannelLayout::monoToMono },
        { 96000.0, 2048, Precision::singleFloat, ChannelLayout::monoToStereo },
        { 192000.0, 64, Precision::doubleFloat, ChannelLayout::stereoToStereo },
        { 22050.0, 333, Precision::singleFloat, ChannelLayout::monoToMono },
        { 48000.0, 8192, Precision::doubleFloat, ChannelLayout::monoToStereo },
        { 44100.0, 512, Precision::singleFloat, ChannelLayout::stereoToStereo },
    };

    auto host = BundleUnderTest::load();
    ASSERT_NE (host, nullptr);

    for (int round = 0; round < 3; ++round)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.sampleRate) + " Hz, block " + juce::String (c.blockSize) + ", "
                          + AmalgoraHost::toString (c.layout));
            ASSERT_TRUE (host->prepare (BundleUnderTest::setup (c.sampleRate, c.blockSize, c.precision, c.layout)).wasOk());
            expectPassesAudio (*host);
            host->release();
        }
    }
}

TEST (Lifecycle, PreparedTwiceWithoutRelease)
{
    auto host = BundleUnderTest::load();
    ASSERT_NE (host, nullptr);
    ASSERT_TRUE (host->prepare (BundleUnderTest::setup (48000.0, 256, Precision::singleFloat, ChannelLayout::stereoToStereo)).wasOk());

    // A host may activate again with new settings without deactivating first.
    host->getInstance()->prepareToPlay (96000.0, 128);
    host->getInstance()->prepareToPlay (96000.0, 256);
    expectPassesAudio (*host);
}

TEST (Lifecycle, DestroyedWhilePrepared)
{
    for (auto precision : { Precision::singleFloat, Precision::doubleFloat })
    {
        auto host = BundleUnderTest::load();
        ASSERT_NE (host, nullptr);
        ASSERT_TRUE (host->prepare (BundleUnderTest::setup (48000.0, 512, precision, ChannelLayout::monoToStereo)).wasOk());
        expectPassesAudio (*host);
        host.reset();
    }
}

TEST (Lifecycle, EightInstancesWorkSideBySide)
{
    const ChannelLayout layouts[] { ChannelLayout::monoToMono, ChannelLayout::monoToStereo, ChannelLayout::stereoToStereo };
    std::vector<std::unique_ptr<PluginHost>> hosts;

    for (int i = 0; i < 8; ++i)
    {
        hosts.push_back (BundleUnderTest::load());
        ASSERT_NE (hosts.back(), nullptr);
    }

    for (size_t i = 0; i < hosts.size(); ++i)
    {
        const auto precision = i % 2 == 0 ? Precision::singleFloat : Precision::doubleFloat;
        const auto setup = BundleUnderTest::setup (i < 4 ? 48000.0 : 44100.0, 64 * (int) (i + 1), precision, layouts[i % 3]);
        ASSERT_TRUE (hosts[i]->prepare (setup).wasOk());
    }

    // Interleaved processing: one instance's blocks must not disturb another's.
    for (int round = 0; round < 2; ++round)
        for (auto& host : hosts)
            expectPassesAudio (*host);

    // Destroy from the middle outwards, the others still running.
    for (size_t i : { 3u, 4u, 0u, 7u })
        hosts[i].reset();

    for (auto& host : hosts)
        if (host != nullptr)
            expectPassesAudio (*host);

    hosts.clear();
}

TEST (Lifecycle, InstancesDestroyedBeforeTheMessageLoopRan)
{
    // Each instance posts work to the message thread when it is created; destroying it before that
    // work runs must leave the work harmless, also when the module is unloaded in between.
    for (int i = 0; i < 6; ++i)
    {
        auto host = BundleUnderTest::load();
        ASSERT_NE (host, nullptr);

        if (i % 2 == 1)
        {
            ASSERT_TRUE (host->prepare (BundleUnderTest::setup (48000.0, 512, Precision::singleFloat, ChannelLayout::stereoToStereo)).wasOk());
        }
    }

    std::vector<std::unique_ptr<PluginHost>> burst;

    for (int i = 0; i < 4; ++i)
        burst.push_back (BundleUnderTest::load());

    burst.clear();
    PluginHost::pumpMessages (300);

    auto survivor = BundleUnderTest::load();
    ASSERT_NE (survivor, nullptr);
    ASSERT_TRUE (survivor->prepare (BundleUnderTest::setup (48000.0, 128, Precision::doubleFloat, ChannelLayout::stereoToStereo)).wasOk());
    expectPassesAudio (*survivor);
}
// A host prepares the instance again before an offline bounce, after a change of rate or on a restart of
// its audio engine. What the instance played before must not reach the new start: the same settings and
// input give the output of a fresh instance, bit for bit, so two bounces of one mix null.
TEST (Lifecycle, APreparationAfterPlaybackStartsAsAFreshInstanceDoes)
{
    struct Case
    {
        const char* what;
        std::vector<const char*> settings;
        std::vector<double> earlierRates;  // of the playback before, each prepared and released in turn
    };

    const Case cases[] {
        { "defaults, played before at the same rate", {}, { 48000.0 } },
        { "Hybrid at 4x, hysteresis and drive up, played before at 8 and 384 kHz",
          { "modelMode=Hybrid", "oversample=4x", "hysteresis=8", "tubeDrive=80" }, { 8000.0, 384000.0 } },
    };

    const auto stereo = [] (double rate) { return BundleUnderTest::setup (rate, 512, Precision::singleFloat, ChannelLayout::stereoToStereo); };
    const auto input = BundleUnderTest::testSignal<float> (2, 48000);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto fresh = BundleUnderTest::load();
        auto played = BundleUnderTest::load();
        ASSERT_NE (fresh, nullptr);
        ASSERT_NE (played, nullptr);

        for (auto* host : { fresh.get(), played.get() })
            for (const auto* assignment : c.settings)
                ASSERT_TRUE (host->applyAssignment (assignment).wasOk()) << assignment;

        for (const double rate : c.earlierRates)
        {
            ASSERT_TRUE (played->prepare (stereo (rate)).wasOk());
            played->process (BundleUnderTest::testSignal<float> (2, (int) (rate / 4), 3));
            played->release();
        }

        ASSERT_TRUE (fresh->prepare (stereo (48000.0)).wasOk());
        ASSERT_TRUE (played->prepare (stereo (48000.0)).wasOk());
        const auto expected = fresh->process (input);
        const auto output = played->process (input);

        for (int channel = 0; channel < 2; ++channel)
            EXPECT_EQ (BundleUnderTest::firstDifference (output.getReadPointer (channel), expected.getReadPointer (channel),
                                                         input.getNumSamples()),
                       -1)
                << "channel " << channel;
    }
}
} // namespace
