// The same input gives the same output however the host splits it into blocks: a DAW that renders one
// project twice, with different buffer sizes, must hear one result.

#include "BundleUnderTest.h"

namespace
{
using AmalgoraHost::BlockPlan;
using AmalgoraHost::ChannelLayout;
using AmalgoraHost::Precision;

constexpr double rate = 48000.0;

// A quarter second of silence, a logarithmic sweep from 20 Hz, a 1 kHz burst and an impulse; the right
// channel a little quieter than the left.
juce::AudioBuffer<float> programme()
{
    const int silence = (int) (0.25 * rate), sweep = (int) rate, burst = (int) (0.15 * rate), tail = (int) (0.1 * rate);
    juce::AudioBuffer<float> buffer (2, silence + sweep + burst + tail);
    buffer.clear();
    const double k = std::log (1000.0);

    for (int i = 0; i < sweep; ++i)
    {
        const double t = i / rate;
        const auto x = (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * 20.0 * (std::exp (t * k) - 1.0) / k));
        buffer.setSample (0, silence + i, x);
        buffer.setSample (1, silence + i, 0.9f * x);
    }

    for (int i = 0; i < burst; ++i)
        for (int ch = 0; ch < 2; ++ch)
            buffer.setSample (ch, silence + sweep + i,
                              (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / rate)));

    buffer.setSample (0, silence + sweep + burst + 100, 0.8f);
    buffer.setSample (1, silence + sweep + burst + 100, 0.8f);
    return buffer;
}

juce::AudioBuffer<float> render (const char* mode, const BlockPlan& plan, const juce::AudioBuffer<float>& input)
{
    auto host = BundleUnderTest::load();

    if (host == nullptr)
        return {};

    EXPECT_TRUE (host->setParameterText ("modelMode", mode).wasOk());
    const int largest = *std::max_element (plan.begin(), plan.end());
    EXPECT_TRUE (host->prepare (BundleUnderTest::setup (rate, largest, Precision::singleFloat,
                                                        ChannelLayout::stereoToStereo)).wasOk());
    return host->process (input, plan);
}

TEST (BlockSizeIndependence, EveryModeGivesOneResultWhateverTheBlockPlan)
{
    const auto input = programme();

    // The start-up blocks (the crossfade from the dry signal after preparation) end well inside the
    // leading silence; the comparison starts after them.
    const int from = (int) (0.2 * rate);
    const BlockPlan plans[] { { 1024 }, { 100 }, { 97, 1024 }, { 1023, 1024 } };

    for (const auto* mode : { "Standard", "Hybrid", "Professional", "Professional+", "Extreme", "Hybrid+", "Hybrid-" })
    {
        SCOPED_TRACE (mode);
        const auto reference = render (mode, { 512 }, input);
        ASSERT_EQ (reference.getNumSamples(), input.getNumSamples());

        for (const auto& plan : plans)
        {
            SCOPED_TRACE ("first blocks " + juce::String (plan.front()));
            const auto output = render (mode, plan, input);
            ASSERT_EQ (output.getNumSamples(), input.getNumSamples());
            float largest = 0.0f;

            for (int ch = 0; ch < 2; ++ch)
                for (int i = from; i < input.getNumSamples(); ++i)
                    largest = juce::jmax (largest, std::abs (output.getSample (ch, i) - reference.getSample (ch, i)));

            EXPECT_LT (juce::Decibels::gainToDecibels (largest, -200.0f), -55.0f);
        }
    }
}
} // namespace
