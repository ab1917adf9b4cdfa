/*
 * Checks a random, slowly drifting delay against models that share none of its code: libc's
 * generator for the targets, a sawtooth whose values reveal the delay, and second instances fed
 * equivalent input. A test prepares a modulator, pushes a signal through run and compares the
 * returned copy or the getters with the model. State carries over between runs on one modulator,
 * so sample counts matter: at 48 kHz a new target is due every interval48k samples. The seeds 42
 * and 137 belong to channels 0 and 1.
 */
#include <gtest/gtest.h>

#include "MallocCounter.h"
#include "engine/WowModulator.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace
{
// The C library's drand48 family runs the same 48-bit generator as juce::Random; jrand48 returns the top
// 32 bits of the new state, which nextFloat scales by 2^-32 and keeps below 1.
class LibcSequence
{
public:
    // Stores the low 48 bits of the seed as three words, lowest first, as jrand48 reads them: seed
    // 42 becomes 42, 0, 0. Seeding through srand48 would not match, since it puts its own constant
    // in the low word.
    explicit LibcSequence (std::uint64_t seed)
    {
        state[0] = (unsigned short) (seed & 0xffff);
        state[1] = (unsigned short) ((seed >> 16) & 0xffff);
        state[2] = (unsigned short) ((seed >> 32) & 0xffff);
    }

    float nextFloat()
    {
        // jrand48 returns a signed value; the cast maps -1 to 4294967295 instead of letting it
        // become a negative float.
        const auto bits = (std::uint32_t) jrand48 (state);
        // Values close to 2^32 round up to it as floats and would give exactly 1, hence the cap.
        return std::min ((float) bits * 0x1p-32f, 1.0f - FLT_EPSILON);
    }

private:
    unsigned short state[3];
};

constexpr double rate = 48000.0;
// Samples from one target draw to the next at 48 kHz: 1.25 x 48000 = 60000, less one.
constexpr int interval48k = 59999;

using Signal = std::vector<std::vector<float>>;

// Takes the signal by value and processes that copy in place, so the caller's input stays usable
// for comparison. It needs one or two channels of equal length. The last block may be shorter:
// 59999 samples make 117 blocks of 512 and one of 95.
Signal run (WowModulator& modulator, Signal signal, float depth, int blockSize = 512)
{
    const int numChannels = (int) signal.size();
    const int numSamples = (int) signal[0].size();

    for (int start = 0; start < numSamples; start += blockSize)
    {
        float* channels[2] {};

        for (int ch = 0; ch < numChannels; ++ch)
            channels[ch] = signal[(size_t) ch].data() + start;

        modulator.process (channels, std::min (blockSize, numSamples - start), numChannels, depth);
    }

    return signal;
}

// A sawtooth of slope 1/1024 per sample: on its straight stretches the third-order Lagrange read is exact,
// so the delay of every output sample can be read back from its value.
constexpr int rampPeriod = 1024;

// Rises from -0.5 and falls back to it at each multiple of 1024. The steps are exact in float, so
// the input itself carries no rounding error.
float ramp (int n)
{
    return (float) (n % rampPeriod) / (float) rampPeriod - 0.5f;
}

Signal rampSignal (int numChannels, int numSamples)
{
    Signal signal ((size_t) numChannels, std::vector<float> ((size_t) numSamples));

    for (auto& channel : signal)
        for (int n = 0; n < numSamples; ++n)
            channel[(size_t) n] = ramp (n);

    return signal;
}

// Just after a drop the delayed read still lands on the previous tooth, or on the empty line at
// the start. The longest delay at 48 kHz is about 6.9 samples, so 40 leaves ample room for the
// interpolation's neighbours.
bool delayReadable (int n)
{
    return n % rampPeriod >= 40;
}

// On a straight stretch a delay of d lowers the output by d / 1024. With n = 100 and a delay of 3,
// ramp gives -0.40234375, the output is -0.4052734375, and the difference times 1024 is 3.
double measuredDelay (const std::vector<float>& output, int n)
{
    return (double) (ramp (n) - output[(size_t) n]) * rampPeriod;
}
} // namespace

TEST (WowModulator, PreparationConstantsFollowTheRate)
{
    struct Case
    {
        double sampleRate;
        float maxDepth;
        int interval;
    };

    // The depth limit grows in proportion to the rate; the interval is 1.25 s less one sample, so
    // 44100 gives 55125 - 1.
    for (const auto& c : { Case { 44100.0, 5.4063f, 55124 }, Case { 48000.0, 5.8844f, interval48k },
                           Case { 96000.0, 11.7688f, 119999 }, Case { 192000.0, 23.5376f, 239999 } })
    {
        SCOPED_TRACE (c.sampleRate);
        WowModulator modulator;
        modulator.prepare (c.sampleRate);
        EXPECT_NEAR (modulator.getMaxDepthSamples(), c.maxDepth, 1.0e-3f);
        EXPECT_EQ (modulator.getTargetInterval(), c.interval);
        // A 1.5 Hz one-pole; computed in single precision, so only to about 1e-3 of its value.
        const double onePole = 1.0 - std::exp (-juce::MathConstants<double>::twoPi * 1.5 / c.sampleRate);
        EXPECT_NEAR (modulator.getSmoothingCoefficient(), onePole, 1.0e-3 * onePole);
    }
}

TEST (WowModulator, PreparationWithAnInvalidRateChangesNothing)
{
    for (const double bad : { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        WowModulator modulator;
        // A valid rate goes first, so there are settings that the bad one could overwrite.
        modulator.prepare (96000.0);
        modulator.prepare (bad);
        EXPECT_EQ (modulator.getSampleRate(), 96000.0) << bad;
        EXPECT_EQ (modulator.getTargetInterval(), 119999) << bad;
    }
}

TEST (WowModulator, TargetsFollowTheSeededSequencesAcrossPreparations)
{
    WowModulator modulator;
    modulator.prepare (rate);
    LibcSequence expected[2] { LibcSequence (42), LibcSequence (137) };

    // A target is drawn on the first sample after a reset and then every interval samples.
    auto silence = Signal (2, std::vector<float> (interval48k));

    for (int draw = 0; draw < 4; ++draw)
    {
        // Exactly one interval long, so each pass holds one draw per channel, on its first sample.
        run (modulator, silence, 1.0f);

        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (modulator.getTargetPosition (ch), expected[ch].nextFloat()) << "draw " << draw << " channel " << ch;
    }

    // Preparing again restarts the countdown but not the generators.
    modulator.prepare (44100.0);
    run (modulator, Signal (2, std::vector<float> (1)), 1.0f);

    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (modulator.getTargetPosition (ch), expected[ch].nextFloat()) << "after preparation, channel " << ch;
}

TEST (WowModulator, MonoRunsChannelZerosPathOnly)
{
    WowModulator mono, stereo;
    mono.prepare (rate);
    stereo.prepare (rate);

    // Two whole intervals, so the extra stereo sample run on mono afterwards falls on a draw.
    const auto input = rampSignal (2, 2 * interval48k);
    const auto monoOut = run (mono, Signal { input[0] }, 1.0f);
    const auto stereoOut = run (stereo, input, 1.0f);

    EXPECT_EQ (monoOut[0], stereoOut[0]);
    EXPECT_EQ (mono.getTargetPosition (1), 0.0f);
    EXPECT_EQ (mono.getSmoothedPosition (1), 0.0f);

    // Channel 1's generator has not moved: its first draw is still the first value of its sequence.
    run (mono, Signal (2, std::vector<float> (1)), 1.0f);
    EXPECT_EQ (mono.getTargetPosition (1), LibcSequence (137).nextFloat());
    EXPECT_NE (stereoOut[0], stereoOut[1]);
}

// The delay read back from the output matches an independent model of the random walk: the libc sequence,
// the one-pole toward each target and the delay of one sample plus the swing.
TEST (WowModulator, DelayFollowsTheSmoothedRandomWalkWithinItsRange)
{
    for (const float depth : { 1.0f, 0.01f })
    {
        SCOPED_TRACE (depth);
        WowModulator modulator;
        modulator.prepare (rate);
        const int numSamples = 3 * (int) rate;
        const auto output = run (modulator, rampSignal (2, numSamples), depth);

        const float coefficient = 1.0f - std::exp (-9.424778f / (float) rate);
        // The swing in samples: about 5.88 at depth 1 and 0.059 at depth 0.01.
        const float swing = depth * (float) rate * 0.00012259191f;

        for (int ch = 0; ch < 2; ++ch)
        {
            LibcSequence sequence (ch == 0 ? 42 : 137);
            float target = 0.0f, smoothed = 0.0f;
            double lowest = 1.0e9, highest = -1.0e9, largestError = 0.0;

            for (int n = 0; n < numSamples; ++n)
            {
                if (n % interval48k == 0)
                    target = sequence.nextFloat();

                smoothed = (target - smoothed) * coefficient + smoothed;
                const double expectedDelay = (double) (smoothed * swing + 1.0f);

                // Skips only the measurement: the model above must step on every sample or it
                // would fall behind the modulator.
                if (! delayReadable (n))
                    continue;

                const double delay = measuredDelay (output[(size_t) ch], n);
                largestError = std::max (largestError, std::abs (delay - expectedDelay));
                lowest = std::min (lowest, delay);
                highest = std::max (highest, delay);
            }

            // Float rounding of about 3e-8 in the output grows to 3e-5 samples once scaled by
            // 1024, well within this tolerance.
            EXPECT_LT (largestError, 2.0e-3) << "channel " << ch;
            EXPECT_GE (lowest, 1.0 - 2.0e-3) << "channel " << ch;
            EXPECT_LE (highest, 1.0 + swing + 2.0e-3) << "channel " << ch;
            // The walk must really move: at depth 1 the delay has to span more than 0.2 x 5.88,
            // about 1.18 samples.
            EXPECT_GT (highest - lowest, 0.2 * swing) << "channel " << ch;
        }
    }
}

TEST (WowModulator, DepthOutsideItsRangeIsLimited)
{
    struct Case
    {
        float depth;
        float behavesLike;
    };

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const auto input = rampSignal (2, 20000);

    // NaN and negative depths must act as 0, depths above 1 as 1.
    for (const auto& c : { Case { nan, 0.0f }, Case { -5.0f, 0.0f }, Case { -inf, 0.0f }, Case { 1.0e9f, 1.0f },
                           Case { inf, 1.0f } })
    {
        SCOPED_TRACE (c.depth);
        WowModulator modulator, reference;
        modulator.prepare (rate);
        reference.prepare (rate);
        EXPECT_EQ (run (modulator, input, c.depth), run (reference, input, c.behavesLike));
    }

    // Without swing the line is a plain one-sample delay.
    WowModulator still;
    still.prepare (rate);
    const auto output = run (still, input, 0.0f);

    // Starts at 1 because the first output comes from the still empty line.
    for (int n = 1; n < 20000; ++n)
        ASSERT_EQ (output[0][(size_t) n], input[0][(size_t) n - 1]) << n;
}

TEST (WowModulator, BadAndExtremeInputGivesFiniteOutput)
{
    constexpr int numSamples = 4000;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    struct Case
    {
        const char* name;
        float (*sample) (int);
        // Interpolation can overshoot at a jump, so inputs of size 1 are allowed 1.5; an infinite
        // bound leaves only the finiteness check.
        float bound;
        float settled;  // the value every output takes once the line is full, or NaN when there is none
    };

    // The tiny inputs are still normal floats, not denormals, yet their bound of 0 demands an
    // output of exactly zero.
    const Case cases[] {
        { "silence", [] (int) { return 0.0f; }, 0.0f, 0.0f },
        { "square", [] (int n) { return (n / 240) % 2 == 0 ? 1.0f : -1.0f; }, 1.5f, nan },
        { "dc", [] (int) { return 1.0f; }, 1.5f, 1.0f },
        { "tiny", [] (int n) { return (n % 2 == 0 ? 1.0e-20f : -1.0e-30f); }, 0.0f, 0.0f },
        { "float limit", [] (int n) { return (n % 2 == 0 ? FLT_MAX : -FLT_MAX); }, inf, nan },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Signal input (2, std::vector<float> (numSamples));

        for (auto& channel : input)
            for (int n = 0; n < numSamples; ++n)
                channel[(size_t) n] = c.sample (n);

        WowModulator modulator;
        modulator.prepare (rate);
        const auto output = run (modulator, input, 1.0f);

        for (const auto& channel : output)
        {
            for (const float y : channel)
            {
                ASSERT_TRUE (std::isfinite (y) && std::abs (y) <= c.bound) << y;
            }

            if (! std::isnan (c.settled))
            {
                for (int n = 40; n < numSamples; ++n)
                {
                    ASSERT_NEAR (channel[(size_t) n], c.settled, 1.0e-6f) << n;
                }
            }
        }
    }

    // A sample that is not finite counts as silence and leaves nothing behind.
    for (const float bad : { nan, inf, -inf })
    {
        SCOPED_TRACE (bad);
        auto poisoned = rampSignal (2, numSamples);
        auto clean = poisoned;

        for (const int n : { 100, 101, 2500 })
        {
            poisoned[0][(size_t) n] = poisoned[1][(size_t) n] = bad;
            clean[0][(size_t) n] = clean[1][(size_t) n] = 0.0f;
        }

        WowModulator modulator, reference;
        modulator.prepare (rate);
        reference.prepare (rate);
        // NaN never equals itself, so one surviving in the output fails this comparison.
        EXPECT_EQ (run (modulator, poisoned, 1.0f), run (reference, clean, 1.0f));
    }
}

TEST (WowModulator, ResetClearsTheLinesButNotTheSequences)
{
    WowModulator modulator;
    modulator.prepare (rate);
    run (modulator, rampSignal (2, 5000), 1.0f);
    modulator.reset();

    EXPECT_EQ (modulator.getSmoothedPosition (0), 0.0f);
    EXPECT_EQ (modulator.getTargetPosition (1), 0.0f);

    // Reset restarts the countdown, so the first of these samples draws the second value of each
    // sequence.
    const auto output = run (modulator, Signal (2, std::vector<float> (200)), 1.0f);

    for (const auto& channel : output)
        for (const float y : channel)
            ASSERT_EQ (y, 0.0f);

    LibcSequence second (42);
    second.nextFloat();
    EXPECT_EQ (modulator.getTargetPosition (0), second.nextFloat());
}

TEST (WowModulator, DoubleSamplesRunTheSingleprecisionModulation)
{
    WowModulator floats, doubles;
    floats.prepare (rate);
    doubles.prepare (rate);

    constexpr int numSamples = 3000;
    std::vector<double> left (numSamples), right (numSamples);

    for (int n = 0; n < numSamples; ++n)
    {
        // The added 1.0e-9 is lost when a value near 0.7 becomes a float, so the rounding to
        // single precision is exercised.
        left[(size_t) n] = 0.7 * std::sin (0.013 * n) + 1.0e-9;
        right[(size_t) n] = 0.3 * std::cos (0.021 * n);
    }

    Signal expected { std::vector<float> (left.begin(), left.end()), std::vector<float> (right.begin(), right.end()) };
    expected = run (floats, expected, 0.6f, numSamples);

    double* channels[] { left.data(), right.data() };
    doubles.process (channels, numSamples, 2, 0.6f);

    for (int n = 0; n < numSamples; ++n)
    {
        ASSERT_EQ (left[(size_t) n], (double) expected[0][(size_t) n]) << n;
        ASSERT_EQ (right[(size_t) n], (double) expected[1][(size_t) n]) << n;
    }
}

TEST (WowModulator, ProcessingDoesNotAllocate)
{
    if (! MallocCounter::available())
        GTEST_SKIP() << "malloc is owned by the sanitizer in this build";

    WowModulator modulator;
    modulator.prepare (rate);
    auto signal = rampSignal (2, 512);
    float* channels[] { signal[0].data(), signal[1].data() };

    // Created after the signal, whose vectors allocate.
    MallocCounter counter;

    // 300 blocks of 512 are 153600 samples, enough to pass the draws at 0, 59999 and 119998.
    for (int block = 0; block < 300; ++block)
        modulator.process (channels, 512, 2, 1.0f);

    EXPECT_EQ (counter.count(), 0);
}
