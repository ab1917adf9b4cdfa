// Latency as a host sees it: the reported value at every oversampling order and rate, and an impulse
// through a linear configuration arriving exactly that many samples late, on the processed and the
// bypassed path.

#include "BundleUnderTest.h"

namespace
{
using AmalgoraHost::ChannelLayout;
using AmalgoraHost::Precision;

template <typename Sample>
int peakIndex (const juce::AudioBuffer<Sample>& buffer, int channel)
{
    int best = 0;
    const auto* x = buffer.getReadPointer (channel);

    for (int i = 1; i < buffer.getNumSamples(); ++i)
        if (std::abs (x[i]) > std::abs (x[best]))
            best = i;

    return best;
}

class ReportedLatency : public ::testing::TestWithParam<double>
{
};

TEST_P (ReportedLatency, ImpulsePeaksAtTheReportedLatencyOnEveryPath)
{
    const double rate = GetParam();
    auto host = BundleUnderTest::load();
    ASSERT_NE (host, nullptr);

    for (const auto* assignment : { "lpfBypass=@1", "hpfBypass=@1" })
        ASSERT_TRUE (host->applyAssignment (assignment).wasOk()) << assignment;

    for (auto [order, expectedLatency] : { std::pair { "1x", 0 }, { "2x", 97 }, { "4x", 97 } })
    {
        for (bool bypassed : { false, true })
        {
            SCOPED_TRACE (juce::String (order) + (bypassed ? " bypassed" : " processed"));
            ASSERT_TRUE (host->setParameterText ("oversample", order).wasOk());
            ASSERT_TRUE (host->setParameter ("bypass", bypassed ? 1.0f : 0.0f).wasOk());
            ASSERT_TRUE (host->prepare (BundleUnderTest::setup (rate, 256, Precision::doubleFloat,
                                                                ChannelLayout::stereoToStereo)).wasOk());
            EXPECT_EQ (host->getLatencySamples(), expectedLatency);

            // The first blocks after preparation belong to the switch muting; the impulse comes later.
            const int impulseAt = 256 * 8 + 10;
            juce::AudioBuffer<double> input (2, impulseAt + 1024);
            input.clear();
            input.setSample (0, impulseAt, 0.5);
            input.setSample (1, impulseAt, -0.5);
            const auto output = host->process (input);

            EXPECT_EQ (peakIndex (output, 0) - impulseAt, expectedLatency);
            EXPECT_EQ (peakIndex (output, 1) - impulseAt, expectedLatency);
            EXPECT_NEAR (output.getSample (0, impulseAt + expectedLatency), 0.5, 0.02);
            host->release();
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, ReportedLatency, ::testing::Values (44100.0, 48000.0, 96000.0));
} // namespace
