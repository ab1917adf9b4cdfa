// Exports as a DAW runs them: each re-prepares the plug-in with the offline flag set, renders, and releases
// it, with "Main Bypass" switched between and around those steps. No export may come out silent.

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

// Steps: O prepare offline, L prepare for live playback, X render and check, R release, B bypass on, b off.
template <typename Sample>
void runSequence (const juce::String& steps, const char* oversampling, Precision precision)
{
    SCOPED_TRACE (steps + " at " + oversampling);
    auto host = BundleUnderTest::load();
    ASSERT_NE (host, nullptr);
    ASSERT_TRUE (host->setParameterText ("oversample", oversampling).wasOk());

    // A 220 Hz sine at -6 dBFS, 1 s long.
    const auto input = BundleUnderTest::sine<Sample> (2, (int) rate, 220.0, 0.5, rate);
    bool bypassed = false;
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
                ASSERT_TRUE (host->prepare (setup).wasOk());
                break;
            }
            case 'X':
            {
                SCOPED_TRACE ("render " + juce::String (++exportNumber) + (bypassed ? ", bypassed" : ""));
                const auto output = host->process (input);

                for (int ch = 0; ch < 2; ++ch)
                    EXPECT_GT (rmsOfSecondHalf (output, ch), 0.1) << "channel " << ch;

                if (bypassed)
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
} // namespace
