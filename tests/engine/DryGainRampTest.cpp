#include <gtest/gtest.h>

#include "engine/BaseRateFilters.h"
#include "engine/DryGainRamp.h"
#include "engine/HalfBandOversampler.h"

#include <algorithm>
#include <vector>

namespace
{
constexpr int rampSteps = 240;

// The gains of a move from 1 to a quarter and back, half-way through, sample by sample.
std::vector<float> play (DryGainRamp& ramp, int length)
{
    std::vector<float> gains;

    for (int i = 0; i < length; ++i)
    {
        if (i == 10)
            ramp.setTargetValue (0.25f);

        if (i == 10 + rampSteps / 2)
            ramp.setTargetValue (1.0f);

        gains.push_back (ramp.getNextValue());
    }

    return gains;
}
} // namespace

// At the base rate with a whole lag and nothing after the gain, the dry gain is the wet ramp itself, that
// many samples late: a move turning back half-way, and the target exactly before and after.
TEST (DryGainRamp, AWholeLagAtTheBaseRateIsTheRampThatLate)
{
    constexpr int lag = 7;
    DryGainRamp ramp;
    ramp.configure (rampSteps, 0);
    ramp.setCurrentAndTargetValue (1.0f);
    ramp.setLag (lag);

    juce::SmoothedValue<float> wet (1.0f);
    wet.reset (rampSteps);
    std::vector<float> expected (lag, 1.0f);

    for (int i = 0; i < 600; ++i)
    {
        if (i == 10)
            wet.setTargetValue (0.25f);

        if (i == 10 + rampSteps / 2)
            wet.setTargetValue (1.0f);

        expected.push_back (wet.getNextValue());
    }

    const auto gains = play (ramp, 600);

    for (int i = 0; i < 600; ++i)
        ASSERT_EQ (gains[(size_t) i], expected[(size_t) i]) << i;

    EXPECT_TRUE (ramp.isResting());
}

// Whatever the order, lag and low-pass, a move ends on the target's bits and the ramp comes to rest, so the
// dry signal at rest takes the gain it took before any move; on the way no gain leaves the move's range.
TEST (DryGainRamp, EveryPathEndsOnTheTargetAndRests)
{
    struct Case
    {
        int order;
        double lag;
        bool lowPass;
    };

    const auto lowPass = lowPassDesign (48000.0, 18975.78, 1.2);
    const std::array<double, 5> section { lowPass[0] / lowPass[3], lowPass[1] / lowPass[3], lowPass[2] / lowPass[3],
                                          lowPass[4] / lowPass[3], lowPass[5] / lowPass[3] };

    for (const auto& c : { Case { 0, 0.0, true }, Case { 1, 48.5, false }, Case { 1, 3.0, true },
                           Case { 2, 25.75, true } })
    {
        SCOPED_TRACE ("order " + juce::String (c.order) + ", lag " + juce::String (c.lag));
        DryGainRamp ramp;
        ramp.prepare();
        ramp.configure (rampSteps << c.order, c.order);
        ramp.setCurrentAndTargetValue (1.0f);
        ramp.setLag (c.lag);

        if (c.lowPass)
            ramp.setLowPass (section);

        const auto gains = play (ramp, 2000);

        for (int i = 0; i < 10; ++i)
            ASSERT_EQ (gains[(size_t) i], 1.0f);

        for (auto g : gains)
            ASSERT_TRUE (g > 0.24f && g < 1.01f) << g;

        EXPECT_TRUE (ramp.isResting());
        EXPECT_EQ (gains.back(), 1.0f);
        EXPECT_EQ (ramp.getNextValue(), 1.0f);
    }
}

// The wet gain moves at the oversampled rate, and the stages after it delay it by a number of that rate's
// steps which need not make whole samples. The dry gain must meet it at the output there: the move of a
// signal of ones, delayed by those steps and down-sampled, is what the output hears of the wet gain.
TEST (DryGainRamp, ALagBetweenSamplesMeetsTheWetRampAfterTheDownSampling)
{
    struct Case
    {
        int order, steps;  // the lag: 3 samples and that many steps of the oversampled rate
    };

    constexpr int length = 1200, moveAt = 400, wholeLag = 3;

    for (const auto& c : { Case { 1, 1 }, Case { 2, 1 }, Case { 2, 2 }, Case { 2, 3 } })
    {
        SCOPED_TRACE ("order " + juce::String (c.order) + ", steps " + juce::String (c.steps));
        const int factor = 1 << c.order;

        juce::SmoothedValue<float> wetGain (1.0f);
        wetGain.reset (rampSteps << c.order);
        std::vector<double> frames ((size_t) (length * factor), 1.0);

        for (int i = 0; i < length; ++i)
        {
            if (i == moveAt)
                wetGain.setTargetValue (0.25f);

            if (i == moveAt + rampSteps / 2)
                wetGain.setTargetValue (1.0f);

            for (int j = 0; j < factor; ++j)
                if (const auto at = (size_t) (i * factor + j + c.steps); at < frames.size())
                    frames[at] = (double) wetGain.getNextValue();
        }

        HalfBandOversampler<double> down (1, c.order);
        down.initProcessing (length);
        juce::AudioBuffer<double> wet (1, length);
        wet.clear();
        const double* input = wet.getReadPointer (0);
        auto up = down.processSamplesUp (juce::dsp::AudioBlock<const double> (&input, 1, (size_t) length));
        std::copy (frames.begin(), frames.end(), up.getChannelPointer (0));
        double* output = wet.getWritePointer (0);
        juce::dsp::AudioBlock<double> out (&output, 1, (size_t) length);
        down.processSamplesDown (out);
        const double settled = wet.getSample (0, moveAt - 1);

        DryGainRamp ramp;
        ramp.prepare();
        ramp.configure (rampSteps << c.order, c.order);
        ramp.setCurrentAndTargetValue (1.0f);
        ramp.setLag (wholeLag + (double) c.steps / factor);

        for (int i = 0; i < length; ++i)
        {
            if (i == moveAt)
                ramp.setTargetValue (0.25f);

            if (i == moveAt + rampSteps / 2)
                ramp.setTargetValue (1.0f);

            const double expected = i < moveAt + wholeLag ? 1.0 : wet.getSample (0, i - wholeLag) / settled;
            ASSERT_NEAR (ramp.getNextValue(), expected, 1.0e-6) << i;
        }
    }
}
