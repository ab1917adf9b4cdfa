/*
 * Checks second-order shelf designs, held as three numerator and then three denominator
 * coefficients, against the analog response they follow, and checks the gliding filters that run
 * them. The helpers at the top turn six coefficients into a magnitude or a stability verdict, so
 * much of the testing needs no audio; a JUCE filter and a gliding filter are also run on tones to
 * tie coefficients to output. The gain tests carry a `last` value that the engine functions update
 * by reference, and later moves are measured from it. The tests share only constants, so their
 * order does not matter.
 */
#include <gtest/gtest.h>

#include "engine/ShelfDesign.h"

#include <juce_dsp/juce_dsp.h>

#include <complex>
#include <limits>

namespace
{
using Design = std::array<double, 6>;
constexpr double pi = juce::MathConstants<double>::pi;

// Evaluates the transfer function on the unit circle, where `z1` is one sample of delay. At 0 Hz
// `z1` is 1 and at half the rate it is -1, so both ends of the band can be asked for directly. The
// denominator includes d[3], so the design need not be normalised first.
double digitalMagnitude (const Design& d, double frequency, double sampleRate)
{
    const auto z1 = std::polar (1.0, -2.0 * pi * frequency / sampleRate);
    const auto z2 = z1 * z1;
    return std::abs ((d[0] + d[1] * z1 + d[2] * z2) / (d[3] + d[4] * z1 + d[5] * z2));
}

// The analog shelf prototypes, evaluated at the frequency the bilinear transform maps onto `frequency`
// when the corner is prewarped: the digital design must follow them exactly.
double analogMagnitude (bool high, double frequency, double corner, double q, double gain, double sampleRate)
{
    // With `a` as the square root of the gain, the high shelf tends to a * a = gain for large s
    // and to a * (1 / a) = 1 at s = 0; the low shelf does the reverse.
    const double a = std::sqrt (gain);
    // Dividing the two tangents puts the corner at s = j. There numerator and denominator have
    // equal magnitude, which leaves `a`, half the gain in decibels.
    const std::complex<double> s (0.0, std::tan (pi * frequency / sampleRate) / std::tan (pi * corner / sampleRate));
    const auto middle = std::sqrt (a) / q * s;
    const auto response = high ? a * (a * s * s + middle + 1.0) / (s * s + middle + a)
                               : a * (s * s + middle + a) / (a * s * s + middle + 1.0);
    return std::abs (response);
}

// Both poles lie inside the unit circle exactly when the normalised coefficients meet these two
// conditions. A NaN coefficient makes a comparison false, so such a design counts as unstable.
bool stable (const Design& d)
{
    const double a1 = d[4] / d[3], a2 = d[5] / d[3];
    return std::abs (a2) < 1.0 && std::abs (a1) < 1.0 + a2;
}

double toDb (double magnitude)
{
    return 20.0 * std::log10 (magnitude);
}

struct ShelfCase
{
    bool high;
    double sampleRate;
    float gainDb;
    double expectedCorner;
};

const ShelfCase shelfCases[] {
    { false, 48000.0, 6.0f, 31.45 },   { false, 48000.0, -6.0f, 31.45 }, { false, 192000.0, 3.0f, 62.9 },
    { false, 96000.0, -3.0f, 62.9 },   { false, 44100.0, 0.0f, 125.8 },  { false, 384000.0, 4.5f, 44.4776 },
    { true, 48000.0, 6.0f, 8850.0 },   { true, 48000.0, -6.0f, 8850.0 }, { true, 192000.0, 3.0f, 4425.0 },
    { true, 96000.0, -3.0f, 4425.0 },  { true, 44100.0, 0.0f, 2212.5 },  { true, 384000.0, -1.5f, 3128.94 },
};
} // namespace

// Goes from the corner to the full curve: the corner formula is checked first, because the later
// expectations are evaluated at the corner it returns.
TEST (ShelfDesign, ShelvesReachTheirCornersAndGains)
{
    for (const auto& c : shelfCases)
    {
        SCOPED_TRACE (testing::Message() << (c.high ? "high" : "low") << " shelf, " << c.gainDb << " dB at " << c.sampleRate);

        const double corner = c.high ? ShelfDesign::highShelfCornerHz (c.gainDb) : ShelfDesign::lowShelfCornerHz (c.gainDb);
        EXPECT_NEAR (corner, c.expectedCorner, 0.01);

        const auto design = c.high ? ShelfDesign::highShelfForGain (c.sampleRate, c.gainDb)
                                   : ShelfDesign::lowShelfForGain (c.sampleRate, c.gainDb);
        // The low shelf design takes no Q argument, so the value its curve must match is written
        // out here.
        const double q = c.high ? ShelfDesign::highShelfQ : 0.603;
        const double gain = std::pow (10.0, c.gainDb / 20.0);

        EXPECT_TRUE (stable (design));

        // Half the gain at the corner, the whole gain on the shelf, none on the far side.
        EXPECT_NEAR (toDb (digitalMagnitude (design, corner, c.sampleRate)), c.gainDb / 2.0, 1.0e-6);
        // The bilinear transform maps half the sample rate to infinite analog frequency, so the
        // high shelf reaches its full gain exactly there, as the low shelf does at 0 Hz.
        EXPECT_NEAR (toDb (digitalMagnitude (design, c.high ? c.sampleRate / 2.0 : 0.0, c.sampleRate)), c.gainDb, 1.0e-6);
        EXPECT_NEAR (toDb (digitalMagnitude (design, c.high ? 0.0 : c.sampleRate / 2.0, c.sampleRate)), 0.0, 1.0e-6);

        // The sweep stays below half the rate, where the tangent in `analogMagnitude` has its
        // pole. The ASSERT ends the test at the first bad frequency instead of reporting the whole
        // sweep.
        for (double f = 5.0; f < 0.5 * c.sampleRate; f *= 1.25)
            ASSERT_NEAR (toDb (digitalMagnitude (design, f, c.sampleRate)),
                         toDb (analogMagnitude (c.high, f, corner, q, gain, c.sampleRate)), 1.0e-6)
                << f << " Hz";
    }
}

// Ties the coefficient order to real filtering: if numerator and denominator were swapped or
// shifted for JUCE, the measured gain would leave the computed one.
TEST (ShelfDesign, AJuceFilterGivenTheDesignFiltersAsDesigned)
{
    constexpr double sampleRate = 96000.0;

    for (const bool high : { false, true })
    {
        const float gainDb = high ? -6.0f : 6.0f;
        const auto design = high ? ShelfDesign::highShelfForGain (sampleRate, gainDb) : ShelfDesign::lowShelfForGain (sampleRate, gainDb);
        const double corner = high ? 8850.0 : 31.45;

        for (const double frequency : { corner / 4.0, corner, corner * 4.0 })
        {
            juce::dsp::IIR::Filter<double> filter;
            filter.coefficients = new juce::dsp::IIR::Coefficients<double> (design);
            filter.reset();

            // Settle for a second, then measure over whole periods.
            const int settle = (int) sampleRate;
            // Whole periods make the sine and cosine sums independent of each other. For 7.8625
            // Hz, 7 periods take 7 * 96000 / 7.8625, rounded to 85469 samples; the rounding error
            // is under one sample.
            const int window = (int) std::round (std::floor (frequency) * sampleRate / frequency);
            double s = 0.0, c = 0.0;

            for (int n = 0; n < settle + window; ++n)
            {
                const double phase = 2.0 * pi * frequency * n / sampleRate;
                const double y = filter.processSample (std::sin (phase));

                if (n >= settle)
                {
                    s += y * std::sin (phase);
                    c += y * std::cos (phase);
                }
            }

            // Over whole periods sin² sums to half the window, hence the factor 2. Combining both
            // sums gives the amplitude whatever phase shift the filter adds.
            const double measured = 2.0 * std::sqrt (s * s + c * c) / window;
            EXPECT_NEAR (toDb (measured), toDb (digitalMagnitude (design, frequency, sampleRate)), 0.01)
                << (high ? "high" : "low") << " shelf at " << frequency << " Hz";
        }
    }
}

TEST (ShelfDesign, FlatAtZeroAndBoostUndoesTheEqualCut)
{
    for (const double sampleRate : { 44100.0, 192000.0 })
    {
        // Equality is exact here: a numerator identical to the denominator cancels completely,
        // whereas a near match would still colour the signal slightly.
        for (const auto& design : { ShelfDesign::lowShelfForGain (sampleRate, 0.0f), ShelfDesign::highShelfForGain (sampleRate, 0.0f) })
        {
            EXPECT_EQ (design[0], design[3]);
            EXPECT_EQ (design[1], design[4]);
            EXPECT_EQ (design[2], design[5]);
        }

        for (const float gainDb : { 1.2f, 3.0f, 6.0f })
        {
            // Boost and cut of the same size share a corner, so their magnitudes must multiply to
            // 1 at each frequency, not only on the shelf.
            const auto lowBoost = ShelfDesign::lowShelfForGain (sampleRate, gainDb);
            const auto lowCut = ShelfDesign::lowShelfForGain (sampleRate, -gainDb);
            const auto highBoost = ShelfDesign::highShelfForGain (sampleRate, gainDb);
            const auto highCut = ShelfDesign::highShelfForGain (sampleRate, -gainDb);

            for (double f = 3.0; f < 0.5 * sampleRate; f *= 1.5)
            {
                ASSERT_NEAR (digitalMagnitude (lowBoost, f, sampleRate) * digitalMagnitude (lowCut, f, sampleRate), 1.0, 1.0e-9);
                ASSERT_NEAR (digitalMagnitude (highBoost, f, sampleRate) * digitalMagnitude (highCut, f, sampleRate), 1.0, 1.0e-9);
            }
        }
    }
}

// The band is measured from the gain of the last redesign, not from the last request. Small steps
// therefore add up: 0 to 0.04 is ignored, but 0.08 is then compared with 0 and redesigns.
TEST (ShelfDesign, RedesignOnlyPastTheDeadBand)
{
    struct Case
    {
        float last;
        float gain;
        bool redesign;
    };

    // A NaN gain must neither trigger a redesign nor be stored, since every later comparison with
    // a stored NaN would be false.
    const float nan = std::numeric_limits<float>::quiet_NaN();

    for (const auto& c : { Case { -999.0f, 0.0f, true }, Case { 0.0f, 0.05f, false }, Case { 0.0f, 0.06f, true },
                           Case { 2.0f, 1.95f, false }, Case { 2.0f, 1.94f, true }, Case { -6.0f, 6.0f, true },
                           Case { 1.0f, nan, false } })
    {
        // `gainMoved` writes to its second argument, so it gets a copy and the case keeps the
        // starting value for the check below.
        float last = c.last;
        EXPECT_EQ (ShelfDesign::gainMoved (c.gain, last), c.redesign) << c.last << " -> " << c.gain;
        EXPECT_EQ (last, c.redesign ? c.gain : c.last);
    }
}

TEST (ShelfDesign, InvalidInputGivesAFiniteStableDesign)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* name;
        double sampleRate, corner, gain;
        // True where the input leaves no usable shelf and the design must pass the signal
        // unchanged. False only means that flatness is not checked.
        bool flat;
    };

    // A bad rate or a non-finite gain must give a flat design, while a bad corner or a gain of
    // zero must still give finite, stable coefficients.
    for (const auto& c : { Case { "no rate", 0.0, 100.0, 2.0, true }, Case { "rate not a number", nan, 100.0, 2.0, true },
                           Case { "gain not a number", 48000.0, 100.0, nan, true },
                           Case { "infinite gain", 48000.0, 100.0, inf, true },
                           Case { "corner not a number", 48000.0, nan, 2.0, false },
                           Case { "negative corner", 48000.0, -50.0, 0.5, false },
                           Case { "corner past half the rate", 16000.0, 8850.0, 2.0, false },
                           Case { "zero gain", 48000.0, 1000.0, 0.0, false } })
    {
        SCOPED_TRACE (c.name);

        for (const auto& design : { designLowShelf (c.sampleRate, c.corner, c.gain),
                                    designHighShelf (c.sampleRate, c.corner, ShelfDesign::highShelfQ, c.gain) })
        {
            for (const double value : design)
                EXPECT_TRUE (std::isfinite (value));

            EXPECT_TRUE (stable (design));

            if (c.flat)
            {
                EXPECT_TRUE (design[0] == design[3] && design[1] == design[4] && design[2] == design[5]);
            }
        }
    }

    // A corner below 2 Hz is taken as 2 Hz.
    EXPECT_EQ (designLowShelf (48000.0, nan, 2.0), designLowShelf (48000.0, 2.0, 2.0));
    EXPECT_EQ (designHighShelf (48000.0, 1.0, 0.352, 0.5), designHighShelf (48000.0, 2.0, 0.352, 0.5));
}

namespace
{
// The largest sample-to-sample step of a shelf's output on a tone, around a gain move made after `settle`
// samples (a whole number of the tone's periods, so the move meets the tone's peak), with the move made by
// a glide or at once.
double largestStepAroundMove (bool high, double rate, float fromDb, float toDb, double toneHz, bool glide)
{
    GlidingBiquadPair pair;
    auto& shelf = pair[0];
    // This start value makes `followGain` take the first design at once, so the filter settles at
    // `fromDb` without a glide.
    float last = -999.0f;
    ShelfDesign::followGain (pair, rate, fromDb, last, high);

    // A tenth of a second holds 6 periods at 60 Hz and 11 at 110 Hz. The cosine is then at its
    // peak of 0.5, where a sudden change of b0 shows most.
    const int settle = (int) rate / 10;
    const auto design = high ? ShelfDesign::highShelfForGain (rate, toDb) : ShelfDesign::lowShelfForGain (rate, toDb);
    double previous = 0.0, largest = 0.0;

    for (int n = 0; n < settle + (int) rate / 50; ++n)
    {
        if (n == settle)
        {
            if (glide)
                shelf.glideTo (design, GlidingBiquad::glideSamples (rate));
            else
                shelf.setDesign (design);
        }

        const double y = shelf.processSample (0.5 * std::cos (2.0 * pi * toneHz * n / rate));

        // Steps count only from shortly before the move; the jump from silence to 0.5 at the first
        // sample would otherwise be the largest.
        if (n > settle - 100)
            largest = std::max (largest, std::abs (y - previous));

        previous = y;
    }

    return largest;
}
} // namespace

// A gain move glides: on a tone the output steps no further around the move than the tone at the new
// gain does, where a design made at once steps by the change of b0 times the input.
TEST (ShelfDesign, GainMoveGlidesWithoutAStep)
{
    struct Case
    {
        bool high;
        double rate;
        float fromDb, toDb;
        double toneHz;
    };

    for (const auto& c : { Case { true, 96000.0, 0.0f, 6.0f, 60.0 }, Case { true, 96000.0, 6.0f, 0.0f, 60.0 },
                           Case { true, 192000.0, -6.0f, 6.0f, 110.0 }, Case { true, 48000.0, 0.0f, -6.0f, 60.0 } })
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, " + juce::String (c.fromDb) + " -> " + juce::String (c.toDb));
        // For 60 Hz at 96 kHz this is about 0.00236, so the sudden move must step by more than
        // 0.0118 and the glided one by at most 0.0035.
        const double tone = 2.0 * pi * c.toneHz / c.rate * 0.5 * 1.2;  // the tone's own step, with the shelf's gain
        const double atOnce = largestStepAroundMove (c.high, c.rate, c.fromDb, c.toDb, c.toneHz, false);
        const double glided = largestStepAroundMove (c.high, c.rate, c.fromDb, c.toDb, c.toneHz, true);
        // Shows that the move is audible without a glide; otherwise the bound on the glided step
        // would prove nothing.
        EXPECT_GT (atOnce, 5.0 * tone);
        EXPECT_LE (glided, 1.5 * tone);
    }
}

// What starts over designs at once: a forced redesign (-999) and a reset; a move of 0.05 dB does nothing.
TEST (ShelfDesign, ForcedRedesignAndResetTakeTheDesignAtOnce)
{
    const double rate = 48000.0;
    GlidingBiquadPair pair;
    float last = -999.0f;

    EXPECT_TRUE (ShelfDesign::followGain (pair, rate, 3.0f, last, false));
    EXPECT_FALSE (pair[0].isGliding());
    // A filter given the design directly serves as the reference; comparing it with the second
    // filter shows that the pair is designed together.
    GlidingBiquad direct;
    direct.setDesign (ShelfDesign::lowShelfForGain (rate, 3.0f));
    EXPECT_EQ (pair[1].getNormalisedDesign(), direct.getNormalisedDesign());

    EXPECT_FALSE (ShelfDesign::followGain (pair, rate, 3.05f, last, false));
    EXPECT_FALSE (pair[0].isGliding());

    EXPECT_TRUE (ShelfDesign::followGain (pair, rate, -2.0f, last, false));
    EXPECT_TRUE (pair[0].isGliding() && pair[1].isGliding());

    // The reset arrives mid-glide and must land on the target of -2 dB, not stay between the two
    // designs or return to 3 dB.
    resetFilterStates (pair);
    EXPECT_FALSE (pair[0].isGliding());
    direct.setDesign (ShelfDesign::lowShelfForGain (rate, -2.0f));
    EXPECT_EQ (pair[0].getNormalisedDesign(), direct.getNormalisedDesign());
    EXPECT_EQ (pair[0].processSample (0.0), 0.0);
}
