#pragma once

#include "engine/HysteresisStage.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

// The hysteresis stage over a run of stereo frames at rest, where the per-frame form's choices (the sub
// low-pass fade, bloom and its fade) cannot change: the output pass takes it whenever they hold.

namespace AmalgoraEngine::AMALGORA_ENGINE_BUILD
{
// True when no choice inside the stage after the band can change over a run of stereo frames: both channels
// play the block's sub low-pass choice with no fade, and bloom is off with its all-pass faded out. Only the
// stage's own steps change these, and none of them runs while they hold.
inline bool stereoHysteresisRunIsQuiet (const HysteresisStage& stage, const HysteresisStage::BlockSettings& block) noexcept
{
    if (block.bloom > 0.0f)
        return false;

    for (size_t k = 0; k < 2; ++k)
        if (stage.subLowPassPlaying[k] != block.subLowPassOrder || stage.subLowPassFade[k] > 0.0f
            || stage.bloomFade[k] > 0.0f)
            return false;

    return true;
}

// A run of stereo frames through the stage while stereoHysteresisRunIsQuiet holds, in place: frame i takes
// the amount amounts[i] and the signal-present flag present[i]. The state stays in registers over the run,
// given back to the stage after it, and both channels step side by side in vector lanes; each lane takes
// the operations of processHysteresisFrame for its channel in their order, so the bits are its bits.
template <typename SampleType>
void processQuietStereoHysteresisRun (HysteresisStage& stage, const HysteresisStage::BlockSettings& block,
                                      SampleType* left, SampleType* right, int frames, const float* amounts,
                                      const bool* present, std::array<float, 2>& blend) noexcept
{
    using Lanes = StereoBiquad::Lanes;

    // A band section's coefficients and state for the run, stepped as stepStereoBiquad steps it.
    struct Section
    {
        explicit Section (const StereoBiquad& b) noexcept
            : b0 { b.raw[0], b.raw[0] }, b1 { b.raw[1], b.raw[1] }, b2 { b.raw[2], b.raw[2] },
              a1 { b.raw[3], b.raw[3] }, a2 { b.raw[4], b.raw[4] }
        {
            std::memcpy (&s0, b.state[0].data(), sizeof (Lanes));
            std::memcpy (&s1, b.state[1].data(), sizeof (Lanes));
        }

        Lanes step (Lanes x) noexcept
        {
            const Lanes y = (b0 * x) + s0;
            s0 = (b1 * x) - (a1 * y) + s1;
            s1 = (b2 * x) - (a2 * y);
            return y;
        }

        void restart (int lane) noexcept
        {
            s0[lane] = 0.0;
            s1[lane] = 0.0;
        }

        void giveBack (StereoBiquad& b) const noexcept
        {
            std::memcpy (b.state[0].data(), &s0, sizeof (Lanes));
            std::memcpy (b.state[1].data(), &s1, sizeof (Lanes));
        }

        Lanes b0, b1, b2, a1, a2, s0, s1;
    };

    // Channel k in lane k; lanes 2 and 3 idle at zero.
    using Floats = float __attribute__ ((vector_size (16)));
    using Masks = int __attribute__ ((vector_size (16)));
    const auto all = [] (float v) noexcept { return Floats { v, v, v, v }; };
    const auto magnitudeOf = [] (Floats v) noexcept { return (Floats) ((Masks) v & 0x7fffffff); };
    const auto finite = [&] (Floats v) noexcept { return magnitudeOf (v) <= std::numeric_limits<float>::max(); };

    Section sections[4] { Section (stage.highPassA), Section (stage.highPassB), Section (stage.lowPassA),
                          Section (stage.lowPassB) };

    Floats envelope { stage.envelope[0], stage.envelope[1] };
    Floats sign { stage.sign[0], stage.sign[1] };
    Floats previousBand { stage.previousBand[0], stage.previousBand[1] };
    Floats smoothedSign { stage.smoothedSign[0], stage.smoothedSign[1] };
    Floats blends { blend[0], blend[1] };
    Floats pole[4];

    for (size_t s = 0; s < 4; ++s)
        pole[s] = Floats { stage.subLowPass[s][0], stage.subLowPass[s][1] };

    const Floats attack = all (stage.attackCoefficient);
    const Floats release = all (stage.releaseCoefficient);
    const Floats signStep = all (1.0f - stage.signSmoothingPole);
    const Floats g = all (stage.subLowPassCoefficient);
    const Floats blendAttack = all (block.blendAttack);
    const Floats blendRelease = all (block.blendRelease);
    const Floats one = all (1.0f);
    const Floats zero {};
    const int order = block.subLowPassOrder;
    const bool rightFollowsLeft = block.numChannels == 2;

    for (int i = 0; i < frames; ++i)
    {
        const float amount = amounts[i];

        if (! (amount > 0.0f))
            continue;

        const SampleType x0 = std::isfinite (left[i]) ? left[i] : SampleType (0);
        const SampleType x1 = std::isfinite (right[i]) ? right[i] : SampleType (0);
        Lanes bands { (double) (float) x0, (double) (float) x1 };

        for (auto& section : sections)
            bands = section.step (bands);

        Floats band { (float) bands[0], (float) bands[1] };

        for (int k = 0; k < 2; ++k)
        {
            if (! std::isfinite (band[k]))
            {
                for (auto& section : sections)
                    section.restart (k);

                band[k] = 0.0f;
            }
        }

        const Floats xf { (float) x0, (float) x1 };
        const Floats magnitude = magnitudeOf (band);
        envelope += (magnitude - envelope) * (magnitude > envelope ? attack : release);

        // The flip-flop rests while the band is silent; the right channel follows the left's.
        const auto crossing = (band < 0.0f) & (previousBand >= 0.0f);
        sign = envelope < HysteresisStage::flipFlopRestEnvelope ? one : crossing ? -sign : sign;

        if (rightFollowsLeft)
            sign = __builtin_shufflevector (sign, sign, 0, 0, 2, 3);

        previousBand = band;
        smoothedSign += signStep * (sign - smoothedSign);

        const Floats unfiltered = magnitude * smoothedSign;
        pole[0] += (unfiltered - pole[0]) * g;
        pole[1] += (pole[0] - pole[1]) * g;
        pole[2] += (pole[1] - pole[2]) * g;
        pole[3] += (pole[2] - pole[3]) * g;

        const Floats sub = order >= 2 ? pole[3] : order >= 1 ? pole[1] : unfiltered;
        const Floats scaledEnvelope = envelope * HysteresisStage::gateScale;
        const Floats gate = scaledEnvelope < one ? scaledEnvelope : one;
        Floats y = xf + sub * gate * amount * 0.5f;
        y = finite (y) ? y : xf;

        const Floats target = present[i] ? one : zero;
        blends += (target - blends) * (target > blends ? blendAttack : blendRelease);
        blends = blends < 1.0e-8f ? zero : blends;

        if constexpr (std::is_same_v<SampleType, float>)
        {
            const Floats x { x0, x1 };
            Floats output = x + (y - x) * blends;
            output = finite (output) ? output : x;
            left[i] = output[0];
            right[i] = output[1];
        }
        else
        {
            const Lanes x { x0, x1 };
            const Lanes wet { (double) y[0], (double) y[1] };
            const Lanes output = x + (wet - x) * Lanes { (double) blends[0], (double) blends[1] };
            left[i] = std::isfinite (output[0]) ? output[0] : x0;
            right[i] = std::isfinite (output[1]) ? output[1] : x1;
        }
    }

    sections[0].giveBack (stage.highPassA);
    sections[1].giveBack (stage.highPassB);
    sections[2].giveBack (stage.lowPassA);
    sections[3].giveBack (stage.lowPassB);

    for (size_t k = 0; k < 2; ++k)
    {
        stage.envelope[k] = envelope[k];
        stage.sign[k] = sign[k];
        stage.previousBand[k] = previousBand[k];
        stage.smoothedSign[k] = smoothedSign[k];
        blend[k] = blends[k];

        for (size_t s = 0; s < 4; ++s)
            stage.subLowPass[s][k] = pole[s][k];
    }
}
} // namespace AmalgoraEngine::AMALGORA_ENGINE_BUILD
