// Latency as a host sees it: the reported value at every oversampling order and rate, and an impulse
// through a linear configuration arriving exactly that many samples late, on the processed and the
// bypassed path; with the tube stage in, the amplitude LFO's one sample counts too.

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

    for (const auto* assignment : { "lpfBypass=@1", "hpfBypass=@1", "modelMode=Standard" })
        ASSERT_TRUE (host->applyAssignment (assignment).wasOk()) << assignment;

    struct StageCase
    {
        const char* name;
        float tubeBypass, dryWet;  // normalised
        int lfoDelay;
    };

    // The tube bends the impulse's level; with it in, only the peak's place is checked. At 100 % wet the
    // modulation runs; at 50 % it rests and the plain signal keeps its one sample.
    const StageCase stageCases[] { { "tube bypassed", 1.0f, 1.0f, 0 },
                                   { "tube in, modulating", 0.0f, 1.0f, 1 },
                                   { "tube in, half dry", 0.0f, 0.5f, 1 } };

    for (const auto& stage : stageCases)
    {
        for (auto [order, oversamplingLatency] : { std::pair { "1x", 0 }, { "2x", 97 }, { "4x", 97 } })
        {
            const int expectedLatency = oversamplingLatency + stage.lfoDelay;

            for (bool bypassed : { false, true })
            {
                SCOPED_TRACE (juce::String (stage.name) + ", " + order + (bypassed ? " bypassed" : " processed"));
                ASSERT_TRUE (host->setParameter ("tubeBypass", stage.tubeBypass).wasOk());
                ASSERT_TRUE (host->setParameter ("dryWet", stage.dryWet).wasOk());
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

                if (stage.lfoDelay == 0 || bypassed)
                {
                    EXPECT_NEAR (output.getSample (0, impulseAt + expectedLatency), 0.5, 0.02);
                }

                host->release();
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, ReportedLatency, ::testing::Values (44100.0, 48000.0, 96000.0));
} // namespace
