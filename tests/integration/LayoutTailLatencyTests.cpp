/*
 * Checks which channel layouts the plug-in accepts, and what tail and latency it reports before a
 * preparation, during one and after release. Each test loads an instance of its own, so no setting
 * passes from one test to the next. Within a test the instance is reused: layouts are first
 * probed, then prepared one after another, and the tail is read again after each release.
 */
#include "BundleUnderTest.h"

namespace
{
using AmalgoraHost::ChannelLayout;
using AmalgoraHost::Precision;

TEST (BusLayouts, AcceptsMonoAndStereoButNeverFoldsStereoToMono)
{
    using Set = juce::AudioChannelSet;

    struct Case
    {
        const char* name;
        Set input, output;
        bool accepted;
    };

    // Both sides must be mono or stereo, and the output may not have fewer channels than the
    // input. That is why stereo to mono is refused although both sets appear in accepted rows.
    const Case cases[] {
        { "mono to mono", Set::mono(), Set::mono(), true },
        { "mono to stereo", Set::mono(), Set::stereo(), true },
        { "stereo to stereo", Set::stereo(), Set::stereo(), true },
        { "stereo to mono", Set::stereo(), Set::mono(), false },
        { "5.1 to 5.1", Set::create5point1(), Set::create5point1(), false },
        { "stereo to 5.1", Set::stereo(), Set::create5point1(), false },
        { "disabled input", Set::disabled(), Set::stereo(), false },
        { "disabled output", Set::stereo(), Set::disabled(), false },
    };

    auto host = BundleUnderTest::load();
    ASSERT_NE (host, nullptr);

    for (const auto& c : cases)
        EXPECT_EQ (host->isLayoutAccepted (c.input, c.output), c.accepted) << c.name;

    // A refused probe leaves the plug-in usable in the layout the host applies next.
    for (auto layout : { ChannelLayout::monoToMono, ChannelLayout::monoToStereo, ChannelLayout::stereoToStereo })
    {
        const auto result = host->prepare (BundleUnderTest::setup (48000.0, 256, Precision::singleFloat, layout));
        EXPECT_TRUE (result.wasOk()) << AmalgoraHost::toString (layout) << ": " << result.getErrorMessage();
        // Catches a preparation that reports success but keeps the layout of the pass before: mono
        // to stereo must show 1 input and 2 outputs.
        EXPECT_EQ (host->getInstance()->getTotalNumInputChannels(), AmalgoraHost::numInputChannels (layout));
        EXPECT_EQ (host->getInstance()->getTotalNumOutputChannels(), AmalgoraHost::numOutputChannels (layout));
        host->release();
    }
}

// The tolerance is half a sample: 10 ms at 44.1 kHz is 441 samples, so a count that is off by one
// fails.
TEST (TailAndLatency, NeverPreparedInstanceReportsTenMilliseconds)
{
    auto host = BundleUnderTest::load();
    ASSERT_NE (host, nullptr);

    // VST3 counts the tail in samples at the rate of the processing set-up, 44.1 kHz until the first one.
    EXPECT_NEAR (host->getTailSeconds(), 0.01, 0.5 / AmalgoraHost::PluginHost::unpreparedVst3SampleRate);
    EXPECT_EQ (host->getLatencySamples(), 0);
}

TEST (TailAndLatency, WithoutOversamplingTheTailIsFiveMillisecondsAndNoLatency)
{
    auto host = BundleUnderTest::load();
    ASSERT_NE (host, nullptr);
    ASSERT_TRUE (host->setParameterText ("oversample", "1x").wasOk());

    for (auto precision : { Precision::singleFloat, Precision::doubleFloat })
    {
        SCOPED_TRACE (precision == Precision::singleFloat ? "float" : "double");
        ASSERT_TRUE (host->prepare (BundleUnderTest::setup (48000.0, 512, precision, ChannelLayout::stereoToStereo)).wasOk());

        // 5 ms at 48 kHz is 0.005 * 48000 = 240 samples; the block size of 512 plays no part.
        EXPECT_EQ (host->getTailSamples(), 240u);
        EXPECT_DOUBLE_EQ (host->getTailSeconds(), 0.005);
        EXPECT_EQ (host->getLatencySamples(), 0);

        // Release keeps 5 ms: the oversampling filters are gone, the base tail stays.
        host->release();
        EXPECT_DOUBLE_EQ (host->getTailSeconds(), 0.005);
        EXPECT_EQ (host->getLatencySamples(), 0);
    }
}
} // namespace
