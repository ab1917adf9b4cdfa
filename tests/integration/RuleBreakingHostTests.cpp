// Hosts that break the VST3 rules: blocks beyond the prepared maximum, parameter values that are not
// numbers, every parameter reset in one call, automation that switches a measurement off again, input far
// above full scale from the first block on.

#include "BundleUnderTest.h"

#include <cmath>

namespace
{
using AmalgoraHost::ChannelLayout;
using AmalgoraHost::PluginHost;
using AmalgoraHost::Precision;

constexpr double rate = 48000.0;
constexpr int maxBlock = 512;

AmalgoraHost::ProcessSetup stereoSetup (Precision precision = Precision::singleFloat)
{
    return BundleUnderTest::setup (rate, maxBlock, precision, ChannelLayout::stereoToStereo);
}

juce::AudioBuffer<float> sine (double frequency, double peak, int numSamples)
{
    return BundleUnderTest::sine<float> (2, numSamples, frequency, peak, rate);
}

double rmsDb (const juce::AudioBuffer<float>& buffer)
{
    double sum = 0.0;

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            sum += (double) buffer.getSample (channel, i) * buffer.getSample (channel, i);

    return 10.0 * std::log10 (sum / (buffer.getNumChannels() * buffer.getNumSamples()) + 1.0e-30);
}

bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (channel, i)))
                return false;

    return true;
}

template <typename Sample>
void expectOversizeBlocksProcessedLikeFullOnes (Precision precision)
{
    const auto input = BundleUnderTest::testSignal<Sample> (2, 40 * maxBlock);

    auto reference = BundleUnderTest::load();
    ASSERT_NE (reference, nullptr);
    ASSERT_TRUE (reference->prepare (stereoSetup (precision)).wasOk());
    const auto expected = reference->process (input);

    // The sizes are whole multiples of the prepared maximum, so the pieces meet the engine exactly where
    // the reference's blocks did.
    auto host = BundleUnderTest::load();
    ASSERT_NE (host, nullptr);
    auto setup = stereoSetup (precision);
    setup.exceedMaxBlockSize = true;
    ASSERT_TRUE (host->prepare (setup).wasOk());
    const auto output = host->process (input, { 8 * maxBlock, 3 * maxBlock, maxBlock, 16 * maxBlock });

    for (int channel = 0; channel < 2; ++channel)
        EXPECT_EQ (BundleUnderTest::firstDifference (output.getReadPointer (channel), expected.getReadPointer (channel),
                                                     input.getNumSamples()),
                   -1)
            << "channel " << channel;
}

TEST (RuleBreakingHost, BlocksBeyondThePreparedMaximumAreProcessedInFull)
{
    expectOversizeBlocksProcessedLikeFullOnes<float> (Precision::singleFloat);
    expectOversizeBlocksProcessedLikeFullOnes<double> (Precision::doubleFloat);
}

TEST (RuleBreakingHost, NoParameterValueSticksTheEngine)
{
    auto host = BundleUnderTest::load();
    ASSERT_NE (host, nullptr);
    ASSERT_TRUE (host->prepare (stereoSetup()).wasOk());

    const auto settle = sine (1000.0, 0.125, 24000);
    const auto measured = sine (1000.0, 0.125, 12000);
    host->process (settle);
    const double expectedDb = rmsDb (host->process (measured));
    ASSERT_GT (expectedDb, -40.0);

    auto& parameters = host->getInstance()->getParameters();
    ASSERT_EQ (parameters.size(), 54);

    for (auto* parameter : parameters)
    {
        for (const float hostile : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity() })
        {
            SCOPED_TRACE (parameter->getName (64) + " = " + juce::String (hostile));

            // Both ways a value reaches the plug-in: its controller on the message thread, then the
            // parameter changes of the next process call.
            parameter->setValueNotifyingHost (hostile);
            PluginHost::pumpMessages (5);
            EXPECT_TRUE (allFinite (host->process (sine (1000.0, 0.125, 4800))));

            parameter->setValueNotifyingHost (parameter->getDefaultValue());
            PluginHost::pumpMessages (5);
            host->process (settle);
            const auto after = host->process (measured);
            ASSERT_TRUE (allFinite (after));
            EXPECT_NEAR (rmsDb (after), expectedDb, 1.5);
        }
    }
}

// Defaults of every parameter, set as one batch: the host's controller hears them in one go, and the
// next process call carries them all.
void resetEveryParameter (PluginHost& host)
{
    for (auto* parameter : host.getInstance()->getParameters())
        parameter->setValueNotifyingHost (parameter->getDefaultValue());
}

TEST (RuleBreakingHost, AResetOfEveryParameterIsNotRefusedByTheLinkCoupling)
{
    for (const bool processing : { false, true })
    {
        SCOPED_TRACE (processing ? "while processing" : "while stopped");
        auto host = BundleUnderTest::load();
        ASSERT_NE (host, nullptr);

        if (processing)
        {
            ASSERT_TRUE (host->prepare (stereoSetup()).wasOk());
        }

        for (const auto* id : { "lpfLink", "transLink", "bypassLinked" })
            ASSERT_TRUE (host->setParameter (id, 1.0f).wasOk());

        PluginHost::pumpMessagesUntil ([&] { return host->findParameter ("lpfBypass")->getValue() == 1.0f
                                                    && host->findParameter ("transBypass")->getValue() == 1.0f; },
                                       2000);
        ASSERT_EQ (host->findParameter ("lpfBypass")->getValue(), 1.0f);
        ASSERT_EQ (host->findParameter ("transBypass")->getValue(), 1.0f);

        // The host passes edits that came from the plug-in's own thread on to the controller from a timer;
        // let that happen first, or it would replay the old values after the reset.
        BundleUnderTest::letEditsSettle();

        resetEveryParameter (*host);

        if (processing)
            host->process (sine (1000.0, 0.125, maxBlock));

        BundleUnderTest::letEditsSettle();

        const auto state = host->getComponentState();
        const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        ASSERT_NE (xml, nullptr);

        for (const auto* id : { "lpfBypass", "transBypass", "lpfLink", "transLink", "bypassLinked" })
        {
            EXPECT_EQ (host->findParameter (id)->getValue(), 0.0f) << id;
            EXPECT_EQ (xml->getChildByAttribute ("id", id)->getDoubleAttribute ("value"), 0.0) << id;
        }
    }
}

TEST (RuleBreakingHost, AMeasurementSwitchedOffWritesNothing)
{
    struct Case
    {
        const char* what;
        const char* measurementSwitch;
    };

    const Case cases[] {
        { "compensate gain", "compensateGain" },
        { "loudness match", "loudnessMatch" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto host = BundleUnderTest::load();
        ASSERT_NE (host, nullptr);
        ASSERT_TRUE (host->prepare (stereoSetup()).wasOk());

        // Half a second on, then off: the measurement's three seconds are then run out in full.
        ASSERT_TRUE (host->setParameter (c.measurementSwitch, 1.0f).wasOk());
        host->process (sine (1000.0, 0.5, 24000));
        ASSERT_TRUE (host->setParameter (c.measurementSwitch, 0.0f).wasOk());

        for (int second = 0; second < 4; ++second)
        {
            host->process (sine (1000.0, 0.5, 48000));
            PluginHost::pumpMessages (20);
        }

        BundleUnderTest::letEditsSettle();

        for (const auto* id : { "inputTrim", "outputTrim" })
            EXPECT_EQ (host->findParameter (id)->getCurrentValueAsText(), "0.0") << id;

        for (const auto* id : { "compensateGain", "loudnessMatch" })
            EXPECT_EQ (host->findParameter (id)->getValue(), 0.0f) << id;
    }
}

TEST (RuleBreakingHost, TheSafetyClampHoldsFromTheFirstBlockAfterPreparation)
{
    // +24 dBFS: the start-up blocks play the dry signal, which must not pass such a level unclamped.
    const auto input = sine (1000.0, juce::Decibels::decibelsToGain (24.0), 8 * maxBlock);

    for (const auto* mode : { "Standard", "Hybrid", "Professional", "Professional+", "Extreme", "Hybrid+", "Hybrid-" })
    {
        SCOPED_TRACE (mode);
        auto host = BundleUnderTest::load();
        ASSERT_NE (host, nullptr);
        ASSERT_TRUE (host->setParameterText ("modelMode", mode).wasOk());
        ASSERT_TRUE (host->prepare (stereoSetup()).wasOk());

        const auto output = host->process (input);

        for (int block = 0; block < 8; ++block)
            EXPECT_LE (output.getMagnitude (block * maxBlock, maxBlock), 1.0f) << "block " << block;
    }
}
} // namespace
