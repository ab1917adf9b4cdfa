// The same input gives the same output however the host splits it into blocks: a DAW that renders one
// project twice, with different buffer sizes, must hear one result.

#include "BundleUnderTest.h"

namespace
{
using AmalgoraHost::BlockPlan;
using AmalgoraHost::ChannelLayout;
using AmalgoraHost::Precision;

constexpr double rate = 48000.0;

constexpr const char* modes[] { "Standard", "Hybrid", "Professional", "Professional+", "Extreme", "Hybrid+", "Hybrid-" };

// Leading silence, a logarithmic sweep from 20 Hz, a 1 kHz burst and an impulse, cut to numSamples; the
// right channel a little quieter than the left.
juce::AudioBuffer<float> programme (double leadingSilenceSeconds, int numSamples)
{
    const int silence = (int) (leadingSilenceSeconds * rate), sweep = (int) rate, burst = (int) (0.15 * rate);
    juce::AudioBuffer<float> buffer (2, numSamples);
    buffer.clear();
    const double k = std::log (1000.0);

    const auto set = [&] (int i, float left, float right)
    {
        if (i < numSamples)
        {
            buffer.setSample (0, i, left);
            buffer.setSample (1, i, right);
        }
    };

    for (int i = 0; i < sweep; ++i)
    {
        const double t = i / rate;
        const auto x = (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * 20.0 * (std::exp (t * k) - 1.0) / k));
        set (silence + i, x, 0.9f * x);
    }

    for (int i = 0; i < burst; ++i)
    {
        const auto x = (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / rate));
        set (silence + sweep + i, x, x);
    }

    set (silence + sweep + burst + 100, 0.8f, 0.8f);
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

// Every mode's output at each plan agrees with the output at blocks of 512 within -90 dBFS, sample by
// sample from the first sample on, the start after preparation included.
void expectOneResult (const juce::AudioBuffer<float>& input, std::initializer_list<BlockPlan> plans)
{
    for (const auto* mode : modes)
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
            int where = 0;

            for (int ch = 0; ch < 2; ++ch)
            {
                for (int i = 0; i < input.getNumSamples(); ++i)
                {
                    const float difference = std::abs (output.getSample (ch, i) - reference.getSample (ch, i));

                    if (! (difference <= largest))
                    {
                        largest = difference;
                        where = i;
                    }
                }
            }

            EXPECT_LT (juce::Decibels::gainToDecibels (largest, -200.0f), -90.0f) << "largest at sample " << where;
        }
    }
}

TEST (BlockSizeIndependence, TheStartAfterPreparationIsTheSameWhateverTheBlockPlan)
{
    // The sweep from the first sample: the dry start and its crossfade must not follow the blocks.
    expectOneResult (programme (0.0, (int) (0.15 * rate)), { { 7 }, { 333 }, { 1024 }, { 97, 1024 } });
}

TEST (BlockSizeIndependence, EveryModeGivesOneResultWhateverTheBlockPlan)
{
    // A quarter second of silence first: what the models, gates and limits decide during it must not
    // follow the blocks either.
    expectOneResult (programme (0.25, (int) (1.5 * rate)), { { 1024 }, { 100 }, { 7 }, { 97, 1024 }, { 1023, 1024 } });
}
} // namespace
