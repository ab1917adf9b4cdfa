#include <gtest/gtest.h>

#include "MallocCounter.h"
#include "engine/HysteresisStage.h"
#include "engine/HysteresisStageRun.h"

#include <cfloat>
#include <complex>
#include <cstring>
#include <limits>
#include <vector>

using AmalgoraEngine::AMALGORA_ENGINE_BUILD::processHysteresisFrame;
using AmalgoraEngine::AMALGORA_ENGINE_BUILD::processHysteresisSample;
using AmalgoraEngine::AMALGORA_ENGINE_BUILD::processQuietStereoHysteresisRun;
using AmalgoraEngine::AMALGORA_ENGINE_BUILD::stereoHysteresisRunIsQuiet;

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;

template <typename T>
using Signal = std::vector<std::vector<T>>;

struct StageRun
{
    double rate = 48000.0;
    float amount = 1.0f;
    float bloom = 0.0f;
    float subLowPass = 0.0f;
    bool present = true;
    int blockSize = 512;
};

// Drives the stage the way the oversampled chain does: the block calls, then every sample frame with the
// channels in order.
template <typename T>
void processInPlace (HysteresisStage& stage, Signal<T>& signal, const StageRun& run, std::array<float, 2>& blend)
{
    const int numChannels = (int) signal.size();
    const int numSamples = (int) signal[0].size();

    for (int start = 0; start < numSamples; start += run.blockSize)
    {
        const auto block = HysteresisStage::makeBlockSettings (run.rate, run.bloom, run.subLowPass, numChannels, run.present);

        if (! (block.bloom > 0.0f))
            stage.clearBloom();

        stage.beginBlock (run.amount);

        for (int i = start; i < std::min (numSamples, start + run.blockSize); ++i)
            for (int ch = 0; ch < numChannels; ++ch)
                signal[(size_t) ch][(size_t) i] = processHysteresisSample (stage, block, ch, signal[(size_t) ch][(size_t) i],
                                                                           run.amount, blend[(size_t) ch]);
    }
}

template <typename T>
Signal<T> process (HysteresisStage& stage, Signal<T> signal, const StageRun& run, std::array<float, 2>& blend)
{
    processInPlace (stage, signal, run, blend);
    return signal;
}

template <typename T = float>
Signal<T> process (const Signal<T>& signal, const StageRun& run)
{
    HysteresisStage stage;
    stage.prepare (run.rate, (int) signal.size());
    std::array<float, 2> blend {};
    return process (stage, signal, run, blend);
}

std::vector<float> sine (int numSamples, double frequency, double rate, double amplitude, double phase = 0.0)
{
    std::vector<float> s ((size_t) numSamples);

    for (int n = 0; n < numSamples; ++n)
        s[(size_t) n] = (float) (amplitude * std::sin (2.0 * pi * frequency * n / rate + phase));

    return s;
}

// Complex amplitude of one frequency over [start, end).
std::complex<double> component (const std::vector<float>& signal, int start, int end, double frequency, double rate)
{
    std::complex<double> sum;

    for (int n = start; n < end; ++n)
        sum += (double) signal[(size_t) n] * std::polar (1.0, -2.0 * pi * frequency * n / rate);

    return sum * (2.0 / (end - start));
}

// Amplitude over the whole periods that fit into the last `seconds` of the signal.
double amplitude (const std::vector<float>& signal, double frequency, double rate, double seconds = 1.0)
{
    const int end = (int) signal.size();
    const int window = (int) std::round (std::floor (seconds * frequency) * rate / frequency);
    return std::abs (component (signal, end - window, end, frequency, rate));
}

// The band's four Butterworth sections (two high-pass at 31.5 Hz, two low-pass at the limit), analog
// prototypes at the prewarped frequency.
double bandMagnitude (double frequency, double limit, double rate)
{
    const auto warped = [rate, frequency] (double corner)
    { return std::tan (pi * frequency / rate) / std::tan (pi * corner / rate); };
    const double h = warped (31.5), l = warped (limit);
    return (h * h * h * h / (1.0 + h * h * h * h)) * (1.0 / (1.0 + l * l * l * l));
}

// 25 Hz amplitude of |sin| with a sign that flips at every falling zero crossing, per unit of the sine.
double subOctaveShare()
{
    std::complex<double> sum;
    constexpr int steps = 100000;

    for (int i = 0; i < steps; ++i)
    {
        const double theta = 4.0 * pi * (i + 0.5) / steps - pi;
        const double sign = theta < pi ? 1.0 : -1.0;
        sum += std::abs (std::sin (theta)) * sign * std::polar (1.0, -theta / 2.0);
    }

    return 2.0 * std::abs (sum) / steps;
}
} // namespace

TEST (HysteresisStage, FiftyHertzGainsATwentyFiveHertzSubOctave)
{
    constexpr double rate = 48000.0;
    const auto input = sine (3 * (int) rate, 50.0, rate, 0.5);

    for (const float amount : { 1.0f, 0.5f })
    {
        SCOPED_TRACE (amount);
        StageRun run;
        run.amount = amount;
        const auto output = process (Signal<float> { input }, run)[0];

        // y = x + |band| x flip-flop x amount x 0.5, with the gate open and the blend settled at 1.
        const double band = 0.5 * bandMagnitude (50.0, (1.0 + amount) * 63.2, rate);
        EXPECT_NEAR (amplitude (output, 25.0, rate), band * subOctaveShare() * amount * 0.5, 0.03 * band * amount);
        EXPECT_NEAR (amplitude (output, 50.0, rate), 0.5, 0.005);
        EXPECT_LT (amplitude (input, 25.0, rate), 1.0e-5);
    }

    StageRun off;
    off.amount = 0.0f;
    EXPECT_EQ (process (Signal<float> { input }, off)[0], input);
}

TEST (HysteresisStage, SubLowPassChoiceShapesTheSubOctave)
{
    constexpr double rate = 48000.0;
    const Signal<float> input { sine (3 * (int) rate, 50.0, rate, 0.5) };

    // The sub-octave's odd harmonics (75, 125, 175 Hz) fall through two or four one-poles at the band limit.
    const double g = 1.0 - std::exp (-2.0 * pi * 126.4 / rate);
    const auto onePole = [g, rate] (double f) { return std::abs (g / (1.0 - (1.0 - g) * std::polar (1.0, -2.0 * pi * f / rate))); };

    StageRun run;
    const auto unfiltered = process (input, run)[0];

    for (const int poles : { 2, 4 })
    {
        run.subLowPass = poles == 2 ? 1.0f : 2.0f;
        const auto filtered = process (input, run)[0];

        for (const double f : { 25.0, 75.0, 175.0 })
            EXPECT_NEAR (amplitude (filtered, f, rate) / amplitude (unfiltered, f, rate), std::pow (onePole (f), poles), 0.02)
                << poles << " poles, " << f << " Hz";
    }

    // Choices outside 0..2 are limited: 7 runs four poles, a negative or missing one none.
    run.subLowPass = 2.0f;
    const auto fourPoles = process (input, run)[0];
    run.subLowPass = 7.0f;
    EXPECT_EQ (process (input, run)[0], fourPoles);

    for (const float choice : { -3.0f, std::numeric_limits<float>::quiet_NaN() })
    {
        run.subLowPass = choice;
        EXPECT_EQ (process (input, run)[0], unfiltered) << choice;
    }
}

TEST (HysteresisStage, TheStereoPairSharesTheLeftFlipFlop)
{
    constexpr double rate = 48000.0;
    const int numSamples = 2 * (int) rate;
    const auto low = sine (numSamples, 50.0, rate, 0.5);
    const std::vector<float> silence ((size_t) numSamples);
    const StageRun run;

    // Only the right channel has low content: its sign never flips, so no sub-octave.
    const auto rightOnly = process (Signal<float> { silence, low }, run);
    EXPECT_LT (amplitude (rightOnly[1], 25.0, rate), 1.0e-4);
    EXPECT_EQ (rightOnly[0], silence);

    // The same right channel alone, as mono, runs its own flip-flop.
    EXPECT_GT (amplitude (process (Signal<float> { low }, run)[0], 25.0, rate), 0.02);

    // The right channel flips when the left does, whatever its own phase.
    const auto shifted = sine (numSamples, 50.0, rate, 0.5, 0.5 * pi);
    const auto both = process (Signal<float> { low, shifted }, run);
    EXPECT_GT (amplitude (both[1], 25.0, rate), 0.02);
}

// Residues far below hearing that cross zero in a pause must not decide the sub-octave's phase at the next
// onset: after any pause the stage answers a low note the same way, whatever the pause held.
TEST (HysteresisStage, FlipFlopRestsWhileTheBandIsSilent)
{
    constexpr double rate = 48000.0;
    const auto note = sine ((int) (0.3 * rate), 50.0, rate, 0.5);
    const int pause = (int) (0.5 * rate);

    for (juce::int64 seed : { 1, 2, 3, 4, 5, 6 })
    {
        juce::Random random (seed);
        std::vector<float> input (note);

        for (int i = 0; i < pause; ++i)
            input.push_back ((float) ((random.nextDouble() * 2.0 - 1.0) * 1.0e-9));

        input.insert (input.end(), note.begin(), note.end());
        const auto output = process (Signal<float> { input }, StageRun {})[0];
        const auto second = output.size() - note.size();

        // Once the onset's first crossings are past, the sub-octave runs in the same phase as the first time.
        for (auto i = (size_t) (0.05 * rate); i < note.size(); ++i)
            ASSERT_NEAR (output[second + i], output[i], 1.0e-3f) << "seed " << seed << ", sample " << i;
    }
}

TEST (HysteresisStage, BlendFollowsTheSignalPresence)
{
    constexpr double rate = 96000.0;
    const int numSamples = (int) rate / 2;
    const Signal<float> input { sine (numSamples, 50.0, rate, 0.5) };

    HysteresisStage stage;
    stage.prepare (rate, 1);
    std::array<float, 2> blend {};
    StageRun run;
    run.rate = rate;
    run.blockSize = 960;  // 10 ms

    process (stage, input, run, blend);
    EXPECT_NEAR (blend[0], 1.0f, 1.0e-4f);

    // Silence at the chain input: the blend falls with the 20 ms coefficient while the filters keep running.
    run.present = false;
    process (stage, Signal<float> { sine (1920, 50.0, rate, 0.5) }, run, blend);
    EXPECT_NEAR (blend[0], std::exp (-1.0f), 0.01f);

    process (stage, input, run, blend);
    EXPECT_EQ (blend[0], 0.0f);
    EXPECT_EQ (process (stage, input, run, blend), input);

    // A stage that does not run (amount 0) leaves the follower where it was.
    blend[0] = 0.25f;
    run.amount = 0.0f;
    run.present = true;
    process (stage, input, run, blend);
    EXPECT_EQ (blend[0], 0.25f);
}

TEST (HysteresisStage, NegatedAllPassInvertsTheLowEndAndPassesTheTop)
{
    constexpr int numSamples = 48000;

    struct Case
    {
        const char* name;
        float (*sample) (int);
        float (*expected) (int);
    };

    for (const auto& c : { Case { "0 Hz", [] (int) { return 0.25f; }, [] (int) { return -0.25f; } },
                           Case { "half the rate", [] (int n) { return n % 2 == 0 ? 0.25f : -0.25f; },
                                  [] (int n) { return n % 2 == 0 ? 0.25f : -0.25f; } } })
    {
        SCOPED_TRACE (c.name);
        Signal<float> input (1, std::vector<float> (numSamples));

        for (int n = 0; n < numSamples; ++n)
            input[0][(size_t) n] = c.sample (n);

        StageRun run;
        run.bloom = 1.0f;
        const auto output = process (input, run)[0];

        for (int n = numSamples / 2; n < numSamples; ++n)
            ASSERT_NEAR (output[(size_t) n], c.expected (n), 1.0e-4f) << n;
    }
}

// Turning bloom off lets the all-pass's phase shift fade out instead of leaving the output at once; once
// faded, the stage gives exactly what it gives without bloom.
TEST (HysteresisStage, BloomOffGlidesAndThenMatchesNoBloom)
{
    constexpr double rate = 96000.0;
    constexpr int half = 48000;
    const auto tone = sine (2 * half, 60.0, rate, 0.5);

    StageRun on;
    on.rate = rate;
    on.bloom = 1.0f;
    StageRun off = on;
    off.bloom = 0.0f;

    HysteresisStage stage;
    stage.prepare (rate, 1);
    std::array<float, 2> blend {};
    Signal<float> first { std::vector<float> (tone.begin(), tone.begin() + half) };
    Signal<float> second { std::vector<float> (tone.begin() + half, tone.end()) };
    const auto bloomed = process (stage, first, on, blend)[0];
    const auto released = process (stage, second, off, blend)[0];

    const auto largestStep = [] (const std::vector<float>& x, size_t from, size_t to, float previous)
    {
        float largest = 0.0f;

        for (size_t i = from; i < to; ++i)
        {
            largest = std::max (largest, std::abs (x[i] - previous));
            previous = x[i];
        }

        return largest;
    };

    const float steady = largestStep (bloomed, half / 2, half, bloomed[half / 2 - 1]);
    EXPECT_LE (largestStep (released, 0, half / 4, bloomed.back()), 1.5f * steady);

    const auto plain = process (Signal<float> { tone }, off)[0];

    for (int n = half / 4; n < half; ++n)
        ASSERT_EQ (released[(size_t) n], plain[(size_t) (half + n)]) << n;
}

// A change of the sub low-pass choice while a low tone plays cross-fades from what is playing to the new
// choice: no sample steps further than the steady tone's, and once the fade is over the output is exactly
// that of a stage that played the new choice all along (every pole kept following the signal).
TEST (HysteresisStage, SubLowPassChangesGlideAndThenMatchTheNewChoice)
{
    constexpr double rate = 96000.0;
    constexpr int segment = 24000;
    constexpr int fadeLength = 1920;  // 20 ms
    const auto tone = sine (4 * segment, 60.0, rate, 0.5);

    struct Change
    {
        int at;
        float choice;  // 0 off, 1 two poles, 2 four poles
    };

    struct Case
    {
        const char* name;
        std::vector<Change> changes;  // the first at 0
    };

    const Case cases[] {
        { "four poles, off, four poles", { { 0, 2.0f }, { segment, 0.0f }, { 2 * segment, 2.0f } } },
        { "off, two poles, off", { { 0, 0.0f }, { segment, 1.0f }, { 2 * segment, 0.0f } } },
        { "four poles, two poles, four poles", { { 0, 2.0f }, { segment, 1.0f }, { 2 * segment, 2.0f } } },
        { "off, then four poles and two during the fade", { { 0, 0.0f }, { segment, 2.0f }, { segment + 500, 1.0f } } },
    };

    const auto largestStep = [] (const std::vector<float>& x, size_t from, size_t to)
    {
        float largest = 0.0f;

        for (size_t i = from; i < to; ++i)
            largest = std::max (largest, std::abs (x[i] - x[i - 1]));

        return largest;
    };

    StageRun run;
    run.rate = rate;
    float steady = 0.0f;

    for (const float choice : { 0.0f, 1.0f, 2.0f })
    {
        run.subLowPass = choice;
        steady = std::max (steady, largestStep (process (Signal<float> { tone }, run)[0], segment, tone.size()));
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HysteresisStage stage;
        stage.prepare (rate, 1);
        std::array<float, 2> blend {};
        std::vector<float> output;

        for (size_t i = 0; i < c.changes.size(); ++i)
        {
            const auto from = (size_t) c.changes[i].at;
            const auto to = i + 1 < c.changes.size() ? (size_t) c.changes[i + 1].at : tone.size();
            run.subLowPass = c.changes[i].choice;
            const auto part = process (stage, Signal<float> { std::vector<float> (tone.begin() + (long) from, tone.begin() + (long) to) },
                                       run, blend)[0];
            output.insert (output.end(), part.begin(), part.end());
        }

        for (size_t i = 1; i < c.changes.size(); ++i)
        {
            const auto at = (size_t) c.changes[i].at;
            EXPECT_LE (largestStep (output, at, at + segment / 4), 1.5f * steady) << "change at " << at;
        }

        run.subLowPass = c.changes.back().choice;
        const auto allAlong = process (Signal<float> { tone }, run)[0];

        for (auto n = (size_t) (c.changes.back().at + fadeLength + 16); n < tone.size(); ++n)
            ASSERT_EQ (output[n], allAlong[n]) << n;
    }
}

// The amount turned to 0 with bloom on, driven as the chain does: the amount ramps down over 5 ms and bloom
// counts as off from the block whose target is 0. The all-pass fades out before the stage stops, rather
// than its phase shift leaving the output when the amount reaches 0; turned back up (also during that
// fade) nothing jumps either, and once faded the stage passes its input untouched.
TEST (HysteresisStage, TurnedDownWithBloomTheAllPassFadesBeforeTheStageStops)
{
    constexpr double rate = 96000.0;
    constexpr int segment = 48000;
    constexpr int ramp = 480;  // 5 ms
    constexpr int blockSize = 512;

    struct Case
    {
        const char* name;
        int down;  // samples at a target of 0 before the amount returns
    };

    for (const auto& c : { Case { "stays down", segment }, Case { "back up during the fade", 960 } })
    {
        SCOPED_TRACE (c.name);
        const int length = 2 * segment + c.down;
        const auto tone = sine (length, 60.0, rate, 0.5);
        HysteresisStage stage;
        stage.prepare (rate, 1);
        std::array<float, 2> blend {};
        std::vector<float> output ((size_t) length);
        float amount = 1.0f;

        const auto run = [&] (int from, int to, float target)
        {
            const float step = (target - amount) / ramp;

            for (int start = from; start < to; start += blockSize)
            {
                const auto block = HysteresisStage::makeBlockSettings (rate, target > 0.0f ? 1.0f : 0.0f, 2.0f, 1, true);

                if (! (block.bloom > 0.0f))
                    stage.clearBloom();

                stage.beginBlock (target);

                for (int n = start; n < std::min (to, start + blockSize); ++n)
                {
                    amount = std::abs (target - amount) > std::abs (step) ? amount + step : target;
                    output[(size_t) n] = processHysteresisSample (stage, block, 0, tone[(size_t) n], amount, blend[0]);
                }
            }
        };

        run (0, segment, 1.0f);
        run (segment, segment + c.down, 0.0f);
        run (segment + c.down, length, 1.0f);

        const auto largestStep = [&output] (int from, int to)
        {
            float largest = 0.0f;

            for (int n = from; n < to; ++n)
                largest = std::max (largest, std::abs (output[(size_t) n] - output[(size_t) n - 1]));

            return largest;
        };

        const float steady = largestStep (segment / 2, segment);
        EXPECT_LE (largestStep (segment, segment + segment / 4), 1.5f * steady);
        EXPECT_LE (largestStep (segment + c.down, segment + c.down + segment / 4), 1.5f * steady);

        if (c.down == segment)
        {
            for (int n = segment + 2000; n < 2 * segment; ++n)
                ASSERT_EQ (output[(size_t) n], tone[(size_t) n]) << n;
        }
    }
}

TEST (HysteresisStage, BloomCornerFollowsTheBandEnvelope)
{
    constexpr double rate = 48000.0;
    const int numSamples = 2 * (int) rate;
    constexpr double probe = 1000.0;
    const auto tone = sine (numSamples, probe, rate, 0.1);

    // Phase the negated first-order all-pass gives the probe for a corner.
    const auto allPassPhase = [rate] (double corner)
    {
        const double t = std::tan (pi * corner / rate);
        const double c = (t - 1.0) / (t + 1.0);
        const auto z1 = std::polar (1.0, -2.0 * pi * probe / rate);
        return std::arg (-(c + z1) / (1.0 + c * z1));
    };

    const auto probePhase = [&] (const std::vector<float>& output)
    {
        return std::arg (component (output, numSamples / 2, numSamples, probe, rate) / component (tone, numSamples / 2, numSamples, probe, rate));
    };

    StageRun run;
    run.bloom = 1.0f;

    // Without low content the corner rests at 5 Hz.
    const auto quiet = process (Signal<float> { tone }, run)[0];
    EXPECT_NEAR (probePhase (quiet), allPassPhase (5.0), 2.0e-3);
    EXPECT_NEAR (amplitude (quiet, probe, rate), 0.1, 1.0e-4);

    // A loud 60 Hz moves it up toward 5 + 115 x envelope Hz.
    auto loud = sine (numSamples, 60.0, rate, 1.2);

    for (int n = 0; n < numSamples; ++n)
        loud[(size_t) n] += tone[(size_t) n];

    const double peakBand = 1.2 * bandMagnitude (60.0, 126.4, rate);
    const double phase = probePhase (process (Signal<float> { loud }, run)[0]);
    EXPECT_GT (phase, allPassPhase (5.0 + 115.0 * 0.5 * peakBand));
    EXPECT_LT (phase, allPassPhase (5.0 + 115.0 * peakBand) + 0.01);

    // Half the bloom, half the swing.
    run.bloom = 0.5f;
    const double halfPhase = probePhase (process (Signal<float> { loud }, run)[0]);
    EXPECT_GT (halfPhase, allPassPhase (5.0 + 115.0 * 0.25 * peakBand));
    EXPECT_LT (halfPhase, phase);
}

TEST (HysteresisStage, BandFollowsTheLimitAtEveryRate)
{
    struct Case
    {
        double firstRate, rate;
        float amount;
    };

    // The second preparation is an oversampling-order change: the limit must be designed again at the new rate.
    for (const auto& c : { Case { 48000.0, 48000.0, 0.0f }, Case { 48000.0, 192000.0, 1.0f }, Case { 192000.0, 96000.0, 0.5f },
                           Case { 384000.0, 1536000.0, 1.0f }, Case { 44100.0, 705600.0, 0.0f } })
    {
        HysteresisStage stage;
        stage.prepare (c.firstRate, 2);
        stage.beginBlock (c.amount);
        stage.prepare (c.rate, 2);
        stage.beginBlock (c.amount);

        const double limit = (1.0 + c.amount) * 63.2;
        EXPECT_FLOAT_EQ (stage.bandLimitHz, (float) limit);

        for (const double f : { 20.0, 31.5, 60.0, limit, 300.0 })
        {
            stage.reset();
            const int numSamples = (int) c.rate;
            std::vector<float> band ((size_t) numSamples);
            const auto input = sine (numSamples, f, c.rate, 0.5);

            for (int n = 0; n < numSamples; ++n)
                band[(size_t) n] = stage.processBand (0, input[(size_t) n]);

            // Single-precision sections at low corners and high rates stray by a few tenths of a dB.
            EXPECT_NEAR (20.0 * std::log10 (amplitude (band, f, c.rate, 0.5) / 0.5), 20.0 * std::log10 (bandMagnitude (f, limit, c.rate)), 0.5)
                << f << " Hz at " << c.rate;
        }
    }
}

// Every rate the stage can run at: each host rate up to 384 kHz at each oversampling factor.
TEST (HysteresisStage, StaysStableAtEveryOversampledRate)
{
    for (const double hostRate : { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 352800.0, 384000.0 })
    {
        for (const int factor : { 1, 2, 4 })
        {
            const double rate = hostRate * factor;
            SCOPED_TRACE (juce::String (rate) + " Hz");
            StageRun run;
            run.rate = rate;
            run.bloom = 1.0f;
            run.subLowPass = 2.0f;
            run.blockSize = 512 * factor;

            // A tone above the band passes unchanged; one inside it gains its sub-octave and no more.
            const int numSamples = (int) (0.25 * rate);
            const auto high = process (Signal<float> { sine (numSamples, 1000.0, rate, 0.5) }, run)[0];
            const auto low = process (Signal<float> { sine (numSamples, 50.0, rate, 0.5) }, run)[0];

            EXPECT_NEAR (amplitude (high, 1000.0, rate, 0.1), 0.5, 0.005);

            for (const auto* output : { &high, &low })
                for (const float y : *output)
                    ASSERT_TRUE (std::isfinite (y) && std::abs (y) < 1.0f) << y;
        }
    }
}

TEST (HysteresisStage, BandLimitMovesOnlyPastTheDeadBand)
{
    struct Case
    {
        float from, to;
        bool redesign;
    };

    for (const auto& c : { Case { 63.2f, 63.31f, true }, Case { 63.2f, 63.29f, false }, Case { 100.0f, 99.85f, true },
                           Case { 100.0f, 100.05f, false }, Case { 100.0f, std::numeric_limits<float>::quiet_NaN(), false } })
    {
        HysteresisStage stage;
        stage.prepare (48000.0, 2);
        stage.setBandLimit (c.from);
        const float coefficient = stage.subLowPassCoefficient;
        stage.setBandLimit (c.to);

        EXPECT_EQ (stage.bandLimitHz, c.redesign ? c.to : c.from) << c.from << " -> " << c.to;
        EXPECT_EQ (stage.subLowPassCoefficient != coefficient, c.redesign) << c.from << " -> " << c.to;
    }
}

TEST (HysteresisStage, BadInputAndSettingsGiveFiniteOutput)
{
    constexpr int numSamples = 48000;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    struct Case
    {
        const char* name;
        float (*sample) (int);
        float bloom, subLowPass, amount;
    };

    const Case cases[] {
        { "silence", [] (int) { return 0.0f; }, 1.0f, 2.0f, 1.0f },
        { "full-scale square", [] (int n) { return (n / 480) % 2 == 0 ? 1.0f : -1.0f; }, 1.0f, 1.0f, 1.0f },
        { "dc", [] (int) { return 1.0f; }, 1.0f, 0.0f, 1.0f },
        { "not a number", [] (int n) { return n % 7 == 0 ? std::numeric_limits<float>::quiet_NaN() : 0.5f; }, 1.0f, 2.0f, 1.0f },
        { "infinities", [] (int n) { return n % 3 == 0 ? std::numeric_limits<float>::infinity() : -0.5f; }, 1.0f, 2.0f, 1.0f },
        { "float limit", [] (int n) { return (n / 480) % 2 == 0 ? FLT_MAX : -FLT_MAX; }, 1.0f, 2.0f, 1.0f },
        { "absurd bloom", [] (int n) { return (float) std::sin (0.006 * n); }, 1.0e9f, 2.0f, 1.0f },
        { "bloom not a number", [] (int n) { return (float) std::sin (0.006 * n); }, nan, 1.0f, 1.0f },
        { "infinite bloom", [] (int n) { return (float) std::sin (0.006 * n); }, inf, 1.0f, 1.0f },
        { "amount not a number", [] (int n) { return (float) std::sin (0.006 * n); }, 1.0f, 1.0f, nan },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Signal<float> input (2, std::vector<float> (numSamples));

        for (auto& channel : input)
            for (int n = 0; n < numSamples; ++n)
                channel[(size_t) n] = c.sample (n);

        StageRun run;
        run.bloom = c.bloom;
        run.subLowPass = c.subLowPass;
        run.amount = c.amount;

        for (const auto& channel : process (input, run))
            for (const float y : channel)
                ASSERT_TRUE (std::isfinite (y));
    }
}

TEST (HysteresisStage, ABadSampleLeavesNothingBehind)
{
    constexpr double rate = 48000.0;
    const int numSamples = 3 * (int) rate;
    auto clean = sine (numSamples, 50.0, rate, 0.5);
    auto poisoned = clean;

    for (int n = 1000; n < 1010; ++n)
        poisoned[(size_t) n] = n % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : -std::numeric_limits<float>::infinity();

    StageRun run;
    run.bloom = 1.0f;
    run.subLowPass = 2.0f;
    const auto expected = process (Signal<float> { clean }, run)[0];
    const auto output = process (Signal<float> { poisoned }, run)[0];

    // The single-precision followers settle within rounding of their targets, where the history decides
    // the last bits; a difference of that order may stay.
    for (int n = numSamples - (int) rate; n < numSamples; ++n)
        ASSERT_NEAR (output[(size_t) n], expected[(size_t) n], 1.0e-3f) << n;
}

TEST (HysteresisStage, InvalidPreparationChangesNothing)
{
    HysteresisStage stage;
    stage.prepare (96000.0, 1);
    stage.beginBlock (0.0f);

    for (const double bad : { 0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        stage.prepare (bad, 2);
        EXPECT_EQ (stage.sampleRate, 96000.0);
        EXPECT_EQ (stage.channelCount, 1);
        EXPECT_EQ (stage.bandLimitHz, 63.2f);
    }
}

// The chain runs with flush-to-zero off: after a loud passage and a long silence, nothing in the stage may
// be left on denormal values, or every following sample would pay for them.
TEST (HysteresisStage, SilenceDecaysToZeroRatherThanDenormals)
{
    for (const double rate : { 44100.0, 192000.0 })
    {
        HysteresisStage stage;
        stage.prepare (rate, 2);
        std::array<float, 2> blend {};
        StageRun run;
        run.rate = rate;
        run.bloom = 1.0f;
        run.subLowPass = 2.0f;

        const auto loud = sine ((int) rate, 45.0, rate, 0.9);
        process (stage, Signal<float> { loud, loud }, run, blend);

        run.present = false;
        const Signal<float> silence (2, std::vector<float> ((size_t) rate / 2));

        for (int i = 0; i < 40; ++i)
            process (stage, silence, run, blend);

        const auto normalOrZero = [] (auto value) { return std::fpclassify (value) != FP_SUBNORMAL; };

        for (size_t ch = 0; ch < 2; ++ch)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, channel " << ch);
            EXPECT_EQ (blend[ch], 0.0f);
            EXPECT_TRUE (normalOrZero (stage.envelope[ch]));
            EXPECT_TRUE (normalOrZero (stage.bloomInput[ch]) && normalOrZero (stage.bloomOutput[ch]));

            for (const auto& pole : stage.subLowPass)
                EXPECT_TRUE (normalOrZero (pole[ch]));

            // The band filters are checked through their output on silence, which is their state.
            for (auto* filter : { &stage.highPassA, &stage.highPassB, &stage.lowPassA, &stage.lowPassB })
                EXPECT_EQ (filter->processSample ((int) ch, 0.0), 0.0);
        }
    }
}

TEST (HysteresisStage, DoubleSamplesMatchTheSinglePrecisionStage)
{
    constexpr double rate = 96000.0;
    const auto input = sine ((int) rate, 40.0, rate, 0.7);
    StageRun run;
    run.rate = rate;
    run.bloom = 0.8f;
    run.subLowPass = 1.0f;

    const auto floats = process (Signal<float> { input }, run)[0];
    const auto doubles = process (Signal<double> { std::vector<double> (input.begin(), input.end()) }, run)[0];

    for (size_t n = 0; n < input.size(); ++n)
        ASSERT_NEAR (doubles[n], (double) floats[n], 1.0e-6) << n;
}

TEST (HysteresisStage, ProcessingDoesNotAllocate)
{
    if (! MallocCounter::available())
        GTEST_SKIP() << "malloc is owned by the sanitizer in this build";

    HysteresisStage stage;
    stage.prepare (44100.0, 2);
    stage.prepare (176400.0, 2);
    stage.reset();
    std::array<float, 2> blend {};
    const auto tone = sine (512, 70.0, 176400.0, 0.5);
    Signal<float> signal { tone, tone };

    MallocCounter counter;

    for (int block = 0; block < 100; ++block)
    {
        StageRun run;
        run.rate = 176400.0;
        run.amount = (float) (block % 10) * 0.1f;
        run.bloom = block % 3 == 0 ? 0.0f : 1.0f;
        run.subLowPass = (float) (block % 3);
        run.present = block % 4 != 0;
        processInPlace (stage, signal, run, blend);
    }

    EXPECT_EQ (counter.count(), 0);
}

namespace
{
struct StereoFrameCase
{
    const char* name;
    StageRun run;
    bool badSamples;  // NaN, infinities and samples near the float limit in both channels
};

template <typename T>
Signal<T> stereoMaterial (int numSamples, double rate, bool badSamples)
{
    const auto left = sine (numSamples, 45.0, rate, 0.9);
    const auto right = sine (numSamples, 61.0, rate, 0.4, 1.0);
    Signal<T> signal { std::vector<T> (left.begin(), left.end()), std::vector<T> (right.begin(), right.end()) };

    // A quiet stretch in the middle, so the flip-flop rests and the blend releases.
    for (auto& channel : signal)
        for (int n = numSamples / 2; n < 5 * numSamples / 8; ++n)
            channel[(size_t) n] *= (T) 1.0e-7;

    if (badSamples)
    {
        const T bad[] { std::numeric_limits<T>::quiet_NaN(), std::numeric_limits<T>::infinity(), (T) 3.0e38, (T) -3.0e38 };

        for (int i = 0; i < 4; ++i)
        {
            signal[0][(size_t) (1000 + 997 * i)] = bad[i];
            signal[1][(size_t) (1500 + 1201 * i)] = bad[(i + 1) % 4];
        }
    }

    return signal;
}

template <typename T>
bool sameBits (T a, T b)
{
    return std::memcmp (&a, &b, sizeof (T)) == 0;
}

// Reports the first few differing samples of the two channels, then how many differ.
template <typename T>
void expectSameBits (const Signal<T>& actual, const Signal<T>& expected, int numSamples)
{
    int mismatches = 0;

    for (size_t ch = 0; ch < 2; ++ch)
        for (size_t n = 0; n < (size_t) numSamples; ++n)
            if (! sameBits (actual[ch][n], expected[ch][n]) && mismatches++ < 3)
                ADD_FAILURE() << "channel " << ch << ", sample " << n << ": " << actual[ch][n] << " instead of " << expected[ch][n];

    EXPECT_EQ (mismatches, 0);
}

template <typename T>
void expectFramesGiveTheBitsOfChannels (const StereoFrameCase& c)
{
    const int numSamples = (int) c.run.rate / 4;
    const auto input = stereoMaterial<T> (numSamples, c.run.rate, c.badSamples);
    const auto expected = process (input, c.run);

    HysteresisStage stage;
    stage.prepare (c.run.rate, 2);
    std::array<float, 2> blend {};
    auto actual = input;

    for (int start = 0; start < numSamples; start += c.run.blockSize)
    {
        const auto block = HysteresisStage::makeBlockSettings (c.run.rate, c.run.bloom, c.run.subLowPass, 2, c.run.present);

        if (! (block.bloom > 0.0f))
            stage.clearBloom();

        stage.beginBlock (c.run.amount);

        for (int i = start; i < std::min (numSamples, start + c.run.blockSize); ++i)
            processHysteresisFrame (stage, block, actual[0][(size_t) i], actual[1][(size_t) i], c.run.amount, blend);
    }

    expectSameBits (actual, expected, numSamples);
}
} // namespace

// A stereo frame, its band sections stepped side by side, gives the bits of channel 0 and then channel 1
// through processHysteresisSample.
TEST (HysteresisStage, StereoFramesGiveTheBitsOfOneChannelAfterTheOther)
{
    const StereoFrameCase cases[] {
        { "plain, 96 kHz", { 96000.0, 1.0f, 0.0f, 0.0f, true, 512 }, false },
        { "bloom and both sub low-passes, 192 kHz", { 192000.0, 0.6f, 1.0f, 2.0f, true, 300 }, false },
        { "two-pole sub low-pass, bad samples", { 48000.0, 0.8f, 0.5f, 1.0f, true, 64 }, true },
        { "no signal present, bad samples", { 384000.0, 0.3f, 0.0f, 2.0f, false, 1024 }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        expectFramesGiveTheBitsOfChannels<float> (c);
        expectFramesGiveTheBitsOfChannels<double> (c);
    }
}

namespace
{
struct QuietRunCase
{
    const char* name;
    double rate;
    float subLowPass;
    bool badSamples;
    int runLength;
};

// The amount glides through stretches of 0 and the signal-present flag turns over within runs, as both do
// frame by frame in the chain.
float amountAt (int n) { return juce::jmax (0.0f, 0.4f + 0.6f * (float) std::sin (2.0 * pi * n / 5000.0)); }
bool presentAt (int n) { return (n / 700) % 3 != 2; }

template <typename T>
void expectQuietRunsGiveTheBitsOfFrames (const QuietRunCase& c)
{
    const int numSamples = (int) c.rate / 4;
    const auto input = stereoMaterial<T> (numSamples, c.rate, c.badSamples);

    HysteresisStage frameStage, runStage;
    frameStage.prepare (c.rate, 2);
    runStage.prepare (c.rate, 2);
    std::array<float, 2> frameBlend {}, runBlend {};
    auto expected = input;
    auto actual = input;
    int quietRuns = 0;
    constexpr int blockSize = 512;

    for (int blockStart = 0; blockStart < numSamples; blockStart += blockSize)
    {
        auto block = HysteresisStage::makeBlockSettings (c.rate, 0.0f, c.subLowPass, 2, true);
        const int blockEnd = std::min (numSamples, blockStart + blockSize);

        for (auto* stage : { &frameStage, &runStage })
        {
            stage->clearBloom();
            stage->beginBlock (amountAt (blockStart));
        }

        for (int i = blockStart; i < blockEnd; ++i)
        {
            block.signalPresent = presentAt (i);
            processHysteresisFrame (frameStage, block, expected[0][(size_t) i], expected[1][(size_t) i], amountAt (i), frameBlend);
        }

        for (int start = blockStart; start < blockEnd; start += c.runLength)
        {
            const int frames = std::min (c.runLength, blockEnd - start);

            if (stereoHysteresisRunIsQuiet (runStage, block))
            {
                float amounts[blockSize];
                bool present[blockSize];

                for (int i = 0; i < frames; ++i)
                {
                    amounts[i] = amountAt (start + i);
                    present[i] = presentAt (start + i);
                }

                processQuietStereoHysteresisRun (runStage, block, actual[0].data() + start, actual[1].data() + start,
                                                 frames, amounts, present, runBlend);
                ++quietRuns;
            }
            else
            {
                for (int i = start; i < start + frames; ++i)
                {
                    block.signalPresent = presentAt (i);
                    processHysteresisFrame (runStage, block, actual[0][(size_t) i], actual[1][(size_t) i], amountAt (i), runBlend);
                }
            }
        }
    }

    EXPECT_GT (quietRuns, numSamples / c.runLength / 2);

    expectSameBits (actual, expected, numSamples);
}
} // namespace

// A run of frames taken while the stage has nothing to switch gives the bits of the same frames one by one,
// through moving amounts, the signal-present flag turning, quiet stretches and samples that overflow the band.
TEST (HysteresisStage, QuietStereoRunsGiveTheBitsOfFrames)
{
    const QuietRunCase cases[] {
        { "four-pole sub low-pass, 96 kHz", 96000.0, 2.0f, false, 128 },
        { "two-pole sub low-pass, bad samples", 48000.0, 1.0f, true, 37 },
        { "sub low-pass off, bad samples, 192 kHz", 192000.0, 0.0f, true, 128 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        expectQuietRunsGiveTheBitsOfFrames<float> (c);
        expectQuietRunsGiveTheBitsOfFrames<double> (c);
    }
}

// A run counts as quiet only while neither channel can switch: each condition alone keeps the frame-by-frame
// path.
TEST (HysteresisStage, AnyFadeOrChangeOfChoiceMakesARunNotQuiet)
{
    struct Case
    {
        const char* name;
        void (*change) (HysteresisStage&, HysteresisStage::BlockSettings&);
        bool quiet;
    };

    const Case cases[] {
        { "settled", [] (HysteresisStage&, HysteresisStage::BlockSettings&) {}, true },
        { "bloom on", [] (HysteresisStage&, HysteresisStage::BlockSettings& b) { b.bloom = 0.5f; }, false },
        { "right all-pass fading", [] (HysteresisStage& s, HysteresisStage::BlockSettings&) { s.bloomFade[1] = 0.3f; }, false },
        { "left sub low-pass fading", [] (HysteresisStage& s, HysteresisStage::BlockSettings&) { s.subLowPassFade[0] = 0.2f; }, false },
        { "new sub low-pass choice", [] (HysteresisStage&, HysteresisStage::BlockSettings& b) { b.subLowPassOrder = 1; }, false },
        { "right choice not taken", [] (HysteresisStage& s, HysteresisStage::BlockSettings&) { s.subLowPassPlaying[1] = -1; }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HysteresisStage stage;
        stage.prepare (96000.0, 2);
        auto block = HysteresisStage::makeBlockSettings (96000.0, 0.0f, 2.0f, 2, true);
        std::array<float, 2> blend {};
        float left = 0.1f, right = -0.1f;
        processHysteresisFrame (stage, block, left, right, 0.5f, blend);

        c.change (stage, block);
        EXPECT_EQ (stereoHysteresisRunIsQuiet (stage, block), c.quiet);
    }
}
