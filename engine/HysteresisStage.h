#pragma once

#include "engine/Biquad.h"
#include "engine/EngineBuildNamespace.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cmath>

// The transformer core's hysteresis: isolates the low band (31.5 Hz up to a limit that follows the
// amount), turns it into a sub-octave (a flip-flop that changes sign on every falling zero crossing of
// the band, times the band's magnitude), gates and low-passes it and adds a share of it to the signal.
// With bloom the result also passes a first-order all-pass whose corner follows the band's envelope.
//
// The state lives here; the per-sample step is processHysteresisSample below (processHysteresisFrame for
// a stereo frame), which each instruction-set build of the oversampled chain compiles for itself. prepare,
// reset, the block calls, one channel's band filter and the bloom corner are out of line, so every build
// shares one baseline body of them.
struct HysteresisStage
{
    // Values the chain fixes once per block, before its samples.
    struct BlockSettings
    {
        float bloom = 0.0f;          // 0 (off) to 1
        int subLowPassOrder = 0;     // "hystSubLPF": 0 off, 1 two poles, 2 four poles
        int numChannels = 1;         // with 2, channel 1 follows channel 0's flip-flop
        bool signalPresent = false;  // the chain input is loud enough for the stage to take effect
        float blendAttack = 0.0f;    // 5 ms follower coefficient at the oversampled rate
        float blendRelease = 0.0f;   // 20 ms
        // Per sample, for the 20 ms fades: the all-pass out of the output, one sub low-pass choice into another.
        float fadeStep = 1.0f;
    };

    void prepare (double newSampleRate, int newChannelCount);
    void reset() noexcept;

    // Redesigns the band's low-pass sections and the sub low-pass when the corner moved by 0.1 Hz or more.
    void setBandLimit (float cornerHz) noexcept;

    // Block set-up while the stage is enabled: the band limit for the block's target amount (0 to 1), and
    // the running state snapped to zero where it has decayed to nothing, so a long silence never leaves the
    // stage computing on denormals (the oversampled chain runs with flush-to-zero off).
    void beginBlock (float targetAmount) noexcept;

    // Every block in which bloom is off: once the all-pass has faded out of the output (or at once when the
    // stage will not run to fade it), it starts from rest and recomputes its coefficient when bloom returns.
    void clearBloom (bool stageRuns = true) noexcept;

    // One channel's all-pass back to rest, its coefficient recomputed at its next sample.
    void clearBloomChannel (int channel) noexcept;

    // Hysteresis of the signal-present flag on the chain's input peak: on above 0.001, off below 0.0001.
    static bool signalPresentAfter (bool wasPresent, float inputPeak) noexcept;

    // The per-block values; the follower coefficients come from the oversampled rate, the sub low-pass
    // choice is rounded and limited to 0..2, and bloom outside 0..1 (or not a number) is limited or off.
    static BlockSettings makeBlockSettings (double oversampledRate, float bloom, float subLowPassChoice, int numChannels,
                                            bool signalPresent) noexcept;

    // The fourth-order band (two high-pass, two low-pass sections) of one channel.
    float processBand (int channel, float x) noexcept;

    // Starts the channel's band sections again after an input near the float limit overflowed them, rather
    // than carry infinities; the band then counts as 0.
    void restartBand (int channel) noexcept;

    // Advances the channel's bloom corner toward the target and returns the all-pass coefficient for it.
    double nextBloomCoefficient (int channel, float targetCornerHz) noexcept;

    // The channel's sub low-pass choice changed: the mix playing now becomes the one that fades out. The
    // first choice after a reset is taken at once.
    void changeSubLowPass (int channel, int order) noexcept;

    static constexpr float baseBandLimitHz = 63.2f;
    static constexpr float gateScale = 999.99994f;  // full effect from a band envelope of 0.001 up
    static constexpr float flipFlopRestEnvelope = 1.0e-5f;  // the gated sub-octave lies below -150 dB here
    static constexpr float bloomRangeHz = 115.0f;
    static constexpr float bloomRestHz = 5.0f;

    double sampleRate = 44100.0;
    double inverseSampleRate = 1.0 / 44100.0;
    int channelCount = 2;
    std::array<float, 2> smoothedSign { 1.0f, 1.0f };
    std::array<float, 2> sign { 1.0f, 1.0f };
    std::array<float, 2> previousBand {};
    std::array<float, 2> envelope {};
    float attackCoefficient = 0.0f;
    float releaseCoefficient = 0.0f;
    float signSmoothingPole = 0.0f;
    StereoBiquad highPassA, highPassB;  // lane = channel
    StereoBiquad lowPassA, lowPassB;
    float bandLimitHz = -1.0f;
    std::array<std::array<float, 2>, 4> subLowPass {};  // [stage][channel]
    float subLowPassCoefficient = 0.0f;
    // The sub low-pass choice playing per channel (-1 after a reset), and while a change fades in, the
    // share still given to the mix played before it, with that mix's weights of the unfiltered, two-pole
    // and four-pole taps.
    std::array<int, 2> subLowPassPlaying { -1, -1 };
    std::array<float, 2> subLowPassFade {};
    std::array<std::array<float, 3>, 2> subLowPassFadingFrom {};
    std::array<juce::SmoothedValue<double>, 2> bloomCornerSmoother;
    std::array<double, 2> bloomLastCornerHz { -1.0, -1.0 };
    std::array<double, 2> bloomCoefficient {};
    std::array<double, 2> bloomInput {}, bloomOutput {};
    // The all-pass's share of the output per channel: 1 while bloom is on, then falling to 0 after it is
    // turned off, so its phase shift glides away instead of leaving the output at once.
    std::array<float, 2> bloomFade {};

private:
    void designLowPass (float cornerHz) noexcept;
};

namespace AmalgoraEngine::AMALGORA_ENGINE_BUILD
{
// The stage after the band filter, for one sample x (finite) of one channel whose band is band.
template <typename SampleType>
inline SampleType processHysteresisAfterBand (HysteresisStage& stage, const HysteresisStage::BlockSettings& block,
                                              int channel, SampleType x, float band, float amount,
                                              float& blend) noexcept
{
    const auto k = (size_t) channel;
    const float xf = (float) x;

    const float magnitude = std::abs (band);
    auto& envelope = stage.envelope[k];
    envelope += (magnitude - envelope) * (magnitude > envelope ? stage.attackCoefficient : stage.releaseCoefficient);

    // The flip-flop rests while the band is silent, so the sub-octave's phase at an onset depends only on
    // the signal since the last quiet moment, never on how residues far below hearing crossed zero.
    if (channel == 1 && block.numChannels == 2)
        stage.sign[1] = stage.sign[0];
    else if (envelope < HysteresisStage::flipFlopRestEnvelope)
        stage.sign[k] = 1.0f;
    else if (band < 0.0f && stage.previousBand[k] >= 0.0f)
        stage.sign[k] = -stage.sign[k];

    stage.previousBand[k] = band;
    stage.smoothedSign[k] += (1.0f - stage.signSmoothingPole) * (stage.sign[k] - stage.smoothedSign[k]);

    const float unfiltered = magnitude * stage.smoothedSign[k];

    // The four poles run whatever the choice, so a choice taken later starts from a state that has followed
    // the signal, and a change of choice cross-fades from the taps playing to the new one.
    const float g = stage.subLowPassCoefficient;
    auto& p = stage.subLowPass;
    p[0][k] += (unfiltered - p[0][k]) * g;
    p[1][k] += (p[0][k] - p[1][k]) * g;
    p[2][k] += (p[1][k] - p[2][k]) * g;
    p[3][k] += (p[2][k] - p[3][k]) * g;

    if (block.subLowPassOrder != stage.subLowPassPlaying[k])
        stage.changeSubLowPass (channel, block.subLowPassOrder);

    float sub = block.subLowPassOrder >= 2 ? p[3][k] : block.subLowPassOrder >= 1 ? p[1][k] : unfiltered;

    if (auto& fade = stage.subLowPassFade[k]; fade > 0.0f)
    {
        const auto& w = stage.subLowPassFadingFrom[k];
        const float earlier = w[0] * unfiltered + w[1] * p[1][k] + w[2] * p[3][k];
        fade = juce::jmax (0.0f, fade - block.fadeStep);
        sub += (earlier - sub) * fade;
    }

    const float gate = juce::jmin (1.0f, envelope * HysteresisStage::gateScale);
    float y = xf + sub * gate * amount * 0.5f;

    // Only an input near the float limit overflows; that sample then passes the stage unchanged.
    if (! std::isfinite (y))
        y = xf;

    if (block.bloom > 0.0f || stage.bloomFade[k] > 0.0f)
    {
        const float targetHz = envelope * block.bloom * HysteresisStage::bloomRangeHz + HysteresisStage::bloomRestHz;
        const double c = stage.nextBloomCoefficient (channel, targetHz);
        const double yd = (double) y;
        const double o = c * yd + stage.bloomInput[k] - c * stage.bloomOutput[k];
        stage.bloomInput[k] = yd;
        stage.bloomOutput[k] = o;
        const auto bloomed = (float) -o;
        const float wet = std::isfinite (bloomed) ? bloomed : xf;

        if (block.bloom > 0.0f)
        {
            auto& fade = stage.bloomFade[k];

            // Back on before it had faded out: its share glides up again from where it is.
            if (fade > 0.0f && fade < 1.0f)
            {
                fade = juce::jmin (1.0f, fade + block.fadeStep);
                y += (wet - y) * fade;
            }
            else
            {
                fade = 1.0f;
                y = wet;
            }
        }
        else
        {
            // Off: the corner glides back to rest while the all-pass's share falls.
            auto& fade = stage.bloomFade[k];
            fade = juce::jmax (0.0f, fade - block.fadeStep);
            y += (wet - y) * fade;

            // Faded out: the all-pass starts from rest when bloom returns, wherever the block began.
            if (! (fade > 0.0f))
                stage.clearBloomChannel (channel);
        }
    }

    const float target = block.signalPresent ? 1.0f : 0.0f;
    blend += (target - blend) * (target > blend ? block.blendAttack : block.blendRelease);

    // The release would otherwise settle on the smallest denormal instead of reaching zero.
    if (blend < 1.0e-8f)
        blend = 0.0f;

    const SampleType output = x + ((SampleType) y - x) * (SampleType) blend;
    return std::isfinite (output) ? output : x;
}

// One sample of one channel through the hysteresis and bloom, and the blend by which the result replaces
// the input. Channels run in order 0 then 1 within a sample frame. `amount` is the smoothed hysteresis
// amount (0 to 1); at 0 the stage stops once its all-pass has faded out of the output, so a stage turned
// down with bloom on keeps running those 20 ms. `blend` is the channel's follower, kept by the caller
// across blocks. The float and the double chain both compute the stage in single precision; the double
// chain blends in double.
// A non-finite input sample counts as silence, so one bad sample cannot poison the stage's filters.
template <typename SampleType>
inline SampleType processHysteresisSample (HysteresisStage& stage, const HysteresisStage::BlockSettings& block,
                                           int channel, SampleType input, float amount, float& blend) noexcept
{
    if (! (amount > 0.0f) && ! (stage.bloomFade[(size_t) channel] > 0.0f))
        return input;

    const SampleType x = std::isfinite (input) ? input : SampleType (0);
    const float band = stage.processBand (channel, (float) x);
    return processHysteresisAfterBand (stage, block, channel, x, band, amount, blend);
}

// A stereo frame: the bits of processHysteresisSample for channel 0 and then channel 1, with both
// channels' band filters stepped in one pass.
template <typename SampleType>
inline void processHysteresisFrame (HysteresisStage& stage, const HysteresisStage::BlockSettings& block,
                                    SampleType& left, SampleType& right, float amount,
                                    std::array<float, 2>& blend) noexcept
{
    if (! (amount > 0.0f) && ! (stage.bloomFade[0] > 0.0f) && ! (stage.bloomFade[1] > 0.0f))
        return;

    const SampleType x0 = std::isfinite (left) ? left : SampleType (0);
    const SampleType x1 = std::isfinite (right) ? right : SampleType (0);
    auto bands = stepStereoBiquad (stage.highPassA, StereoBiquad::Lanes { (double) (float) x0, (double) (float) x1 });
    bands = stepStereoBiquad (stage.highPassB, bands);
    bands = stepStereoBiquad (stage.lowPassA, bands);
    bands = stepStereoBiquad (stage.lowPassB, bands);
    float band[2] { (float) bands[0], (float) bands[1] };

    for (int k = 0; k < 2; ++k)
    {
        if (! std::isfinite (band[k]))
        {
            stage.restartBand (k);
            band[k] = 0.0f;
        }
    }

    left = processHysteresisAfterBand (stage, block, 0, x0, band[0], amount, blend[0]);
    right = processHysteresisAfterBand (stage, block, 1, x1, band[1], amount, blend[1]);
}
} // namespace AmalgoraEngine::AMALGORA_ENGINE_BUILD
