#pragma once

#include "engine/AnalogClipper.h"
#include "engine/EngineBuildNamespace.h"

#include <algorithm>
#include <cmath>

// The clipper's per-sample work. It is included by the engine sources that each instruction-set build
// compiles, and lives in that build's namespace, so no build's code is merged into another's.
namespace AmalgoraEngine::AMALGORA_ENGINE_BUILD
{
// ln(cosh(x)), without overflowing cosh for large arguments.
inline double logCosh (double x) noexcept
{
    const double magnitude = std::abs (x);
    return magnitude > 20.0 ? magnitude - 0.6931471805599453 : std::log (std::cosh (x));
}

// The static curve: linear up to the knee, then a tanh knee into the limit (1 above, negativeLimit below).
inline double clipperSoftClip (double x, double knee, double negativeKnee, double negativeLimit) noexcept
{
    if (x >= 0.0)
    {
        if (x <= knee)
            return x;

        const double width = 1.0 - knee;
        return width < 1.0e-10 ? 1.0 : knee + width * std::tanh ((x - knee) / width);
    }

    const double magnitude = -x;

    if (magnitude <= negativeKnee)
        return x;

    const double width = negativeLimit - negativeKnee;
    return width < 1.0e-10 ? -negativeLimit
                           : -(negativeKnee + width * std::tanh ((magnitude - negativeKnee) / width));
}

// Antiderivative of clipperSoftClip, 0 at 0 and continuous through both knees.
inline double clipperAntiderivative (double x, double knee, double negativeKnee, double negativeLimit) noexcept
{
    if (x >= 0.0)
    {
        if (x <= knee)
            return x * x * 0.5;

        const double width = 1.0 - knee;
        const double offset = knee * knee * 0.5;

        if (width < 1.0e-10)
            return x + offset - knee;

        return width * width * logCosh ((x - knee) / width) + knee * x - offset;
    }

    const double magnitude = -x;

    if (magnitude <= negativeKnee)
        return x * x * 0.5;

    const double width = negativeLimit - negativeKnee;
    const double offset = negativeKnee * negativeKnee * 0.5;

    if (width < 1.0e-10)
        return magnitude * negativeLimit + offset - negativeKnee * negativeLimit;

    return width * width * logCosh ((magnitude - negativeKnee) / width) + magnitude * negativeKnee - offset;
}

// Whether any of the clipper's ramps still moves; while none does, every step gives the same values.
inline bool clipperRampsMove (const AnalogClipper::Smoothers& smoothers) noexcept
{
    return std::any_of (smoothers.begin(), smoothers.end(), [] (const auto& ramp) { return ramp.isSmoothing(); });
}

// One step of the clipper's six ramps, shared by both channels of a sample frame.
inline ClipperValues nextClipperValues (AnalogClipper::Smoothers& smoothers) noexcept
{
    ClipperValues v;
    v.gain = smoothers[AnalogClipper::gainSmoother].getNextValue();
    v.ceiling = smoothers[AnalogClipper::ceilingSmoother].getNextValue();
    v.drive = v.gain / v.ceiling;
    v.negativeScale = smoothers[AnalogClipper::negativeScaleSmoother].getNextValue();
    v.negativeLimit = smoothers[AnalogClipper::negativeLimitSmoother].getNextValue();
    v.knee = smoothers[AnalogClipper::kneeSmoother].getNextValue();
    v.negativeKnee = smoothers[AnalogClipper::negativeKneeSmoother].getNextValue();
    return v;
}

// The clipper's curve value for one sample of one channel, before the correction FIR. At 1x the static
// curve applies directly; oversampled, first-order antiderivative anti-aliasing over the sample and the
// previous one. previousInput is the channel's memory of the placement in use; gainReduction[channel] is
// raised to the fraction of the driven magnitude that the static curve removes. Forced inline into the
// frame loops, which call it per channel-sample (out of line it saved and restored registers each time).
template <typename SampleType>
[[gnu::always_inline]] inline double clipperCurveValue (SampleType sample, const ClipperValues& v, double& previousInput,
                                                        int order, AnalogClipper::GainReduction& gainReduction,
                                                        int channel) noexcept
{
    double u = (double) sample * v.drive;

    // A NaN sample is taken as silence and an infinite one as a far overload, so neither reaches the
    // anti-aliasing memory, where it would poison every later sample.
    if (std::isnan (u))
        u = 0.0;

    u = juce::jlimit (-AnalogClipper::maximumDrivenInput, AnalogClipper::maximumDrivenInput, u);

    const double curveOfInput = clipperSoftClip (u, v.knee, v.negativeKnee, v.negativeLimit);
    double y = curveOfInput;

    if (order > 0)
    {
        const double p = previousInput;
        const double difference = u - p;

        // Successive inputs this close would make the quotient meaningless; the curve at their midpoint
        // is its limit.
        if (std::abs (difference) > 0.00001)
            y = (clipperAntiderivative (u, v.knee, v.negativeKnee, v.negativeLimit)
                 - clipperAntiderivative (p, v.knee, v.negativeKnee, v.negativeLimit))
                / difference;
        else
            y = clipperSoftClip ((p + u) * 0.5, v.knee, v.negativeKnee, v.negativeLimit);
    }

    const float magnitude = (float) std::abs (u);
    const float curveMagnitude = (float) std::abs (curveOfInput);

    // Where the curve takes nothing off (its linear part) the reduction is 0, which raises no maximum:
    // no division then.
    if (magnitude > 0.000001f && curveMagnitude < magnitude)
    {
        const float reduction = (magnitude - curveMagnitude) / magnitude;
        auto& maximum = gainReduction[channel == 0 ? 0 : 1];

        if (reduction > maximum)
            maximum = reduction;
    }

    previousInput = u;
    return y;
}

// Taps of the correction FIR that run: tapCount (the first tapCount / 2 given) limited to what the history
// holds, even; fewer than 2 means no correction.
inline int clipperCorrectionLength (int tapCount) noexcept
{
    return juce::jlimit (0, (int) std::tuple_size_v<AnalogClipper::CorrectionHistory> + 1, tapCount) & ~1;
}

// The FIR's ripple may overshoot the curve's limits; the limits hold exactly.
inline double limitCorrected (double out, double negativeLimit) noexcept
{
    return out > 1.0 ? 1.0 : std::max (-negativeLimit, out);
}

// The curve value scaled to the output.
template <typename SampleType>
SampleType clipperOutput (double y, double ceiling, double negativeScale) noexcept
{
    return (SampleType) (y * (y >= 0.0 ? ceiling : negativeScale));
}

// Clips one sample of one channel. Oversampled, the curve value goes through the correction FIR (n taps
// from clipperCorrectionLength), whose delay plus the half sample of the averaging is n / 2 samples, the
// length of the bypass delay; history holds the channel's n - 1 previous curve values, newest first.
template <typename SampleType>
SampleType processAnalogClipper (SampleType sample, const ClipperValues& v, double& previousInput,
                                 AnalogClipper::CorrectionHistory& history, const double* taps, int tapCount,
                                 int order, AnalogClipper::GainReduction& gainReduction, int channel) noexcept
{
    double y = clipperCurveValue (sample, v, previousInput, order, gainReduction, channel);
    const int n = clipperCorrectionLength (tapCount);

    if (order > 0 && n >= 2)
    {
        double out = (y + history[(size_t) (n - 2)]) * taps[0];

        for (int k = 1; k < n / 2; ++k)
            out += (history[(size_t) (k - 1)] + history[(size_t) (n - 2 - k)]) * taps[k];

        std::copy_backward (history.begin(), history.begin() + (n - 2), history.begin() + (n - 1));
        history[0] = y;
        y = limitCorrected (out, v.negativeLimit);
    }

    return clipperOutput<SampleType> (y, v.ceiling, v.negativeScale);
}

// The correction FIR over a run of curve values at once, each output the bits of processAnalogClipper's
// (the same products summed in the same order), while the outputs are independent of each other and run
// side by side in the vector lanes. values holds the n - 1 values before the run, oldest first, then the
// count values of the run; sums receives the count corrected values, not yet limited.
inline void correctClipperRun (const double* values, int count, const double* taps, int n, double* sums) noexcept
{
    const double* current = values + (n - 1);

    for (int j = 0; j < count; ++j)
        sums[j] = (current[j] + values[j]) * taps[0];

    for (int k = 1; k < n / 2; ++k)
    {
        const double tap = taps[k];
        const double* newer = current - k;
        const double* older = values + k;

        for (int j = 0; j < count; ++j)
            sums[j] += (newer[j] + older[j]) * tap;
    }
}

// The history as a run's leading values (oldest first), and back: the last n - 1 values of a run of count.
inline void historyToRun (const AnalogClipper::CorrectionHistory& history, int n, double* values) noexcept
{
    for (int i = 0; i < n - 1; ++i)
        values[n - 2 - i] = history[(size_t) i];
}

inline void runToHistory (const double* values, int count, int n, AnalogClipper::CorrectionHistory& history) noexcept
{
    for (int i = 0; i < n - 1; ++i)
        history[(size_t) i] = values[count + n - 2 - i];
}
} // namespace AmalgoraEngine::AMALGORA_ENGINE_BUILD
