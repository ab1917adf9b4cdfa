#include "engine/DryGainRamp.h"

#include <algorithm>
#include <cmath>

// One base-rate output of the down-sampling filters, fed 2^order values of next() at the oversampled rate
// (the up-sampling side runs on silence and is overwritten).
template <typename Next>
double DryGainRamp::downSample (HalfBandOversampler<double>& down, int order, Next&& next) noexcept
{
    double silence = 0.0, result = 0.0;
    const double* input = &silence;
    double* output = &result;
    auto up = down.processSamplesUp (juce::dsp::AudioBlock<const double> (&input, 1, 1));
    auto* values = up.getChannelPointer (0);

    for (int j = 0; j < (1 << order); ++j)
        values[j] = next();

    juce::dsp::AudioBlock<double> out (&output, 1, 1);
    down.processSamplesDown (out);
    return result;
}

void DryGainRamp::prepare()
{
    for (int k = 0; k < 2; ++k)
    {
        auto down = std::make_unique<HalfBandOversampler<double>> (1, k + 1);
        down->initProcessing (1);
        downSamplers[(size_t) k] = std::move (down);
    }

    // The filters' gain at DC, so that a settled ramp comes out at its value: feed them 1 until their
    // memories hold nothing else.
    for (int k = 0; k < 2; ++k)
    {
        auto& down = *downSamplers[(size_t) k];
        double value = 1.0;

        for (int i = 4 * down.getDownsamplingLatency() + 8; --i >= 0;)
            value = downSample (down, k + 1, [] { return 1.0; });

        dcGains[(size_t) k] = value;
        down.reset();
    }
}

void DryGainRamp::configure (int steps, int newOrder) noexcept
{
    steps = juce::jmax (0, steps);
    newOrder = juce::jlimit (0, 2, newOrder);

    if (steps == rampSteps && newOrder == order)
        return;

    rampSteps = steps;
    order = newOrder;
    ramp.reset (steps);
    splitLag();
    restAt (ramp.getTargetValue());
}

void DryGainRamp::setCurrentAndTargetValue (float gain) noexcept
{
    ramp.setCurrentAndTargetValue (gain);
    restAt (gain);
}

void DryGainRamp::restAt (float gain) noexcept
{
    history.fill (gain);
    frameHistory.fill ((double) gain);
    resting = true;
}

void DryGainRamp::setTargetValue (float gain) noexcept
{
    if (gain == ramp.getTargetValue())
        return;

    // Leaving rest, the filters start as if they had always heard the value they rested at.
    if (resting)
    {
        const double v = (double) ramp.getCurrentValue();
        lowPassState[1] = lowPass[2] * v - lowPass[4] * v;
        lowPassState[0] = lowPass[1] * v - lowPass[3] * v + lowPassState[1];
        frameHistory.fill (v);

        if (order > 0 && downSamplers[(size_t) order - 1] != nullptr)
        {
            auto& down = *downSamplers[(size_t) order - 1];
            down.reset();

            for (int i = down.getDownsamplingLatency() + 2; --i >= 0;)
                nextBaseRateValue();
        }

        resting = false;
    }

    ramp.setTargetValue (gain);
    settledSamples = 0;
}

void DryGainRamp::setLag (double samples) noexcept
{
    lag = juce::jlimit (0.0, (double) (historySize - 3), std::isfinite (samples) ? samples : 0.0);
    splitLag();
}

// A lag between base-rate samples would have to be read between them, which bends the ramp's corners by a
// step of their own; a whole number of the ramp's steps before the down-sampling is the wet signal's delay.
void DryGainRamp::splitLag() noexcept
{
    const int factor = 1 << order;
    const int frames = (int) std::lround (lag * (double) factor);
    wholeLag = frames / factor;

    if (frameLag != frames % factor)
    {
        frameLag = frames % factor;
        frameHead = 0;
    }
}

// The ramp's next step, frameLag steps late.
double DryGainRamp::nextFrame() noexcept
{
    const double value = (double) ramp.getNextValue();

    if (frameLag == 0)
        return value;

    const double late = frameHistory[(size_t) frameHead];
    frameHistory[(size_t) frameHead] = value;
    frameHead = (frameHead + 1) % frameLag;
    return late;
}

void DryGainRamp::setLowPass (const std::array<double, 5>& design) noexcept
{
    lowPass = design;
    lowPassOn = true;
}

// The ramp's next steps, one base-rate sample's worth, brought to the base rate as the wet signal is.
double DryGainRamp::nextBaseRateValue() noexcept
{
    if (order == 0 || downSamplers[(size_t) order - 1] == nullptr)
        return nextFrame();

    const double value = downSample (*downSamplers[(size_t) order - 1], order, [this] { return nextFrame(); });
    return value / dcGains[(size_t) order - 1];
}

float DryGainRamp::getNextValue() noexcept
{
    const float target = ramp.getTargetValue();

    if (resting)
        return target;

    newest = (newest + 1) % historySize;
    history[(size_t) newest] = (float) nextBaseRateValue();

    const auto at = [this] (int age) { return (double) history[(size_t) ((newest - age + historySize) % historySize)]; };
    const double later = at (wholeLag), earlier = at (wholeLag + 1);
    const double newer = wholeLag > 0 ? at (wholeLag - 1) : later, oldest = at (wholeLag + 2);
    double g = later;

    if (lowPassOn)
    {
        const double y = lowPass[0] * g + lowPassState[0];
        lowPassState[0] = lowPass[1] * g - lowPass[3] * y + lowPassState[1];
        lowPassState[1] = lowPass[2] * g - lowPass[4] * y;
        g = y;
    }

    const auto tolerance = 1.0e-7 * std::abs ((double) target) + 1.0e-12;
    const auto atTarget = [&] (double v) { return std::abs (v - (double) target) <= tolerance; };
    const bool settled = ! ramp.isSmoothing() && atTarget (newer) && atTarget (later) && atTarget (earlier) && atTarget (oldest)
                      && atTarget (g) && std::all_of (frameHistory.begin(), frameHistory.begin() + frameLag, atTarget);
    settledSamples = settled ? settledSamples + 1 : 0;

    if (settledSamples >= settledSamplesWanted)
        restAt (target);

    return (float) g;
}

void DryGainRamp::skip (int numSamples) noexcept
{
    for (int i = 0; i < numSamples && ! resting; ++i)
        getNextValue();
}
