/*
 * Runs the complete processor on test signals and checks what comes out of its base-rate path:
 * filter responses, meters, dry/wet mixing, polarity, glides and the final clamp. A test sets its
 * parameters, prepares the processor, renders the input in blocks and compares the output with the
 * input delayed by the reported latency, or with a formula. What is set before preparation is the
 * starting state; changes made later are themselves under test, so they are made between two
 * renders of one continuous signal.
 */
#include "EngineTestSupport.h"

#include "engine/BaseRateFilters.h"

#include <functional>

using namespace EngineTest;

namespace
{
// Magnitude of a second-order low- or high-pass made by the bilinear transform with the cutoff prewarped:
// the analog prototype evaluated at the warped frequency.
double analyticBiquadMagnitude (bool highPass, double frequency, double cutoff, double q, double sampleRate)
{
    // The bilinear transform bends the frequency axis, so the ratio is taken between tangents and
    // is 1 exactly at the cutoff. There the denominator is 1 / q and both filter types return q.
    const double pi = juce::MathConstants<double>::pi;
    const double w = std::tan (pi * frequency / sampleRate) / std::tan (pi * cutoff / sampleRate);
    const double denominator = std::sqrt ((1.0 - w * w) * (1.0 - w * w) + (w / q) * (w / q));
    return (highPass ? w * w : 1.0) / denominator;
}

struct FilterCase
{
    const char* name;
    bool highPass;
    double sampleRate;
    int order;
    // An index into the low-pass cutoff scales, not a factor; the 96 kHz case with scale 1 expects
    // twice the cutoff of the 44.1 kHz case with scale 0.
    int lpfScale;
    float resonance;
    bool tight;
    bool idle;
    double expectedCutoff;
    // The Q at 100 % resonance; the test interpolates from 0.707 at 0 %.
    double loadedQ;
    std::vector<double> frequencies;
};

class FilterResponse : public ::testing::TestWithParam<FilterCase>
{
};

// Renders an input through a processor a part at a time, from where the last part ended, and keeps the first
// channel's output; largestStep reads the largest step between neighbouring output samples in a range.
struct PartRenderer
{
    AmalgoraProcessor& processor;
    // Held by reference like the processor, so both must outlive the renderer.
    const std::vector<std::vector<float>>& input;
    int blockSize;
    std::vector<float> output {};

    // The length of the output so far is also the read position in the input. The caller must
    // leave enough input for all its parts, as the iterators are not checked.
    void render (int length)
    {
        std::vector<std::vector<float>> part;

        for (const auto& channel : input)
            part.emplace_back (channel.begin() + (long) output.size(), channel.begin() + (long) output.size() + length);

        const auto rendered = run (processor, part, blockSize);
        output.insert (output.end(), rendered[0].begin(), rendered[0].end());
    }

    // Compares each sample with the one before it, so from must be at least 1. The first
    // comparison reaches back over the start of the range, which catches a jump right at the join
    // of two parts.
    float largestStep (size_t from, size_t to) const
    {
        float largest = 0.0f;

        for (size_t i = from; i < to; ++i)
            largest = juce::jmax (largest, std::abs (output[i] - output[i - 1]));

        return largest;
    }
};

// Steady-state gain of the processor at one frequency, in dB, through the idle or active path.
double measuredGainDb (AmalgoraProcessor& processor, double frequency, double sampleRate)
{
    // One and a half seconds for the start-up to die away. The slowest filter here, near 5 Hz with
    // a Q of about 1.25, has a time constant of roughly 0.08 s.
    const int settleSamples = (int) (sampleRate * 1.5);
    // At least four periods, or 0.2 s of signal if that is more: 1 kHz is measured over 200
    // periods, 3 Hz over 4, which is 64000 samples at 48 kHz.
    const int periods = juce::jmax (4, (int) std::ceil (0.2 * frequency));
    const int measureSamples = (int) std::round (periods * sampleRate / frequency);
    const auto input = sine<double> (1, settleSamples + measureSamples, frequency, sampleRate, 0.25);
    const auto output = run (processor, input, 512);
    const int latency = processor.getLatencySamples();
    // The input window lies earlier by the latency, so both windows cover the same stretch of the
    // tone. This amplitudeAt takes a start and an end index.
    const double in = amplitudeAt (input[0], settleSamples - latency, settleSamples - latency + measureSamples, frequency, sampleRate);
    const double out = amplitudeAt (output[0], settleSamples, settleSamples + measureSamples, frequency, sampleRate);
    return toDecibels (out / in);
}
} // namespace

TEST_P (FilterResponse, MatchesTheAnalyticBiquadWithin005dB)
{
    const auto& c = GetParam();

    for (double frequency : c.frequencies)
    {
        SCOPED_TRACE (frequency);
        // A new processor for each frequency, so no ringing from the previous tone reaches the
        // measurement.
        AmalgoraProcessor processor;
        processor.setProcessingPrecision (juce::AudioProcessor::doublePrecision);
        processor.setBusesLayout ({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::mono() } });
        setParameter (processor, "oversample", (float) c.order);
        // Exactly one of the two filters is active, so the measured response belongs to that
        // filter.
        setParameter (processor, "lpfBypass", c.highPass ? 1.0f : 0.0f);
        setParameter (processor, "hpfBypass", c.highPass ? 0.0f : 1.0f);
        setParameter (processor, "lpfScale", (float) c.lpfScale);
        setParameter (processor, c.highPass ? "hpfResonance" : "lpfResonance", c.resonance);
        setParameter (processor, "hpfTight", c.tight ? 1.0f : 0.0f);
        setParameter (processor, "clipBypass", c.idle ? 1.0f : 0.0f);
        prepare (processor, c.sampleRate, 512);

        // Resonance moves Q in a straight line: 30 % with a loaded Q of 1.2223367 gives 0.707 +
        // 0.5153 * 0.3 = 0.862.
        const double q = 0.707 + (c.loadedQ - 0.707) * juce::jlimit (0.0, 1.0, c.resonance * 0.01);
        // While the clipper is active the high-pass runs at the oversampled rate, so its response
        // is warped for that rate: 44.1 kHz at order 2 means 176.4 kHz. The low-pass and the idle
        // path use the host rate.
        const double expected = toDecibels (analyticBiquadMagnitude (c.highPass, frequency, c.expectedCutoff, q, c.sampleRate * (c.highPass && ! c.idle ? (1 << c.order) : 1)));
        EXPECT_NEAR (measuredGainDb (processor, frequency, c.sampleRate), expected, 0.05);
    }
}

// Two cases show the cutoff being limited. At 44.1 kHz scale 2 still gives 18975.78 Hz, and at 32
// kHz the cutoff drops to 14400 Hz, 0.45 of the rate, since 18975.78 Hz would lie above half of
// it.
INSTANTIATE_TEST_SUITE_P (
    LowAndHighPass, FilterResponse,
    ::testing::Values (
        FilterCase { "lpf44k", false, 44100.0, 0, 0, 50.0f, false, false, 18975.78, 1.1986277, { 1000.0, 12000.0, 18000.0, 19500.0 } },
        FilterCase { "lpf44kScaleLimited", false, 44100.0, 0, 2, 100.0f, false, true, 18975.78, 1.1986277, { 15000.0, 19000.0 } },
        FilterCase { "lpf96k", false, 96000.0, 0, 1, 0.0f, false, false, 37951.57, 1.1986277, { 20000.0, 37000.0, 42000.0 } },
        FilterCase { "lpf32k", false, 32000.0, 0, 0, 100.0f, false, false, 14400.0, 1.1986277, { 10000.0, 14000.0 } },
        FilterCase { "hpfIdlePath", true, 48000.0, 1, 0, 100.0f, false, true, 5.0, 1.254925, { 3.0, 5.0, 10.0, 40.0 } },
        FilterCase { "hpfTight1x", true, 48000.0, 0, 0, 30.0f, true, false, 5.46875, 1.2223367, { 4.0, 5.5, 20.0 } },
        FilterCase { "hpfOversampled2x", true, 48000.0, 1, 0, 50.0f, false, false, 5.0, 1.254925, { 4.0, 6.0, 30.0 } },
        FilterCase { "hpfOversampled4x", true, 44100.0, 2, 0, 50.0f, true, false, 5.46875, 1.2223367, { 5.0, 12.0 } }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// The RMS meters read the amplitude of a sine: a full-scale sine has a true RMS of 0.707 but is
// expected to show 1.
TEST (BaseRatePath, MetersReadAFullScaleSineAsOne)
{
    for (int order : { 0, 2 })
    {
        SCOPED_TRACE (order);
        AmalgoraProcessor processor;
        makeLinear (processor);
        setParameter (processor, "oversample", (float) order);
        setParameter (processor, "clipBypass", 1.0f);
        prepare (processor, 48000.0, 480);
        // Three seconds let the averages settle. 997 shares no factor with 48000, so the samples
        // fall on many different phases and some come very close to the crest.
        run (processor, sine<float> (2, 48000 * 3, 997.0, 48000.0, 1.0), 480);

        for (size_t ch = 0; ch < 2; ++ch)
        {
            EXPECT_NEAR (processor.inputRms[ch].load(), 1.0f, 2.0e-3f);
            EXPECT_NEAR (processor.outputRms[ch].load(), 1.0f, 2.0e-3f);
            EXPECT_NEAR (processor.inputPeak[ch].load(), 1.0f, 1.0e-3f);
            EXPECT_NEAR (processor.outputPeak[ch].load(), 1.0f, 1.0e-3f);
        }
    }
}

TEST (BaseRatePath, NonFiniteSamplesDoNotStickInTheMeters)
{
    AmalgoraProcessor processor;
    makeLinear (processor);
    prepare (processor, 48000.0, 64);
    auto input = silence<float> (2, 64);
    // One bad sample is enough to test this: a running average that took it in would stay NaN
    // however long the clean sine plays afterwards.
    input[0][10] = std::numeric_limits<float>::quiet_NaN();
    run (processor, input, 64);
    run (processor, sine<float> (2, 48000, 1000.0, 48000.0, 0.5), 64);

    EXPECT_TRUE (std::isfinite (processor.inputRms[0].load()));
    EXPECT_NEAR (processor.inputRms[0].load(), 0.5f, 0.01f);
}

// Dry/wet and the delta monitor null against the aligned dry signal where the chain is linear.
class DryWetNull : public ::testing::TestWithParam<std::tuple<int, bool>>
{
protected:
    template <typename SampleType>
    void check (bool delta)
    {
        const int order = std::get<0> (GetParam());
        const double rate = 48000.0;
        AmalgoraProcessor processor;
        // The processor's precision has to match the sample type of the buffers it is given, and
        // is set before preparation.
        processor.setProcessingPrecision (std::is_same_v<SampleType, double> ? juce::AudioProcessor::doublePrecision
                                                                              : juce::AudioProcessor::singlePrecision);
        makeLinear (processor);
        setParameter (processor, "oversample", (float) order);
        // The trim is part of the expected signal, as a gain of 0.708, so the dry share has to
        // pass through it too.
        setParameter (processor, "outputTrim", -3.0f);
        setParameter (processor, delta ? "deltaMonitor" : "dryWet", delta ? 1.0f : 50.0f);

        // A flat shelf keeps the oversampled chain running while every stage in it is linear.
        setParameter (processor, "clipBypass", 1.0f);
        setParameter (processor, "lowShelfBypass", 0.0f);
        prepare (processor, rate, 256);

        const int numSamples = 48000;
        const auto input = sine<SampleType> (2, numSamples, 1000.0, rate, 0.5);
        const auto output = run (processor, input, 256);
        const int latency = processor.getLatencySamples();
        const double outGain = std::pow (10.0, -3.0 / 20.0);

        double errorEnergy = 0.0, referenceEnergy = 0.0;

        // The first half is skipped, so filters and ramps have settled before the error is summed.
        for (int i = numSamples / 2; i < numSamples; ++i)
        {
            const double aligned = outGain * (double) input[0][(size_t) (i - latency)];
            // The delta monitor should leave silence. The error is still divided by the energy of
            // the aligned signal, which gives both modes the same scale; -80 dB means an error of
            // one ten-thousandth of it.
            const double expected = delta ? 0.0 : aligned;
            errorEnergy += std::pow ((double) output[0][(size_t) i] - expected, 2.0);
            referenceEnergy += aligned * aligned;
        }

        EXPECT_LT (toDecibels (std::sqrt (errorEnergy / referenceEnergy)), -80.0);
    }
};

TEST_P (DryWetNull, NullsBelowMinus80dB)
{
    if (std::get<1> (GetParam()))
    {
        check<double> (false);
        check<double> (true);
    }
    else
    {
        check<float> (false);
        check<float> (true);
    }
}

// Three orders by two precisions make six tests, and each one checks both the mix and the delta
// monitor.
INSTANTIATE_TEST_SUITE_P (OrdersAndPrecisions, DryWetNull,
                          ::testing::Combine (::testing::Values (0, 1, 2), ::testing::Bool()));

TEST (BaseRatePath, UnityModeCancelsTheTrimsAndPolarityFlipsEverySample)
{
    for (int order : { 0, 1 })
    {
        SCOPED_TRACE (order);
        AmalgoraProcessor processor;
        makeLinear (processor);
        setParameter (processor, "oversample", (float) order);
        setParameter (processor, "clipBypass", 1.0f);
        setParameter (processor, "unityMode", 1.0f);
        setParameter (processor, "inputTrim", 6.0f);
        setParameter (processor, "invertPolarity", 1.0f);
        // A mix below 100 % brings in the dry signal. If the polarity switch flipped the wet share
        // alone, 0.6 - 0.4 = 0.2 of the input would remain instead of the full inverted signal.
        setParameter (processor, "dryWet", 40.0f);
        prepare (processor, 44100.0, 128);

        const auto input = sine<float> (2, 44100, 440.0, 44100.0, 0.3);
        const auto output = run (processor, input, 128);
        const int latency = processor.getLatencySamples();

        // The idle path: the trims cancel and dry and wet agree, so the output is the inverted input.
        for (int i = 22050; i < 44100; ++i)
            ASSERT_NEAR (output[1][(size_t) i], -input[1][(size_t) (i - latency)], 1.0e-5f) << i;
    }
}

// The amplitude LFO's delay starts and stops at every change that turns it on or off (its amount crossing
// 0.01, its mute, dry/wet leaving 100 %): no sample may then step further than the steady tone's do.
TEST (BaseRatePath, AmplitudeLfoStartsAndStopsWithoutAJump)
{
    constexpr int blockSize = 256;
    constexpr int segmentBlocks = 40;
    constexpr double rate = 48000.0;

    // Each entry turns the LFO on or off through one control and leaves the others alone, so a
    // jump can be traced to a single switch.
    const std::function<void (AmalgoraProcessor&, bool)> switches[] {
        [] (AmalgoraProcessor& processor, bool on) { setParameter (processor, "amplitudeLfo", on ? 10.0f : 0.0f); },
        [] (AmalgoraProcessor& processor, bool on) { processor.muteLfo.store (! on); },
        [] (AmalgoraProcessor& processor, bool on) { setParameter (processor, "dryWet", on ? 100.0f : 99.0f); },
    };

    for (size_t which = 0; which < std::size (switches); ++which)
    {
        SCOPED_TRACE ("switch " + std::to_string (which));
        AmalgoraProcessor processor;
        setParameter (processor, "amplitudeLfo", 10.0f);
        setParameter (processor, "oversample", 0.0f);
        prepare (processor, rate, blockSize);

        // Four segments of 10240 samples: one to measure the steady tone and one for each of the
        // three switches.
        const auto input = sine<float> (2, 4 * segmentBlocks * blockSize, 220.0, rate, 0.25);
        PartRenderer renderer { processor, input, blockSize };
        const int length = segmentBlocks * blockSize;

        renderer.render (length);
        // Taken from the second half of the first segment, so the start after preparation does not
        // inflate the reference.
        const float steady = renderer.largestStep ((size_t) (segmentBlocks / 2 * blockSize), renderer.output.size());

        // The LFO is already running from the set-up, so the order is stop, start, stop, and both
        // directions are covered.
        for (bool on : { false, true, false })
        {
            SCOPED_TRACE (on ? "start" : "stop");
            switches[which] (processor, on);
            const auto from = renderer.output.size();
            renderer.render (length);
            // Looks at the first 512 samples after the switch and allows half as much again as the
            // steady tone's largest step.
            EXPECT_LE (renderer.largestStep (from, from + 2 * blockSize), 1.5f * steady);
        }
    }
}

// A control of the base-rate path moved while a low tone plays: the output glides, so around each move
// (back and forth, landing at different phases of the tone) no sample steps further than the steady
// tone's do before or after it.
TEST (BaseRatePath, ControlMovesGlideWithoutAJump)
{
    struct Move
    {
        const char* name;
        // Parameters that put the processor into the state the move needs, applied before
        // preparation.
        std::vector<std::pair<const char*, float>> settings;
        const char* id;
        float from, to;
    };

    const Move moves[] {
        { "low-pass resonance", {}, "lpfResonance", 50.0f, 100.0f },
    };

    constexpr int blockSize = 256;
    // 6144 samples are 7.68 periods of the 60 Hz tone. A move comes every two segments, 15.36
    // periods, so each one meets the tone at a different phase.
    constexpr int segment = 24 * blockSize;
    constexpr double rate = 48000.0;
    // Ten segments: two before the first move and two for each of the four moves.
    const auto input = sine<float> (2, 10 * segment, 60.0, rate, 0.5);

    for (const auto& move : moves)
    {
        SCOPED_TRACE (move.name);
        AmalgoraProcessor processor;

        for (const auto& [id, value] : move.settings)
            setParameter (processor, id, value);

        setParameter (processor, move.id, move.from);
        prepare (processor, rate, blockSize);
        PartRenderer renderer { processor, input, blockSize };
        // A reference to the vector itself and not to its data, so it stays valid while render
        // appends to it.
        const auto& output = renderer.output;

        renderer.render (segment);
        renderer.render (segment);

        for (int k = 0; k < 4; ++k)
        {
            SCOPED_TRACE ("move " + std::to_string (k));
            const auto before = renderer.largestStep (output.size() - segment / 2, output.size());
            setParameter (processor, move.id, k % 2 == 0 ? move.to : move.from);
            const auto from = output.size();
            renderer.render (segment);
            renderer.render (segment);
            const auto after = renderer.largestStep (output.size() - segment / 2, output.size());
            // The two settings may pass the tone at different levels, so the larger of the steady
            // steps is the reference. The second segment after the move serves to measure the new
            // steady state.
            EXPECT_LE (renderer.largestStep (from, from + segment), 1.5f * juce::jmax (before, after));
        }
    }
}

TEST (BaseRatePath, SafetyClampLimitsToTheCeilingAndTurnsNaNIntoZero)
{
    struct ClampCase
    {
        const char* name;
        bool clipPost;
        float input;
        float expected;
    };

    // Ceiling 0 dBFS, symmetry 50 % -> negative limit 1 / 1.05; output trim -6 dB.
    const float outGain = std::pow (10.0f, -6.0f * 0.05f);
    // About 1.05, worked out in float so that it can be compared with the output to float
    // resolution.
    const float asym = 50.0f * 0.01f * 0.100000024f + 1.0f;
    // With clipPost false the trim follows the limit: 4.0 comes out at 0.501 and -4.0 at -0.501 /
    // 1.05 = -0.477. With it true the trimmed 4.0 is still about 2.0 and is limited to the full
    // ceiling of 1.
    const ClampCase cases[] {
        { "positive, behind the trim", false, 4.0f, outGain },
        { "negative, behind the trim", false, -4.0f, -outGain / asym },
        { "positive, after the trim", true, 4.0f, 1.0f },
        { "NaN becomes 0", false, std::numeric_limits<float>::quiet_NaN(), 0.0f },
        { "inside the limits", false, 0.5f, 0.5f * outGain },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AmalgoraProcessor processor;
        makeLinear (processor);
        setParameter (processor, "oversample", 0.0f);
        setParameter (processor, "outputTrim", -6.0f);
        setParameter (processor, "clipPostOutput", c.clipPost ? 1.0f : 0.0f);

        // A hard clipper reaches its ceiling exactly, so the clamp's limit is what the output shows.
        setParameter (processor, "analogClipChar", 10.0f);
        prepare (processor, 48000.0, 32);
        // 1280 samples, or 26.7 ms at 48 kHz.
        run (processor, silence<float> (2, 32 * 40), 32);  // past the 20 ms start after preparation

        auto input = silence<float> (2, 32);
        std::fill (input[0].begin(), input[0].end(), c.input);
        const auto output = run (processor, input, 32);
        // The last sample of the block, after 31 samples of the same input, so the step from
        // silence is over.
        EXPECT_FLOAT_EQ (output[0][31], c.expected);
    }
}

TEST (BaseRatePath, FilterDesignsFollowTheirThresholds)
{
    AmalgoraProcessor processor;
    setParameter (processor, "lpfResonance", 50.0f);
    prepare (processor, 48000.0, 64);
    // The design is brought up to date while a block is processed, so a block of silence is run
    // after each change before the cached values are read.
    run (processor, silence<float> (2, 64), 64);
    EXPECT_FLOAT_EQ (processor.lastLpfResonance, 50.0f);
    EXPECT_EQ (processor.lastLpfScale, 0);

    // Parameters step by 0.1, so nudge the cached value directly for a move below the threshold.
    processor.rawParameterValues[RawParam::lpfResonance]->store (50.005f);
    run (processor, silence<float> (2, 64), 64);
    // The cached value is the resonance of the last design. The comparison allows about 1.5e-5 at
    // 50, so a redesign at 50.005 would be noticed.
    EXPECT_FLOAT_EQ (processor.lastLpfResonance, 50.0f);

    processor.rawParameterValues[RawParam::lpfResonance]->store (50.5f);
    run (processor, silence<float> (2, 64), 64);
    EXPECT_FLOAT_EQ (processor.lastLpfResonance, 50.5f);
    // Checks the design itself and not just the remembered control value: the Q must be the one
    // that belongs to 50.5.
    EXPECT_NEAR (processor.tubeLpfSpec.q, resonanceQ (50.5f, processor.tubeLpfSpec.loadedQ), 1.0e-6f);

    setParameter (processor, "hpfTight", 1.0f);
    run (processor, silence<float> (2, 64), 64);
    EXPECT_TRUE (processor.hpfTightActive.load());
}
