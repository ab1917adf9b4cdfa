/*
 * Holds the out-of-line half of the stage: filter design, state clearing, per-block upkeep, and
 * the band filter, bloom corner and sub low-pass change called per sample. prepare must come first
 * and ends in reset; beginBlock then has to run before the block's samples, because the sub
 * low-pass coefficient is computed only on its path through setBandLimit. Within a sample the band
 * is filtered first, and its envelope then drives the bloom corner. A value of -1 in the
 * remembered corners and choices means none yet and forces the next use to start afresh.
 */
#include "engine/HysteresisStage.h"

namespace
{
constexpr double sqrtTwo = 1.4142135623730951;
constexpr double pi = juce::MathConstants<double>::pi;

// Below this a state value has decayed to nothing audible; snapping it keeps the stage off denormals.
constexpr float floatStateFloor = 1.0e-15f;
constexpr double doubleStateFloor = 1.0e-15;

// Second-order Butterworth sections in JUCE's form. Double precision: the corners sit so far below the
// oversampled rates (31.5 Hz at up to 1.5 MHz) that single-precision coefficients put the poles outside
// the unit circle.
std::array<double, 6> highPassDesign (double fs)
{
    const double k = std::tan (pi * 31.5 / fs);
    const double h = 1.0 / (1.0 + sqrtTwo * k + k * k);
    // Order is b0, b1, b2, a0, a1, a2 with a0 already 1. The numerator sums to zero, so DC is
    // removed entirely.
    return { h, -2.0 * h, h, 1.0, 2.0 * h * (k * k - 1.0), h * (1.0 - sqrtTwo * k + k * k) };
}

std::array<double, 6> lowPassDesign (double cornerHz, double fs)
{
    const double m = 1.0 / std::tan (pi * cornerHz / fs);
    const double c = 1.0 / (1.0 + sqrtTwo * m + m * m);
    // Numerator and denominator both sum to 4c at DC, so the gain there is exactly 1.
    return { c, 2.0 * c, c, 1.0, 2.0 * c * (1.0 - m * m), c * (1.0 - sqrtTwo * m + m * m) };
}

template <typename Value>
void snap (Value& value, Value floor) noexcept
{
    // NaN and infinities fail this test and stay, hence beginBlock's separate finite check on the
    // poles.
    if (std::abs (value) < floor)
        value = 0;
}
} // namespace

void HysteresisStage::prepare (double newSampleRate, int newChannelCount)
{
    // Written as a negated comparison so that NaN is refused too; a refused rate leaves the
    // earlier set-up untouched.
    if (! (newSampleRate > 0.0) || ! std::isfinite (newSampleRate))
        return;

    channelCount = newChannelCount;
    inverseSampleRate = 1.0 / newSampleRate;
    sampleRate = newSampleRate;
    const auto fs = (float) sampleRate;

    // Time constants are the reciprocals of the rates: 0.2 ms attack, 2 ms release and 0.5 ms for
    // the sign.
    attackCoefficient = 1.0f - std::exp (-5000.0f / fs);
    releaseCoefficient = 1.0f - std::exp (-499.99997f / fs);
    signSmoothingPole = std::exp (-1999.9999f / fs);

    const auto highPass = highPassDesign (sampleRate);
    const auto lowPass = lowPassDesign (baseBandLimitHz, sampleRate);

    highPassA.setDesign (highPass);
    highPassB.setDesign (highPass);
    lowPassA.setDesign (lowPass);
    lowPassB.setDesign (lowPass);

    // No corner can lie within 0.1 Hz of -1, as setBandLimit clamps to 1 Hz or more, so its next
    // call redesigns for the new rate.
    bandLimitHz = -1.0f;

    for (size_t ch = 0; ch < 2; ++ch)
    {
        bloomCornerSmoother[ch].reset (sampleRate, 0.02);
        bloomCornerSmoother[ch].setCurrentAndTargetValue (bloomRestHz);
        bloomLastCornerHz[ch] = -1.0;
    }

    reset();
}

void HysteresisStage::reset() noexcept
{
    for (size_t ch = 0; ch < 2; ++ch)
    {
        smoothedSign[ch] = 1.0f;
        // Must not be zero: the flip-flop only negates this value.
        sign[ch] = 1.0f;
        previousBand[ch] = 0.0f;
        envelope[ch] = 0.0f;

        for (auto& stage : subLowPass)
            stage[ch] = 0.0f;

        highPassA.reset ((int) ch);
        highPassB.reset ((int) ch);
        lowPassA.reset ((int) ch);
        lowPassB.reset ((int) ch);

        bloomInput[ch] = 0.0;
        bloomOutput[ch] = 0.0;
        bloomLastCornerHz[ch] = -1.0;
        bloomFade[ch] = 0.0f;
        subLowPassPlaying[ch] = -1;
        subLowPassFade[ch] = 0.0f;
    }
}

void HysteresisStage::designLowPass (float cornerHz) noexcept
{
    const auto design = lowPassDesign (cornerHz, sampleRate);
    lowPassA.setDesign (design);
    lowPassB.setDesign (design);
}

void HysteresisStage::setBandLimit (float cornerHz) noexcept
{
    if (! std::isfinite (cornerHz))
        return;

    // Past these the bilinear design breaks down; the amount's range (63.2 to 126.4 Hz) never gets near.
    const float corner = juce::jlimit (1.0f, 0.45f * (float) sampleRate, cornerHz);

    // Measured from the last designed corner, not the last requested one, so slow drift still adds
    // up: from 63.20, 63.26 is skipped but 63.31 redesigns.
    if (std::abs (corner - bandLimitHz) < 0.1f)
        return;

    bandLimitHz = corner;
    designLowPass (corner);
    subLowPassCoefficient = 1.0f - std::exp (-6.2831855f * corner / (float) sampleRate);
}

void HysteresisStage::beginBlock (float targetAmount) noexcept
{
    setBandLimit ((targetAmount + 1.0f) * baseBandLimitHz);

    highPassA.snapToZero();
    highPassB.snapToZero();
    lowPassA.snapToZero();
    lowPassB.snapToZero();

    for (size_t ch = 0; ch < 2; ++ch)
    {
        snap (envelope[ch], floatStateFloor);

        // The poles run under every choice, so one overflowed by an input near the float limit would
        // otherwise stay poisoned for good.
        for (auto& stage : subLowPass)
            if (! std::isfinite (stage[ch]))
                stage[ch] = 0.0f;
            else
                snap (stage[ch], floatStateFloor);

        snap (bloomInput[ch], doubleStateFloor);
        snap (bloomOutput[ch], doubleStateFloor);
    }
}

void HysteresisStage::clearBloom (bool stageRuns) noexcept
{
    if (! stageRuns)
        bloomFade = {};

    // One channel still fading holds back both here; the per-sample step clears each channel as
    // its own fade ends.
    if (bloomFade[0] > 0.0f || bloomFade[1] > 0.0f)
        return;

    clearBloomChannel (0);
    clearBloomChannel (1);
}

void HysteresisStage::clearBloomChannel (int channel) noexcept
{
    const auto k = (size_t) channel;
    bloomInput[k] = 0.0;
    bloomOutput[k] = 0.0;
    bloomLastCornerHz[k] = -1.0;
}

bool HysteresisStage::signalPresentAfter (bool wasPresent, float inputPeak) noexcept
{
    if (inputPeak > 0.001f)
        return true;

    if (inputPeak < 0.0001f)
        return false;

    // Between the thresholds the flag holds: a peak of 0.0005 stays on after loud input and off
    // after silence. A NaN peak also lands here.
    return wasPresent;
}

HysteresisStage::BlockSettings HysteresisStage::makeBlockSettings (double oversampledRate, float bloom,
                                                                   float subLowPassChoice, int numChannels,
                                                                   bool signalPresent) noexcept
{
    BlockSettings settings;
    settings.bloom = bloom > 0.0f ? juce::jmin (bloom, 1.0f) : 0.0f;
    // Adding 0.5 before truncation rounds: 1.4 gives 1 and 1.6 gives 2.
    settings.subLowPassOrder = std::isfinite (subLowPassChoice) ? juce::jlimit (0, 2, (int) (subLowPassChoice + 0.5f)) : 0;
    settings.numChannels = numChannels;
    settings.signalPresent = signalPresent;

    const auto fs = (float) oversampledRate;

    if (fs > 0.0f && std::isfinite (fs))
    {
        settings.blendAttack = 1.0f - std::exp (-1.0f / (fs * 0.005f));
        settings.blendRelease = 1.0f - std::exp (-1.0f / (fs * 0.02f));
        // At 192 kHz this is about 1/3840. The lower limit of one sample keeps the step from
        // exceeding 1 at very low rates.
        settings.fadeStep = 1.0f / juce::jmax (1.0f, std::floor (fs * 0.02f));
    }

    return settings;
}

float HysteresisStage::processBand (int channel, float x) noexcept
{
    // Runs from the innermost call outwards: both high-pass sections, then both low-pass. The
    // stereo frame steps them in the same order, which its bit equality relies on.
    const auto band = (float) lowPassB.processSample (channel, lowPassA.processSample (channel,
        highPassB.processSample (channel, highPassA.processSample (channel, (double) x))));

    // Tested after narrowing, so a double too large for float also restarts the sections.
    if (std::isfinite (band))
        return band;

    restartBand (channel);
    return 0.0f;
}

void HysteresisStage::restartBand (int channel) noexcept
{
    highPassA.reset (channel);
    highPassB.reset (channel);
    lowPassA.reset (channel);
    lowPassB.reset (channel);
}

double HysteresisStage::nextBloomCoefficient (int channel, float targetCornerHz) noexcept
{
    const auto k = (size_t) channel;
    auto& smoother = bloomCornerSmoother[k];

    // Past half the rate the all-pass would leave its stable range; only absurd envelopes get near it, and
    // a limited target also keeps the smoother finite.
    const double highest = 0.45 * sampleRate;
    smoother.setTargetValue (std::isfinite (targetCornerHz) ? juce::jmin ((double) targetCornerHz, highest) : highest);
    // Advances the 20 ms ramp by one step, so call this once per channel and sample.
    const double corner = smoother.getNextValue();

    // The tangent is recomputed only after a move of more than 0.01 Hz from the corner last used.
    if (std::abs (corner - bloomLastCornerHz[k]) > 0.01)
    {
        bloomLastCornerHz[k] = corner;
        const double t = std::tan (corner * juce::MathConstants<double>::pi * inverseSampleRate);
        // Stays between -1 and 1 for positive t: near -1 at low corners, 0 at a quarter of the
        // rate, about 0.73 at the 0.45 limit.
        bloomCoefficient[k] = (t - 1.0) / (t + 1.0);
    }

    return bloomCoefficient[k];
}

void HysteresisStage::changeSubLowPass (int channel, int order) noexcept
{
    const auto k = (size_t) channel;
    auto& playing = subLowPassPlaying[k];
    auto& fade = subLowPassFade[k];
    auto& weights = subLowPassFadingFrom[k];

    if (playing < 0)
    {
        // With no fade the old weights are never read, so they can stay as they are.
        fade = 0.0f;
    }
    else
    {
        // What plays now: the earlier mix at its remaining share, the rest from the choice that was playing.
        for (auto& w : weights)
            w *= fade;

        // The weights keep summing to 1, so a change in mid-fade does not jump. With weights {1,
        // 0, 0}, fade 0.25 and choice 1 playing, they become {0.25, 0.75, 0}.
        weights[(size_t) juce::jlimit (0, 2, playing)] += 1.0f - fade;
        fade = 1.0f;
    }

    playing = order;
}
