/*
 * Tests the clipper sample by sample, calling its kernel functions directly instead of running the
 * audio processor. Control settings go through computeTargets to become a set of clipper values,
 * and a small channel object hands those values, the previous input and the correction history to
 * the kernel for each sample. That state carries over between calls, so samples must go through in
 * order, and signals that are compared get a channel each. The checks cover the control mapping
 * and its ramps, the curve, the output limits, aliasing, metering and bad input. The last suite
 * rebuilds the output in runs of frames and demands identical bits.
 */
#include <gtest/gtest.h>

#include "engine/AnalogClipper.h"
#include "engine/AnalogClipperKernel.h"
#include "engine/LatencyAlignment.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
namespace Kernel = AmalgoraEngine::AMALGORA_ENGINE_BUILD;

// Host rate in Hz. Tests that scale it by 1 << order run the clipper at 48, 96 and 192 kHz for
// orders 0, 1 and 2; their signals are generated at that rate, so no resampling is involved.
constexpr double baseRate = 48000.0;

// The correction filter the engine installs for an order (the latency does not change the taps).
CorrectionFilter correctionFor (int order)
{
    CorrectionFilter correction;

    if (order > 0)
    {
        const auto record = alignmentForLatency (order, 49.0, 0);
        correction.tapCount = record.tapCount;
        correction.taps = record.taps;
        // Integer division, so an odd count rounds down; the pure-delay test expects this same
        // half of the taps between input and output.
        correction.delayLength = record.tapCount / 2;
    }

    return correction;
}

// One channel of the clipper with fixed values, as one placement of the chain runs it.
struct ClipperChannel
{
    ClipperChannel (int orderToUse, const ClipperValues& valuesToUse)
        : order (orderToUse), values (valuesToUse), correction (correctionFor (orderToUse))
    {
    }

    // Advances the channel by one sample. The kernel updates previous, history and gainReduction
    // in place, so calls must follow the order of the signal. The channel argument picks the
    // gain-reduction entry; there is just one set of memories, so two signals must not share an
    // object.
    template <typename SampleType>
    SampleType process (SampleType x, int channel = 0)
    {
        // The filter is read from the member on each call, so a test may replace correction after
        // construction and the next sample already uses it.
        return Kernel::processAnalogClipper (x, values, previous, history, correction.taps.data(), correction.tapCount,
                                             order, gainReduction, channel);
    }

    // Continues from the memories that earlier calls left and does not reset them; the bad-input
    // test relies on this to see whether a disturbed clipper recovers.
    template <typename SampleType>
    std::vector<SampleType> process (const std::vector<SampleType>& input)
    {
        std::vector<SampleType> output (input.size());

        for (size_t i = 0; i < input.size(); ++i)
            output[i] = process (input[i]);

        return output;
    }

    // Covers both kinds of state that outlive a sample. A NaN kept in either one could feed into
    // later outputs even when the input is clean again.
    bool memoriesFinite() const
    {
        for (auto value : history)
            if (! std::isfinite (value))
                return false;

        return std::isfinite (previous);
    }

    int order;
    ClipperValues values;
    CorrectionFilter correction;
    // The value from which the antialiasing takes its difference; zero starts the channel as if
    // silence had come before. One test sets it by hand to place two inputs a chosen distance
    // apart.
    double previous = 0.0;
    AnalogClipper::CorrectionHistory history {};
    AnalogClipper::GainReduction gainReduction {};
};

// Leaves both mute switches at the defaults of Settings; use settings() further down where a mute
// matters.
ClipperValues targetsFor (float ceiling, float character, float tone, float symmetry, bool biasMode = false)
{
    AnalogClipper::Settings settings;
    settings.ceiling = ceiling;
    settings.character = character;
    settings.tone = tone;
    settings.symmetry = symmetry;
    settings.biasMode = biasMode;
    return AnalogClipper::computeTargets (settings);
}

std::vector<double> sine (double frequency, double rate, double amplitude, int numSamples)
{
    std::vector<double> signal ((size_t) numSamples);

    // The phase comes from the index instead of a running sum, so long signals gather no rounding
    // drift.
    for (int i = 0; i < numSamples; ++i)
        signal[(size_t) i] = amplitude * std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate);

    return signal;
}

// Amplitude of the component at `frequency`, over a span holding a whole number of its periods.
double amplitudeAt (const std::vector<double>& signal, size_t start, size_t length, double frequency, double rate)
{
    double re = 0.0, im = 0.0;

    for (size_t i = 0; i < length; ++i)
    {
        // The phase starts at zero at the beginning of the span, not of the signal. That only
        // rotates re and im together and leaves the magnitude as it is, so a span may start
        // anywhere.
        const double phase = juce::MathConstants<double>::twoPi * frequency * (double) i / rate;
        re += signal[start + i] * std::cos (phase);
        im += signal[start + i] * std::sin (phase);
    }

    // Over whole periods a sine of amplitude A correlates to A * length / 2, which the factor 2 /
    // length turns back into A.
    return 2.0 * std::sqrt (re * re + im * im) / (double) length;
}

float power10 (float exponent)
{
    return std::pow (10.0f, exponent);
}
} // namespace

//==================================================================================================
// Block set-up: what the controls mean.

struct TargetCase
{
    const char* name;
    AnalogClipper::Settings settings;
    // The cases fill this by position: drive, ceiling, negativeScale, negativeLimit, knee,
    // negativeKnee. Reordering the fields of ClipperValues would silently change what they expect.
    ClipperValues expected;
};

class ClipperTargets : public ::testing::TestWithParam<TargetCase>
{
};

TEST_P (ClipperTargets, FollowTheControls)
{
    const auto& c = GetParam();
    const auto v = AnalogClipper::computeTargets (c.settings);

    // Single-precision set-up: agreement to float resolution.
    const auto expectClose = [] (double actual, double expected, const char* what)
    { EXPECT_NEAR (actual, expected, 1.0e-6 * juce::jmax (1.0, std::abs (expected))) << what; };

    // The tolerance is relative above 1 and absolute below. The drive is where that matters: the
    // low-ceiling case expects about 63.1 and so allows 6.3e-5, while a knee of 0.708 allows 1e-6.
    expectClose (v.drive, c.expected.drive, "drive");
    expectClose (v.ceiling, c.expected.ceiling, "ceiling");
    expectClose (v.negativeScale, c.expected.negativeScale, "negative scale");
    expectClose (v.negativeLimit, c.expected.negativeLimit, "negative limit");
    expectClose (v.knee, c.expected.knee, "knee");
    expectClose (v.negativeKnee, c.expected.negativeKnee, "negative knee");
}

namespace
{
// Ceiling and symmetry are percentages, character runs from 0 to 10 and tone is in dB. The
// expected values below put ceiling 100, 50 and 0 at gains of 0, -12 and -24 dB.
AnalogClipper::Settings settings (float ceiling, float character, float tone, float symmetry, bool bias = false,
                                  bool muteCharacter = false, bool muteSymmetry = false)
{
    AnalogClipper::Settings s;
    s.ceiling = ceiling;
    s.character = character;
    s.tone = tone;
    s.symmetry = symmetry;
    s.biasMode = bias;
    s.muteCharacter = muteCharacter;
    s.muteSymmetry = muteSymmetry;
    return s;
}

// The knee is the level where the curve starts to bend, relative to a limit of 1. Character 5 puts
// it at 10^-0.15 = 0.708 and the softest setting at 10^-0.3 = 0.501; character 10 gives 1.0, which
// leaves no room for a bend.
const float kneeAt5 = power10 (-0.15f);
const float softestKnee = power10 (-0.3f);
// The factor is 1.1f minus 1, slightly more than 0.1f, so symmetry 100 lands exactly on 1.1f.
// Symmetry 50 gives about 1.05.
const float asym105 = 50.0f * 0.01f * 0.10000002384185791f + 1.0f;
const float ceilingMinus12 = power10 (-0.6f);
const float tone24 = power10 (1.2f);
} // namespace

INSTANTIATE_TEST_SUITE_P (
    AnalogClipper, ClipperTargets,
    ::testing::Values (
        TargetCase { "Defaults", settings (100, 5, 0, 50),
                     { 1.0, 1.0, 1.0, 1.0 / (double) asym105, kneeAt5, kneeAt5 } },
        TargetCase { "HotIsAHardClip", settings (100, 10, 0, 0), { 1.0, 1.0, 1.0, 1.0, 1.0, 1.0 } },
        TargetCase { "MutedCharacterIsTheSoftestKnee", settings (100, 7, 0, 0, false, true),
                     { 1.0, 1.0, 1.0, 1.0, softestKnee, softestKnee } },
        TargetCase { "HotKneeLimitedByTheNegativeSaturation", settings (100, 10, 0, 100),
                     { 1.0, 1.0, 1.0, 1.0 / (double) 1.1f, 1.0, 1.0f / 1.1f } },
        TargetCase { "BiasModeScalesTheNegativeSide", settings (100, 10, 0, 100, true),
                     { 1.0, 1.0, 1.0 / (double) 1.1f, 1.0, 1.0, 1.0 } },
        TargetCase { "MutedSymmetryIsSymmetric", settings (100, 5, 0, 100, true, false, true),
                     { 1.0, 1.0, 1.0, 1.0, kneeAt5, kneeAt5 } },
        TargetCase { "LowCeilingRaisesTheDrive", settings (50, 5, 24, 0),
                     { (double) tone24 / (double) ceilingMinus12, ceilingMinus12, ceilingMinus12, 1.0, kneeAt5, kneeAt5 } },
        TargetCase { "NonFiniteControlsTakeTheirDefaults",
                     settings (std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN()),
                     { 1.0, 1.0, 1.0, 1.0 / (double) asym105, kneeAt5, kneeAt5 } },
        TargetCase { "AbsurdControlsAreLimitedToTheirRanges", settings (-1.0e9f, 1.0e9f, 1.0e9f, -5.0f),
                     { (double) tone24 / (double) power10 (-1.2f), power10 (-1.2f), power10 (-1.2f), 1.0, 1.0, 1.0 } }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (AnalogClipper, WidestAsymmetryIsExactlyElevenTenths)
{
    // The safety clamp after the downsampler relies on the same single-precision value.
    EXPECT_EQ (AnalogClipper::asymmetry (100.0f), 1.1f);
    // The neutral settings are compared exactly as well, so with no asymmetry and a full ceiling
    // the factors are 1 and not merely close to it.
    EXPECT_EQ (AnalogClipper::asymmetry (0.0f), 1.0f);
    EXPECT_EQ (AnalogClipper::ceilingGain (100.0f), 1.0f);
}

TEST (AnalogClipper, SmoothersRampFiveMillisecondsFromTheirStartValues)
{
    AnalogClipper::Smoothers smoothers;
    // A value left over from earlier use. The drive read after preparation must be 1.0, which
    // shows that prepareSmoothers discards both the current value and the target.
    smoothers[0].setCurrentAndTargetValue (7.0);
    AnalogClipper::prepareSmoothers (smoothers, 96000.0);

    auto v = Kernel::nextClipperValues (smoothers);
    EXPECT_DOUBLE_EQ (v.drive, 1.0);
    // The knees start at the rounded 0.501 and not at the softest knee's 10^-0.3 = 0.50119, so
    // these numbers are start values rather than the result of a control setting.
    EXPECT_DOUBLE_EQ (v.knee, 0.501);
    EXPECT_DOUBLE_EQ (v.negativeKnee, 0.501);

    const auto targets = targetsFor (50, 10, 12, 100);
    AnalogClipper::setTargets (smoothers, targets);

    // Five milliseconds at 96 kHz are 480 steps. The loop takes 479 of them, so the drive must
    // still be short of its target; the single step after it must land on the target exactly.
    for (int i = 1; i < 480; ++i)
        v = Kernel::nextClipperValues (smoothers);

    EXPECT_NE (v.drive, targets.drive);
    v = Kernel::nextClipperValues (smoothers);
    EXPECT_DOUBLE_EQ (v.drive, targets.drive);
    EXPECT_DOUBLE_EQ (v.ceiling, targets.ceiling);
    EXPECT_DOUBLE_EQ (v.negativeLimit, targets.negativeLimit);
    EXPECT_DOUBLE_EQ (v.knee, targets.knee);

    // Has to end the ramp state as well as move the value: the ceiling stood at 0.251 and the next
    // value must be 1.0 straight away.
    AnalogClipper::snapToStartValues (smoothers);
    EXPECT_FALSE (smoothers[AnalogClipper::gainSmoother].isSmoothing());
    EXPECT_DOUBLE_EQ (Kernel::nextClipperValues (smoothers).ceiling, 1.0);
}

// A ceiling move changes what the clipper limits, not how loud a quiet signal comes through: below the
// knee the output is the input times the tone all along the ramp, on both sides, also when the move turns
// back half-way.
TEST (AnalogClipper, CeilingMoveKeepsTheGainBelowTheKnee)
{
    struct Move
    {
        const char* name;
        float from, to, tone, symmetry;
        bool biasMode;
    };

    const Move moves[] { { "down to the lowest ceiling", 100, 0, 0, 50, false },
                         { "up from the lowest ceiling, driven", 0, 100, 12, 0, false },
                         { "down, bias mode, widest asymmetry", 100, 0, 6, 100, true } };

    for (const auto& move : moves)
    {
        SCOPED_TRACE (move.name);
        AnalogClipper::Smoothers smoothers;
        AnalogClipper::prepareSmoothers (smoothers, 96000.0);
        const auto from = targetsFor (move.from, 5, move.tone, move.symmetry, move.biasMode);
        const auto to = targetsFor (move.to, 5, move.tone, move.symmetry, move.biasMode);
        AnalogClipper::setTargets (smoothers, from);

        // Lets the 480-step ramp to the first setting finish, so the measured move starts from
        // rest.
        for (int i = 0; i < 480; ++i)
            Kernel::nextClipperValues (smoothers);

        const double tone = std::pow (10.0, move.tone / 20.0);
        // In normal mode negativeScale equals the ceiling and the negative side has the same gain
        // as the positive. In bias mode it is the ceiling divided by the asymmetry, so the third
        // move expects 1.995 / 1.1 = 1.81 on the negative side.
        const double negativeGain = tone * from.negativeScale / from.ceiling;
        // Small enough to stay below the knee at the highest drive among these settings: 12 dB of
        // tone at the lowest ceiling is 3.98 / 0.063 = 63, which brings the input to 0.063 against
        // a knee of 0.708.
        const double x = 0.001;
        AnalogClipper::setTargets (smoothers, to);

        for (int i = 0; i < 1000; ++i)
        {
            // Half of the 480 steps. The remaining 760 cover the whole way back and a stretch at
            // rest.
            if (i == 240)
                AnalogClipper::setTargets (smoothers, from);

            const auto v = Kernel::nextClipperValues (smoothers);
            double previous = 0.0;
            AnalogClipper::CorrectionHistory history {};
            AnalogClipper::GainReduction reduction {};
            // Order 0 without taps leaves just the drive, the curve and the output scaling, and
            // the memories are new for each step. Output over input is therefore the gain of this
            // one set of values, with nothing carried over from the ramp.
            const auto positive = Kernel::processAnalogClipper (x, v, previous, history, nullptr, 0, 0, reduction, 0);
            const auto negative = Kernel::processAnalogClipper (-x, v, previous, history, nullptr, 0, 0, reduction, 0);
            ASSERT_NEAR (positive / x, tone, tone * 1.0e-6) << "step " << i;
            ASSERT_NEAR (negative / -x, negativeGain, negativeGain * 1.0e-6) << "step " << i;
        }
    }
}

//==================================================================================================
// The static curve and its antiderivative.

struct CurveCase
{
    const char* name;
    // Both knees and the negative limit are given as positive magnitudes: the negative side bends
    // from -negativeKnee and levels out at -negativeLimit. The positive side has no field for its
    // limit because that is 1.
    double knee, negativeKnee, negativeLimit;
};

class ClipperCurve : public ::testing::TestWithParam<CurveCase>
{
};

TEST_P (ClipperCurve, AntiderivativeIsTheIntegralOfTheCurve)
{
    const auto& c = GetParam();
    const auto f = [&] (double x) { return Kernel::clipperSoftClip (x, c.knee, c.negativeKnee, c.negativeLimit); };
    const auto integral = [&] (double x)
    { return Kernel::clipperAntiderivative (x, c.knee, c.negativeKnee, c.negativeLimit); };

    // Fixes the constant of integration. A central difference cancels a constant, so the loop
    // below could not notice a wrong one.
    EXPECT_EQ (integral (0.0), 0.0);

    const double h = 1.0e-5;

    for (double x = -4.0; x <= 4.0; x += 0.01)
    {
        // A hard knee is a kink, where a central difference cannot match.
        if (std::abs (x - c.knee) < 4.0 * h || std::abs (x + c.negativeKnee) < 4.0 * h)
            continue;

        EXPECT_NEAR ((integral (x + h) - integral (x - h)) / (2.0 * h), f (x), 1.0e-6) << "x = " << x;
    }

    // Continuous through both knees.
    for (double knee : { c.knee, -c.negativeKnee })
        EXPECT_NEAR (integral (knee + 1.0e-9), integral (knee - 1.0e-9), 1.0e-8) << knee;

    // Far out the curve must sit exactly on its limits, not just approach them. At 0.25, below the
    // smallest knee of 0.501, it must return the input unchanged.
    EXPECT_EQ (f (1.0e6), 1.0);
    EXPECT_EQ (f (-1.0e6), -c.negativeLimit);
    EXPECT_EQ (f (0.25), 0.25);
    EXPECT_EQ (f (-0.25), -0.25);
}

// In the hard cases the knee equals the limit of its side, so the bend has no width. The last case
// pairs a hard positive side with a soft negative one, which would show a parameter used on the
// wrong side.
INSTANTIATE_TEST_SUITE_P (AnalogClipper, ClipperCurve,
                          ::testing::Values (CurveCase { "Softest", 0.501, 0.501, 1.0 },
                                             CurveCase { "Default", 0.7079457, 0.7079457, 1.0 / 1.05 },
                                             CurveCase { "HardPositive", 1.0, 1.0 / 1.1, 1.0 / 1.1 },
                                             CurveCase { "HardBothSides", 1.0, 1.0, 1.0 },
                                             CurveCase { "SoftNegativeHardPositive", 1.0, 0.6, 0.9 }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// cosh (1000) overflows a double, so taking the logarithm of it would give infinity. For large
// arguments log cosh x approaches |x| - log 2, the value expected here for both signs.
TEST (AnalogClipper, LogCoshStaysFiniteForLargeArguments)
{
    EXPECT_DOUBLE_EQ (Kernel::logCosh (1000.0), 1000.0 - std::log (2.0));
    EXPECT_DOUBLE_EQ (Kernel::logCosh (-1000.0), 1000.0 - std::log (2.0));
    // Compares the two sides of 20, where a change of formula must not leave a step. The slope
    // there is close to 1, so the values may differ by about 2e-9, well inside the tolerance.
    EXPECT_NEAR (Kernel::logCosh (20.0 + 1.0e-9), Kernel::logCosh (20.0 - 1.0e-9), 1.0e-8);
    EXPECT_DOUBLE_EQ (Kernel::logCosh (0.5), std::log (std::cosh (0.5)));
}

//==================================================================================================
// The ceiling and the negative floor hold at every order.

struct LimitCase
{
    int order;
    float ceiling, character, tone, symmetry;
    bool bias;
};

class ClipperLimits : public ::testing::TestWithParam<LimitCase>
{
};

TEST_P (ClipperLimits, PeaksReachButNeverPassTheCeilingAndTheFloor)
{
    const auto& c = GetParam();
    const auto targets = targetsFor (c.ceiling, c.character, c.tone, c.symmetry, c.bias);
    const double ceiling = (double) AnalogClipper::ceilingGain (c.ceiling);
    // The floor is the same with and without bias mode, because negativeLimit times negativeScale
    // comes to ceiling / asymmetry either way. A full ceiling with symmetry 50 gives -1 / 1.05 =
    // -0.952.
    const double floor = -ceiling / (double) AnalogClipper::asymmetry (c.symmetry);
    const double rate = baseRate * (1 << c.order);

    // A loud sine, then a full-scale square: the square's steps are the ADAA's and the FIR's worst case.
    auto input = sine (997.0, rate, 3.0, (int) rate / 20);

    // As many samples of square as of sine, changing sign every 40 samples, so each step is
    // followed by a flat stretch in which the filter can ring and settle.
    for (int i = 0; i < (int) rate / 20; ++i)
        input.push_back ((i / 40) % 2 == 0 ? 1.0 : -1.0);

    ClipperChannel clipper (c.order, targets);
    const auto output = clipper.process (input);

    double highest = -1.0, lowest = 1.0;

    for (auto y : output)
    {
        highest = juce::jmax (highest, y);
        lowest = juce::jmin (lowest, y);
    }

    EXPECT_LE (highest, ceiling);
    // The floor was computed with one division here but comes out of the clipper as a product of
    // two values, so the last bits may differ. The ceiling is a single factor and gets no such
    // allowance.
    EXPECT_GE (lowest, floor * (1.0 + 1.0e-12));
    // The upper and lower bounds alone would also pass for an output that is far too quiet; these
    // two lines demand that the peaks come within 1 % of the limits.
    EXPECT_GT (highest, 0.99 * ceiling);
    EXPECT_LT (lowest, 0.99 * floor);
}

INSTANTIATE_TEST_SUITE_P (AnalogClipper, ClipperLimits,
                          ::testing::Values (LimitCase { 0, 100, 5, 0, 50, false }, LimitCase { 1, 100, 5, 0, 50, false },
                                             LimitCase { 2, 100, 5, 0, 50, false }, LimitCase { 0, 60, 10, 6, 100, false },
                                             LimitCase { 1, 60, 10, 6, 100, false }, LimitCase { 2, 60, 10, 6, 100, false },
                                             LimitCase { 0, 30, 0, 24, 100, true }, LimitCase { 1, 30, 0, 24, 100, true },
                                             LimitCase { 2, 30, 0, 24, 100, true }, LimitCase { 1, 0, 10, 24, 0, true },
                                             LimitCase { 2, 80, 10, 12, 70, true }),
                          [] (const auto& testInfo)
                          {
                              const auto& c = testInfo.param;
                              // gtest needs a unique name of letters, digits or underscores for
                              // each case. The casts drop fractions, so cases that differ just by
                              // a fraction of a control would collide.
                              return "At" + std::to_string (1 << c.order) + "xCeiling" + std::to_string ((int) c.ceiling)
                                     + "Character" + std::to_string ((int) c.character) + "Tone" + std::to_string ((int) c.tone)
                                     + "Symmetry" + std::to_string ((int) c.symmetry) + (c.bias ? "Bias" : "");
                          });

struct FirLimitCase
{
    int order;
    double input;
    // True where the cut after the filter decides the result, false where the sum of the taps
    // keeps the output inside the limit.
    bool exact;
};

class ClipperFirLimit : public ::testing::TestWithParam<FirLimitCase>
{
};

TEST_P (ClipperFirLimit, SteadyOverloadSettlesOnTheLimit)
{
    // The 2x correction filter sums to 1.0000117, so a steady overload would overshoot without the cut;
    // the 4x filter sums to 0.9995804 and settles just inside.
    const auto& c = GetParam();
    const auto targets = targetsFor (75, 5, 6, 100);
    ClipperChannel clipper (c.order, targets);
    double y = 0.0;

    // After 200 equal samples the filter's history holds nothing but the curve's limit, so what
    // remains is that limit times the sum of the taps.
    for (int i = 0; i < 200; ++i)
        y = clipper.process (c.input);

    const double limit = c.input > 0 ? targets.ceiling : -targets.negativeLimit * targets.negativeScale;

    if (c.exact)
    {
        // Exact equality holds because the corrected value is cut to the limit before the ceiling
        // scales it: 1.0000117 becomes 1, then is multiplied by the ceiling.
        EXPECT_EQ (y, limit);
    }
    else
    {
        EXPECT_NEAR (y, limit * 0.9995804, 1.0e-6);
    }
}

INSTANTIATE_TEST_SUITE_P (AnalogClipper, ClipperFirLimit,
                          ::testing::Values (FirLimitCase { 1, 4.0, true }, FirLimitCase { 1, -4.0, true },
                                             FirLimitCase { 2, 4.0, false }, FirLimitCase { 2, -4.0, false }),
                          [] (const auto& testInfo)
                          { return std::string (testInfo.param.input > 0 ? "Positive" : "Negative") + "At" + std::to_string (1 << testInfo.param.order) + "x"; });

//==================================================================================================
// Anti-aliasing.

TEST (AnalogClipper, AliasingFallsFromOneToTwoToFourTimesTheRate)
{
    // A 7 kHz sine of a 48 kHz host, driven 12 dB into a hard clip. Every component below 7 kHz is a
    // harmonic folded back by the clipper's own rate; with 7 kHz and 48 kHz they all fall on whole kHz.
    const auto targets = targetsFor (100, 10, 12, 0);
    // Indexed by order; each entry sums the squared amplitudes found at 1 to 6 kHz.
    double aliasedPower[3] {};

    for (int order = 0; order < 3; ++order)
    {
        const double rate = baseRate * (1 << order);
        // A fifth of a second. The second half is measured, after the filter has started up, and
        // its 0.1 s holds 100 periods of 1 kHz and so whole periods of each component that is
        // read.
        const auto input = sine (7000.0, rate, 1.0, (int) rate / 5);
        ClipperChannel clipper (order, targets);
        const auto output = clipper.process (input);

        const size_t start = (size_t) rate / 10;
        const size_t length = (size_t) rate / 10;
        // Confirms that the signal really clips: the fundamental of a heavily clipped sine rises
        // towards that of a square wave, 4 / pi = 1.27 times the ceiling, and an unclipped output
        // within the ceiling could not exceed 1.
        EXPECT_GT (amplitudeAt (output, start, length, 7000.0, rate), 1.0);

        // Stops short of the 7 kHz tone itself. At 1x the 7th harmonic, 49 kHz, folds to 1 kHz; at
        // 2x it takes the 13th, 91 kHz, to land at 5 kHz, and higher harmonics are weaker.
        for (int k = 1; k < 7; ++k)
            aliasedPower[order] += juce::square (amplitudeAt (output, start, length, 1000.0 * k, rate));
    }

    const auto decibels = [] (double power) { return 10.0 * std::log10 (power); };

    for (int order = 0; order < 3; ++order)
        ::testing::Test::RecordProperty ("aliasedPowerDb" + std::to_string (1 << order) + "x",
                                         std::to_string (decibels (aliasedPower[order])));

    SCOPED_TRACE (testing::Message() << "aliased power 1x " << decibels (aliasedPower[0]) << " dB, 2x "
                                     << decibels (aliasedPower[1]) << " dB, 4x " << decibels (aliasedPower[2]) << " dB");
    // Makes sure there is aliasing to reduce at 1x; without this the two relative checks could end
    // up comparing rounding noise.
    EXPECT_GT (decibels (aliasedPower[0]), -40.0);
    EXPECT_LT (decibels (aliasedPower[1]), decibels (aliasedPower[0]) - 15.0);
    EXPECT_LT (decibels (aliasedPower[2]), decibels (aliasedPower[1]) - 10.0);
}

TEST (AnalogClipper, BelowTheKneeTheClipperIsAPureDelayOfHalfTheTaps)
{
    // The bypass path stands in with a delay of tapCount / 2; a signal the curve leaves alone must come
    // out the same way, or switching the clipper would shift the signal.
    const auto targets = targetsFor (100, 10, 0, 0);

    for (int order = 0; order < 3; ++order)
    {
        const double rate = baseRate * (1 << order);
        const auto input = sine (1000.0, rate, 0.5, (int) rate / 10);
        ClipperChannel clipper (order, targets);
        const auto output = clipper.process (input);
        const int delay = clipper.correction.tapCount / 2;

        double worst = 0.0;

        // The first 200 samples are left out because the filter is still filling from its zero
        // history.
        for (size_t i = 200; i < input.size(); ++i)
            worst = juce::jmax (worst, std::abs (output[i] - input[i - (size_t) delay]));

        // At order 0 the output is the input itself. At the higher orders the antialiasing returns
        // the mean of two neighbouring inputs below the knee, half a sample late and with less
        // treble, so the filter has to make up both and a small ripple remains.
        EXPECT_LT (worst, order == 0 ? 1.0e-15 : 1.0e-3) << "order " << order;
    }
}

// The antialiasing divides a difference of integrals by the difference of the inputs, which loses
// digits as the inputs approach each other. Tone 0 and a full ceiling make drive and output
// scaling 1, so outputs compare directly with the curve.
TEST (AnalogClipper, NearlyEqualInputsTakeTheCurveAtTheirMidpoint)
{
    auto targets = targetsFor (100, 5, 0, 0);
    ClipperChannel clipper (1, targets);
    clipper.correction = {}; // without the FIR the ADAA result is the output

    const double near = 0.8 + 0.000005;
    clipper.previous = 0.8;
    EXPECT_EQ (clipper.process (near),
               Kernel::clipperSoftClip ((0.8 + near) * 0.5, targets.knee, targets.negativeKnee, targets.negativeLimit));

    // Four times the distance of the first pair, 2e-5 instead of 5e-6. This pair must use the
    // quotient, so the change between the two forms lies between these distances.
    const double apart = 0.8 + 0.00002;
    const auto integral = [&] (double x)
    { return Kernel::clipperAntiderivative (x, targets.knee, targets.negativeKnee, targets.negativeLimit); };
    clipper.previous = 0.8;
    EXPECT_EQ (clipper.process (apart), (integral (apart) - integral (0.8)) / (apart - 0.8));

    // Equal inputs would make the quotient 0 / 0. The midpoint of the pair is 0.3, below the knee,
    // so it comes back unchanged.
    clipper.previous = 0.3;
    EXPECT_EQ (clipper.process (0.3), 0.3);
}

//==================================================================================================
// Gain reduction.

struct GainReductionCase
{
    const char* name;
    int order;
    double input;
    int channel;
    // Both channels are checked in each case, so a reduction written to the wrong entry shows up.
    float expectedChannel0, expectedChannel1;
};

class ClipperGainReduction : public ::testing::TestWithParam<GainReductionCase>
{
};

TEST_P (ClipperGainReduction, RaisesTheMaximumOfItsChannel)
{
    const auto& c = GetParam();
    ClipperChannel clipper (c.order, targetsFor (100, 10, 0, 0));
    // A start value above zero separates raising a maximum from overwriting it.
    clipper.gainReduction = { 0.1f, 0.1f };
    clipper.process (c.input, c.channel);

    EXPECT_FLOAT_EQ (clipper.gainReduction[0], c.expectedChannel0);
    EXPECT_FLOAT_EQ (clipper.gainReduction[1], c.expectedChannel1);
}

// The reduction is 1 minus output over input: 2.0 clipped to 1 gives 0.5, and 1.05 gives 0.048,
// which stays under the stored 0.1. The second case must report 1 - 1 / 4 = 0.75 from the curve;
// the antialiased step from 0 to -4 averages 3.5 / 4 = 0.875 and would give 0.78.
INSTANTIATE_TEST_SUITE_P (
    AnalogClipper, ClipperGainReduction,
    ::testing::Values (GainReductionCase { "HalfRemovedAt1x", 0, 2.0, 0, 0.5f, 0.1f },
                       GainReductionCase { "FromTheStaticCurveWhenOversampled", 2, -4.0, 1, 0.1f, 0.75f },
                       GainReductionCase { "SmallerReductionKeepsTheMaximum", 1, 1.05, 0, 0.1f, 0.1f },
                       GainReductionCase { "LinearRegionReportsNone", 0, 0.9, 1, 0.1f, 0.1f },
                       GainReductionCase { "TinyInputReportsNone", 1, 1.0e-6, 0, 0.1f, 0.1f }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (AnalogClipper, PublishingOnlyRaisesTheMeter)
{
    std::array<std::atomic<float>, 2> meter {};
    meter[0] = 0.3f;
    meter[1] = 0.0f;
    // Channel 0 offers 0.2 against a stored 0.3 and must leave it; channel 1 raises 0 to 0.4.
    AnalogClipper::publishGainReduction (meter, { 0.2f, 0.4f });

    EXPECT_EQ (meter[0].load(), 0.3f);
    EXPECT_EQ (meter[1].load(), 0.4f);
}

//==================================================================================================
// Bad input: silence, full-scale squares, DC, NaN and infinities.

struct BadInputCase
{
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything and each
    // signal depends on the sample index alone.
    double (*sample) (int index);
};

class ClipperBadInput : public ::testing::TestWithParam<std::tuple<BadInputCase, int>>
{
};

TEST_P (ClipperBadInput, OutputStaysFiniteAndBoundedAndTheMemoriesRecover)
{
    const auto& [c, order] = GetParam();
    const auto targets = targetsFor (90, 5, 24, 100);
    const double rate = baseRate * (1 << order);
    ClipperChannel clipper (order, targets);

    for (int i = 0; i < 2000; ++i)
    {
        // Narrowing happens before the clipper: 3.0e38 stays finite just below the float maximum
        // of 3.4e38, and 1.0e-40 becomes a subnormal float.
        const float y = clipper.process ((float) c.sample (i));
        ASSERT_TRUE (std::isfinite (y)) << "sample " << i;
        ASSERT_LE (y, targets.ceiling);
        // The output is rounded to float and may land just below the double-precision floor, hence
        // the small allowance.
        ASSERT_GE (y, -targets.negativeLimit * targets.negativeScale - 1.0e-7);
    }

    EXPECT_TRUE (clipper.memoriesFinite());

    // Afterwards a quiet sine passes like through a fresh clipper.
    const auto quiet = sine (440.0, rate, 0.001, 400);
    ClipperChannel fresh (order, targets);
    const auto expected = fresh.process (quiet);
    const auto after = clipper.process (quiet);

    // The first 100 samples let the values of the bad signal leave the correction history. From
    // there on the disturbed clipper and the fresh one must agree.
    for (size_t i = 100; i < quiet.size(); ++i)
        ASSERT_NEAR (after[i], expected[i], 1.0e-9) << "sample " << i;
}

namespace
{
// In the NaN burst finite samples directly follow bad ones, so a memory that took in a NaN would
// spoil them. The alternating infinities would turn a plain difference of integrals into infinity
// minus infinity.
const BadInputCase badInputs[] {
    { "Silence", [] (int) { return 0.0; } },
    { "FullScaleSquare", [] (int i) { return (i / 7) % 2 == 0 ? 1.0 : -1.0; } },
    { "PositiveDc", [] (int) { return 1.0; } },
    { "NegativeDc", [] (int) { return -1.0; } },
    { "NaNBurst", [] (int i) { return i % 3 == 0 ? std::numeric_limits<double>::quiet_NaN() : 0.5; } },
    { "AllNaN", [] (int) { return std::numeric_limits<double>::quiet_NaN(); } },
    { "Infinities", [] (int i) { return (i % 2 == 0 ? 1.0 : -1.0) * std::numeric_limits<double>::infinity(); } },
    { "HugeSquare", [] (int i) { return (i / 5) % 2 == 0 ? 3.0e38 : -3.0e38; } },
    { "Denormals", [] (int i) { return (i % 2 == 0 ? 1.0 : -1.0) * 1.0e-40; } },
};
} // namespace

INSTANTIATE_TEST_SUITE_P (AnalogClipper, ClipperBadInput, ::testing::Combine (::testing::ValuesIn (badInputs), ::testing::Values (0, 1, 2)),
                          [] (const auto& testInfo)
                          { return std::string (std::get<0> (testInfo.param).name) + "At" + std::to_string (1 << std::get<1> (testInfo.param)) + "x"; });

TEST (AnalogClipper, DoubleAndFloatVariantsAgree)
{
    const auto targets = targetsFor (100, 3, 9, 40, true);
    ClipperChannel singlePrecision (1, targets), doublePrecision (1, targets);
    const auto input = sine (3000.0, 96000.0, 1.2, 2000);

    for (auto x : input)
    {
        // Both variants receive the same narrowed number. Equal results then require the float
        // variant to keep double precision inside and round once at its output.
        const auto narrow = (float) x;
        EXPECT_EQ (singlePrecision.process (narrow), (float) doublePrecision.process ((double) narrow));
    }
}

namespace
{
struct RunCase
{
    const char* name;
    int order;
    int tapCount;  // 0: the order's own filter
    // Used in turn and repeated until the input is used up; the last run is cut to what is left.
    std::vector<int> runLengths;
};

const RunCase runCases[] {
    { "Order1InRunsOf128", 1, 0, { 128 } },
    { "Order2InUnevenRuns", 2, 0, { 1, 7, 128, 3, 64 } },
    { "FullHistoryOf64Taps", 2, 64, { 128, 5 } },
    { "OddTapCountRoundsDown", 1, 9, { 33 } },
    { "TwoTaps", 1, 2, { 17 } },
};

class ClipperRuns : public ::testing::TestWithParam<RunCase>
{
};
} // namespace

// The chain corrects the curve values of a run of frames at once: every output, the history and the
// anti-aliasing memory after each run must be the bits of processing sample by sample, while the
// clipper's values ramp and the signal reaches deep into both limits.
TEST_P (ClipperRuns, GiveTheBitsOfTheSampleBySampleForm)
{
    const auto& c = GetParam();
    auto correction = correctionFor (c.order);

    if (c.tapCount > 0)
    {
        correction.tapCount = c.tapCount;

        // The taps are 0.3, -0.075, 0.1, -0.0375 and so on. They are not symmetric, so a filter
        // applied in reverse order would give different sums.
        for (size_t k = 0; k < correction.taps.size(); ++k)
            correction.taps[k] = 0.3 / (1.0 + (double) k) * (k % 2 == 0 ? 1.0 : -0.5);
    }

    // The second setting switches to bias mode, so the negative limit and the negative scale move
    // at the same time as the drive, the ceiling and the knees.
    const auto from = targetsFor (90, 2, 18, 80), to = targetsFor (60, 8, 3, 20, true);
    const auto valuesAt = [&] (int i)
    {
        // The values move during the first 700 of 1000 samples and then rest, so runs fall both
        // inside and after the ramp.
        const double w = std::min (1.0, (double) i / 700.0);
        const auto mix = [w] (double a, double b) { return a + (b - a) * w; };
        return ClipperValues { mix (from.drive, to.drive), mix (from.ceiling, to.ceiling),
                               mix (from.negativeScale, to.negativeScale), mix (from.negativeLimit, to.negativeLimit),
                               mix (from.knee, to.knee), mix (from.negativeKnee, to.negativeKnee) };
    };

    const auto input = sine (1500.0, 96000.0, 2.5, 1000);
    const int n = Kernel::clipperCorrectionLength (correction.tapCount);
    ASSERT_GE (n, 2);

    // Two complete sets of state, one for the sample-by-sample reference and one for the runs.
    // Sharing one would hide a difference between them.
    double previous = 0.0, runPrevious = 0.0;
    AnalogClipper::CorrectionHistory history {}, runHistory {};
    AnalogClipper::GainReduction reduction {}, runReduction {};
    std::vector<float> expected, actual;

    for (int i = 0; i < (int) input.size(); ++i)
        expected.push_back (Kernel::processAnalogClipper ((float) input[(size_t) i], valuesAt (i), previous, history,
                                                          correction.taps.data(), correction.tapCount, c.order,
                                                          reduction, 1));

    for (size_t r = 0, start = 0; start < input.size(); ++r)
    {
        const int length = std::min (c.runLengths[r % c.runLengths.size()], (int) (input.size() - start));
        // The buffer holds the n - 1 values before the run, followed by the run itself, because
        // each sum reaches back over n values. With n = 2 and a run of 17 that is 18 values for 17
        // sums.
        std::vector<double> values ((size_t) (n - 1 + length)), sums ((size_t) length);
        Kernel::historyToRun (runHistory, n, values.data());

        // The curve values depend on the input before them through runPrevious, so this step goes
        // frame by frame; the filter can then work on the finished buffer.
        for (int i = 0; i < length; ++i)
            values[(size_t) (n - 1 + i)] = Kernel::clipperCurveValue ((float) input[start + (size_t) i],
                                                                      valuesAt ((int) start + i), runPrevious, c.order,
                                                                      runReduction, 1);

        Kernel::correctClipperRun (values.data(), length, correction.taps.data(), n, sums.data());
        // Has to see the whole buffer and not just the new frames: a run of one frame replaces a
        // single value, and the rest of the history comes from the older values in front.
        Kernel::runToHistory (values.data(), length, n, runHistory);

        for (int i = 0; i < length; ++i)
        {
            const auto v = valuesAt ((int) start + i);
            // Limit and scale are applied per frame with that frame's own values. Using one set
            // for the whole run would differ while the values ramp.
            actual.push_back (Kernel::clipperOutput<float> (Kernel::limitCorrected (sums[(size_t) i], v.negativeLimit),
                                                            v.ceiling, v.negativeScale));
        }

        start += (size_t) length;
    }

    ASSERT_EQ (actual.size(), expected.size());
    // Comparing bytes is stricter than comparing numbers, since it also tells 0.0 from -0.0.
    EXPECT_EQ (std::memcmp (actual.data(), expected.data(), sizeof (float) * expected.size()), 0);
    EXPECT_EQ (std::memcmp (runHistory.data(), history.data(), sizeof (double) * history.size()), 0);
    EXPECT_EQ (runPrevious, previous);
    EXPECT_EQ (runReduction, reduction);
    EXPECT_GT (reduction[1], 0.3f) << "the signal must reach the clipper's limits";
}

INSTANTIATE_TEST_SUITE_P (AnalogClipper, ClipperRuns, ::testing::ValuesIn (runCases),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });
