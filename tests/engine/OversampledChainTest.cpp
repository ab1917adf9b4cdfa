/*
 * Renders synthetic signals through complete processors and checks the result: latency, finite
 * samples, filter gains, clip ceiling and bit equality of two renders. In the rendering tests
 * parameters and the offline flag are set first, then prepare, then run; the mode-switching tests
 * skip prepare and write the processor's state fields directly before calling the function under
 * test. Every case builds a new processor, so nothing carries over between cases. Levels are
 * measured late in a render, once the start-up has passed, and mostly against a control render, a
 * design formula or a signal floor, so that a silent chain cannot pass.
 */
#include "EngineTestSupport.h"

#include "engine/BlockSnapshot.h"
#include "engine/ModelModeSwitching.h"
#include "engine/ShelfDesign.h"

#include "MessageLoopWaits.h"

#include <complex>
#include <cstring>

#include <limits>

using namespace EngineTest;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;

using Settings = std::vector<std::pair<const char*, float>>;

// Sets the parameters in list order, so a later entry or a later call wins for the same id. The
// tests here call it before prepare.
void apply (AmalgoraProcessor& processor, const Settings& settings)
{
    for (const auto& [id, value] : settings)
        setParameter (processor, id, value);
}

// Music-like material: a few detuned partials with a slow swell.
std::vector<std::vector<float>> music (int numSamples)
{
    auto signal = silence<float> (2, numSamples);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < numSamples; ++i)
        {
            const double t = i / rate;
            // The swell factor runs from 0.1 to 0.5 and the partials sum to at most 1.75, so the
            // peak stays below 0.875. The phase offset of one radian on channel 1 touches only the
            // 110 Hz partial; it makes the channels differ, which gives mid/side processing a side
            // signal and lets a mix-up of channels show.
            signal[(size_t) ch][(size_t) i] = (float) ((0.3 + 0.2 * std::sin (3.0 * t))
                                                       * (std::sin (2.0 * M_PI * 110.0 * t + ch)
                                                          + 0.5 * std::sin (2.0 * M_PI * 331.0 * t)
                                                          + 0.25 * std::sin (2.0 * M_PI * 2217.0 * t)));
        }

    return signal;
}

// A pure DC level, the same in both channels.
std::vector<std::vector<float>> constantSignal (int numSamples, float value)
{
    auto signal = silence<float> (2, numSamples);

    for (auto& channel : signal)
        std::fill (channel.begin(), channel.end(), value);

    return signal;
}

// Full-scale square, equal in both channels: samples 0 to 47 are +1, 48 to 95 are -1, so a period
// is 96 samples, or 500 Hz at 48 kHz.
std::vector<std::vector<float>> square (int numSamples)
{
    auto signal = silence<float> (2, numSamples);

    for (auto& channel : signal)
        for (int i = 0; i < numSamples; ++i)
            channel[(size_t) i] = (i / 48) % 2 == 0 ? 1.0f : -1.0f;

    return signal;
}

// An empty signal counts as finite, so this says nothing about whether anything was rendered.
bool allFinite (const std::vector<std::vector<float>>& signal)
{
    for (const auto& channel : signal)
        for (auto x : channel)
            if (! std::isfinite (x))
                return false;

    return true;
}

// One arrangement of the stages, given as changes to a new processor's parameter values; an empty
// list keeps them as they are.
struct PlacementCase
{
    const char* name;
    Settings settings;
};

// The length of a settings list matters too: the latency test allows its peak tolerance by the
// number of entries.
const PlacementCase placements[] {
    { "default", {} },
    { "stagesOff", { { "tubeBypass", 1.0f }, { "transBypass", 1.0f } } },
    { "clipperAfterHpf", { { "clipperPos", 1.0f } } },
    { "clipperPostOutput", { { "clipPostOutput", 1.0f } } },
    { "clipperBypassed", { { "clipBypass", 1.0f }, { "lowShelfBypass", 0.0f } } },
    { "shelvesBeforeTransformer", { { "lowShelfBypass", 0.0f }, { "highShelfBypass", 0.0f }, { "lowShelfGain", 3.0f },
                                    { "highShelfGain", -3.0f }, { "lowShelfPreTrans", 1.0f }, { "highShelfPreTrans", 1.0f } } },
    { "everythingOn", { { "hysteresis", 10.0f }, { "hysteresisBloom", 10.0f }, { "hystSubLPF", 2.0f },
                        { "analogExpansion", 80.0f }, { "analogExpansionMS", 1.0f }, { "lowShelfBypass", 0.0f },
                        { "highShelfBypass", 0.0f }, { "lowShelfGain", 6.0f }, { "highShelfGain", 6.0f },
                        { "amplitudeLfo", 10.0f } } },
};

// The tuple holds the model mode first and the oversampling order second.
class ChainLatency : public ::testing::TestWithParam<std::tuple<int, int>>
{
};
} // namespace

// A small impulse comes out at the reported latency, and every kind of material stays finite, in every
// model mode, oversampling order and stage placement.
TEST_P (ChainLatency, ImpulsePositionAndFiniteOutputHoldEverywhere)
{
    const auto [mode, order] = GetParam();

    for (const auto& placement : placements)
    {
        SCOPED_TRACE (placement.name);
        AmalgoraProcessor processor;
        // With the low-pass and high-pass bypassed, neither can smear or shift the impulse whose
        // peak is located below. The placement's settings follow in a second call, so they would
        // win over these.
        apply (processor, { { "modelMode", (float) mode }, { "oversample", (float) order }, { "lpfBypass", 1.0f },
                            { "hpfBypass", 1.0f } });
        apply (processor, placement.settings);
        prepare (processor, rate, blockSize);

        const int numSamples = blockSize * 24;
        // Sample 3077, five samples into a block, so the impulse does not sit on a block boundary.
        // The input has 6144 samples, which leaves room for a latency of up to 3066 before the
        // peak would fall off the end.
        const int impulseAt = blockSize * 12 + 5;
        auto input = silence<float> (2, numSamples);
        input[0][(size_t) impulseAt] = 0.01f;
        input[1][(size_t) impulseAt] = 0.01f;

        const auto output = run (processor, input, blockSize);
        const int latency = processor.getLatencySamples();
        ASSERT_TRUE (allFinite (output));

        // The amplitude LFO moves the wet signal by a few samples on purpose.
        const int slack = placement.settings.size() > 8 ? 8 : 0;
        // The tolerance depends on the list length: "everythingOn" has 10 entries and gets 8
        // samples, the next longest has 6 and must hit the position exactly. Adding entries to
        // another placement until it has more than 8 would loosen its check as well.
        EXPECT_NEAR (peakIndex (output[0]), impulseAt + latency, slack);

        // The same processor takes these one after another without a new prepare, so each starts
        // from the state the previous one left. The last change is a DC step from 0.7 to -1.0.
        for (const auto& material : { music (blockSize * 16), silence<float> (2, blockSize * 8), square (blockSize * 16),
                                      constantSignal (blockSize * 16, 0.7f), constantSignal (blockSize * 16, -1.0f) })
            ASSERT_TRUE (allFinite (run (processor, material, blockSize)));
    }
}

// Range leaves out its end, so modes 0 to 6 run with orders 0 to 2, 21 instances in all.
// GoogleTest accepts only letters, digits and underscores in the generated names, as in
// "mode5_order2".
INSTANTIATE_TEST_SUITE_P (ModesAndOrders, ChainLatency,
                          ::testing::Combine (::testing::Range (0, 7), ::testing::Values (0, 1, 2)),
                          [] (const auto& testInfo)
                          {
                              return "mode" + std::to_string (std::get<0> (testInfo.param)) + "_order"
                                   + std::to_string (std::get<1> (testInfo.param));
                          });

TEST (OversampledChain, HysteresisAddsASubOctave)
{
    // Amount 0 is the control: it shows that the 25 Hz component comes from the hysteresis and not
    // from another stage.
    for (const float amount : { 0.0f, 10.0f })
    {
        SCOPED_TRACE (amount);
        AmalgoraProcessor processor;

        // The transformer stage must run for the hysteresis; in Standard mode it runs on its curves.
        processor.lstm32.transLoaded = true;
        apply (processor, { { "modelMode", 0.0f }, { "oversample", 1.0f }, { "hysteresis", amount },
                            { "hysteresisBypass", 0.0f }, { "tubeBypass", 1.0f }, { "lpfBypass", 1.0f },
                            { "hpfBypass", 1.0f }, { "clipBypass", 1.0f } });
        prepare (processor, rate, blockSize);

        const int numSamples = (int) rate * 2;
        const auto output = run (processor, sine<float> (2, numSamples, 50.0, rate, 0.5), blockSize);
        // The second half is one second long and holds 25 whole cycles of 25 Hz and 50 of 50 Hz,
        // so neither tone leaks into the other's measurement. Dividing by the fundamental cancels
        // the overall gain of the chain.
        const double sub = amplitudeAt (output[0], numSamples / 2, numSamples, 25.0, rate);
        const double fundamental = amplitudeAt (output[0], numSamples / 2, numSamples, 50.0, rate);

        if (amount > 0.0f)
        {
            EXPECT_GT (toDecibels (sub / fundamental), -30.0);
        }
        else
        {
            EXPECT_LT (toDecibels (sub / fundamental), -60.0);
        }
    }
}

namespace
{
// The array holds the numerator coefficients b0, b1, b2 followed by the denominator a0, a1, a2; a0
// need not be 1.
double designGainDb (const std::array<double, 6>& d, double frequency, double sampleRate)
{
    // The negative angle makes this the one-sample delay, z to the power -1. At 0 Hz it is 1, and
    // the gain becomes (d0 + d1 + d2) / (d3 + d4 + d5).
    const auto z = std::polar (1.0, -2.0 * M_PI * frequency / sampleRate);
    const auto response = (d[0] + d[1] * z + d[2] * z * z) / (d[3] + d[4] * z + d[5] * z * z);
    return toDecibels (std::abs (response));
}
} // namespace

// Measured through the processor at 4x, against the design's own response at that frequency (the high
// shelf's low Q leaves it short of its full gain below the base-rate Nyquist).
TEST (OversampledChain, ShelvesReachTheirGainsInBothPlacements)
{
    struct ShelfCase
    {
        const char* name;
        bool low, preTransformer;
        float gainDb, frequency;
    };

    // Each shelf is tried once before and once after the transformer, with a boost in one place
    // and a cut in the other. 8 Hz and 15 kHz lie toward the ends of the spectrum, where the low
    // and the high shelf act.
    const ShelfCase cases[] {
        { "low boost after", true, false, 6.0f, 8.0f },
        { "low cut before", true, true, -6.0f, 8.0f },
        { "high boost before", false, true, 6.0f, 15000.0f },
        { "high cut after", false, false, -6.0f, 15000.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AmalgoraProcessor processor;
        makeLinear (processor);
        // Comes after makeLinear so that these values win. Only the shelf under test has its
        // bypass switched off here.
        apply (processor, { { "oversample", 2.0f }, { "clipBypass", 1.0f },
                            { c.low ? "lowShelfBypass" : "highShelfBypass", 0.0f },
                            { c.low ? "lowShelfGain" : "highShelfGain", c.gainDb },
                            { c.low ? "lowShelfPreTrans" : "highShelfPreTrans", c.preTransformer ? 1.0f : 0.0f } });
        prepare (processor, rate, blockSize);

        const int numSamples = (int) rate * 2;
        const auto output = run (processor, sine<float> (2, numSamples, c.frequency, rate, 0.1), blockSize);
        // The measured second holds a whole number of cycles at both test frequencies. The input
        // amplitude is 0.1, so the quotient is the linear gain of the chain.
        const double gain = amplitudeAt (output[0], numSamples / 2, numSamples, c.frequency, rate) / 0.1;
        // Oversampling order 2 means a factor of 4, so the shelf runs at 192 kHz and has to be
        // designed for that rate; a design for 48 kHz would have another response at 15 kHz.
        const auto design = c.low ? ShelfDesign::lowShelfForGain (rate * 4.0, c.gainDb)
                                  : ShelfDesign::highShelfForGain (rate * 4.0, c.gainDb);
        const double expected = designGainDb (design, c.frequency, rate * 4.0);
        EXPECT_NEAR (toDecibels (gain), expected, 0.1);
        // Without this floor, a design that did nothing would agree with a chain that did nothing.
        // The absolute value covers boosts and cuts alike.
        EXPECT_GT (std::abs (expected), c.low ? 5.5 : 3.5);  // the shelf is well into its gain there
    }
}

TEST (OversampledChain, ClipperCeilingHoldsForAFullScaleSquare)
{
    // The ceiling has to hold with clipPostOutput off and on.
    for (const float position : { 0.0f, 1.0f })
    {
        SCOPED_TRACE (position);
        AmalgoraProcessor processor;
        apply (processor, { { "oversample", 1.0f }, { "analogClipCeil", 50.0f }, { "clipPostOutput", position } });
        prepare (processor, rate, blockSize);

        const auto output = run (processor, square (blockSize * 40), blockSize);
        // A clip ceiling setting of 50 is expected to mean -12 dB, which is 10^(-0.6), about
        // 0.251, against an input of 1.0.
        const float ceiling = std::pow (10.0f, -12.0f * 0.05f);

        // The first 8 blocks, 2048 samples, are left out as start-up. The factor 1.0001 leaves
        // room for rounding only. Channel 0 is enough for this check because both inputs are
        // identical.
        for (int i = blockSize * 8; i < blockSize * 40; ++i)
            ASSERT_LE (std::abs (output[0][(size_t) i]), ceiling * 1.0001f) << i;
    }
}

TEST (OversampledChain, NonFiniteInputSamplesDoNotSilenceTheChain)
{
    for (const int order : { 0, 1, 2 })
    {
        SCOPED_TRACE (order);
        AmalgoraProcessor processor;
        apply (processor, { { "oversample", (float) order }, { "modelMode", 0.0f }, { "hysteresis", 10.0f },
                            { "lowShelfBypass", 0.0f }, { "lowShelfGain", 3.0f } });
        prepare (processor, rate, blockSize);

        auto input = sine<float> (2, blockSize * 40, 440.0, rate, 0.3);
        // The NaN hits channel 0 on the first sample of block 10, the infinity hits channel 1
        // three samples later, so both channels take a bad value within one block.
        input[0][(size_t) blockSize * 10] = std::numeric_limits<float>::quiet_NaN();
        input[1][(size_t) blockSize * 10 + 3] = std::numeric_limits<float>::infinity();
        const auto output = run (processor, input, blockSize);

        ASSERT_TRUE (allFinite (output));
        // Finite output alone would also be met by a chain stuck at zero, so the sine must still
        // be there. The window starts 20 blocks, about 107 ms, after the bad block; 0.05 is a
        // floor well under the input's 0.3.
        EXPECT_GT (amplitudeAt (output[0], blockSize * 30, blockSize * 40, 440.0, rate), 0.05);
    }
}

TEST (ModelModeSwitching, BounceModelReplacesTheKnobOnlyOfflineAndWhenLoaded)
{
    struct BounceCase
    {
        const char* name;
        bool offline;
        int bounce;
        bool loaded;
        int expected;
    };

    // Bounce choices are numbered differently from model kinds: 2 selects kind 5, 4 selects kind 3
    // and 6 selects kind 6, while 0 keeps the knob. The knob is at 0 throughout, so an expected 0
    // means that the bounce choice had no effect.
    const BounceCase cases[] {
        { "realtime ignores bounce", false, 2, true, 0 },
        { "offline FiLMHybrid 24", true, 2, true, 5 },
        { "offline, family missing", true, 2, false, 0 },
        { "offline LSTM 64", true, 4, true, 3 },
        { "offline FiLMHybrid 8", true, 6, true, 6 },
        { "offline, no bounce", true, 0, true, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AmalgoraProcessor processor;
        setParameter (processor, "modelMode", 0.0f);
        processor.setNonRealtime (c.offline);
        processor.bounceModel = c.bounce;
        // All three flags are overwritten, so the result does not depend on which models the
        // constructor managed to load.
        processor.film24.tubeLoaded = c.loaded;
        processor.lstm64.tubeLoaded = c.loaded;
        processor.film8.tubeLoaded = c.loaded;
        EXPECT_EQ (readBlockSnapshot (processor).kind, c.expected);
    }
}

TEST (ModelModeSwitching, ModeChangesPrimeAndMuteByTheirKind)
{
    // A last value of -1 stands for no mode having run yet. The first five cases then play the dry
    // signal for a counted number of samples; a change between two real modes instead fades out
    // and sets a countdown of 4.
    struct ChangeCase
    {
        const char* name;
        int last, kind;
        // Written into resetRequested before the call; the flag must be cleared afterwards in
        // every case, even when the mode stays the same.
        bool backwardJump;
        int countdown, drySamples;
        bool muteToDry, fadeOut;
    };

    // At 48 kHz a fresh start plays 480 samples of the dry signal; after a jump the nets' receptive fields
    // (2046 or 4092 samples) are added.
    const ChangeCase cases[] {
        { "fresh start", -1, 2, false, 0, 480, true, false },
        { "jump, 16-channel net", -1, 1, true, 0, 480 + 2046, true, false },
        { "jump, 8-channel net", -1, 6, true, 0, 480 + 2046, true, false },
        { "jump, 24-channel net", -1, 5, true, 0, 480 + 4092, true, false },
        { "jump, LSTM", -1, 3, true, 0, 480, true, false },
        { "change between modes", 2, 0, false, 4, 0, false, true },
        { "no change", 3, 3, false, 0, 0, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AmalgoraProcessor processor;
        // The fields are filled in by hand in place of prepare, so each expected value follows
        // from this starting state alone.
        processor.preparedSampleRate = 48000.0;
        processor.lastModelMode = { c.last, c.last };
        processor.resetRequested = c.backwardJump;
        processor.modelSwitchCountdown = 0;
        processor.switchMuteToDry = false;
        processor.switchFadeOutPending = false;
        for (auto& channel : processor.tubeStage.channels)
            channel.adaaPrevious = 0.5f;

        ModelModeSwitching::applyModelKindChange (processor, c.kind, 0.5f, 0.5f);

        EXPECT_EQ (processor.modelSwitchCountdown, c.countdown);
        EXPECT_EQ (processor.switchMuteToDry, c.muteToDry);

        // Checked only for a mute to dry, because the test gives this counter no starting value
        // and the other cases make no claim about it.
        if (c.muteToDry)
        {
            EXPECT_EQ (processor.switchDrySamplesLeft, c.drySamples);
        }

        EXPECT_EQ (processor.switchFadeOutPending, c.fadeOut);
        EXPECT_EQ (processor.lastModelMode[0], c.kind);
        EXPECT_FALSE (processor.resetRequested);
        // Each channel's value was seeded with 0.5. A change of kind must clear it to exactly 0,
        // while "no change" (3 to 3) must leave it nonzero, so a stage that keeps running does not
        // lose its history.
        EXPECT_EQ (processor.tubeStage.channels[0].adaaPrevious == 0.0f, c.last != c.kind);
    }
}

TEST (ModelModeSwitching, ResidualGateOpensAtOnceAndClosesAfterSilence)
{
    // The first argument is the gate's present state. 0.001 in the second argument opens a closed
    // gate, and 0.001 in the third keeps an open one open. The last line shows that the third
    // cannot open a closed gate while the second is as small as 0.00005.
    EXPECT_TRUE (ModelModeSwitching::nextResidualGate (false, 0.001f, 0.0f));
    EXPECT_TRUE (ModelModeSwitching::nextResidualGate (true, 0.0f, 0.001f));
    EXPECT_FALSE (ModelModeSwitching::nextResidualGate (true, 0.0f, 0.0f));
    EXPECT_FALSE (ModelModeSwitching::nextResidualGate (false, 0.00005f, 0.001f));
}

TEST (OversampledChain, NonFiniteLstmOutputRequestsAResetThatMutesTheNextBlock)
{
    AmalgoraProcessor processor;
    // The request is raised by hand, so no model has to produce a NaN. Serving it must clear it
    // and start the same fade-out and countdown of 4 as a change between modes, without switching
    // to the dry signal.
    processor.modelResetRequested = true;
    processor.modelSwitchCountdown = 0;
    ModelModeSwitching::serviceModelResetRequest (processor);
    EXPECT_FALSE (processor.modelResetRequested);
    EXPECT_EQ (processor.modelSwitchCountdown, 4);
    EXPECT_TRUE (processor.switchFadeOutPending);
    EXPECT_FALSE (processor.switchMuteToDry);
}

TEST (OversampledChain, CompensateGainOfASineOfOneTenthSetsTheInputTrimToPlusTwo)
{
    AmalgoraProcessor processor;
    setParameter (processor, "compensateGain", 1.0f);
    prepare (processor, rate, blockSize);

    // Three seconds plus four blocks, 145024 samples, are rendered before the trim is read.
    run (processor, sine<float> (2, (int) rate * 3 + blockSize * 4, 1000.0, rate, 0.1), blockSize);
    // Posted messages have to run before the parameters are read, or changes still waiting in the
    // queue would be missed.
    EXPECT_TRUE (MessageLoopWaits::flushPostedMessages());

    const auto* trim = processor.parameters.getRawParameterValue ("inputTrim");
    EXPECT_NEAR (trim->load(), 2.0f, 0.05f);
    // The switch works once: it turns itself off after setting the trim, and loudness matching is
    // on from then.
    EXPECT_LT (processor.parameters.getRawParameterValue ("compensateGain")->load(), 0.5f);
    EXPECT_GT (processor.parameters.getRawParameterValue ("loudnessMatch")->load(), 0.5f);
}

TEST (OversampledChain, OfflineRenderingWithAutoOversamplingRunsAtFourTimes)
{
    AmalgoraProcessor processor;
    // The knob asks for order 0, so the order 2 expected below can only come from the automatic
    // choice for offline rendering. Both conditions are set before prepare.
    setParameter (processor, "oversample", 0.0f);
    processor.bounceAutoOS = true;
    processor.setNonRealtime (true);
    prepare (processor, rate, blockSize);
    run (processor, music (blockSize * 4), blockSize);
    EXPECT_EQ (processor.oversamplingOrder, 2);
}

namespace
{
// Every LSTM pair of a processor, with what a test does to it.
template <typename Function>
void forEachLstmPair (AmalgoraProcessor& p, Function&& function)
{
    // The lambda is generic because the sets may differ in type. Within one set the three pairs
    // share a type, which the list of pointers requires. The function is called many times, so it
    // is passed on as an lvalue and not forwarded.
    p.forEachLstmSet ([&function] (auto& set)
    {
        for (auto* pair : { &set.tube, &set.transA, &set.transB })
            function (*pair);
    });
}

template <typename SampleType>
std::vector<std::vector<SampleType>> renderLstmMode (int mode, const Settings& settings, bool pairsAllowed)
{
    AmalgoraProcessor processor;
    // The precision is chosen before prepare and must match the sample type that run passes in.
    processor.setProcessingPrecision (std::is_same_v<SampleType, double> ? juce::AudioProcessor::doublePrecision
                                                                          : juce::AudioProcessor::singlePrecision);
    setParameter (processor, "modelMode", (float) mode);
    setParameter (processor, "oversample", 1.0f);
    setParameter (processor, "tubeBypass", 0.0f);
    setParameter (processor, "transBypass", 0.0f);
    setParameter (processor, "tubeDrive", 80.0f);
    apply (processor, settings);
    prepare (processor, rate, blockSize);

    std::vector<std::vector<SampleType>> first, rest;

    for (const auto& channel : music (6000))
    {
        // Splits 6000 samples into 256 and 5744. Building the vectors from iterators widens float
        // to double where needed, so both precisions get the same input values.
        first.emplace_back (channel.begin(), channel.begin() + blockSize);
        rest.emplace_back (channel.begin() + blockSize, channel.end());
    }

    // The first block primes the models for the mode; the built-in files give both channels the same weights.
    auto output = run (processor, first, blockSize);

    forEachLstmPair (processor, [&] (auto& pair) {
        // Checks that stepping in one pass really was possible; otherwise the flag set next would
        // make no difference. EXPECT is used because GoogleTest's ASSERT macros need a function
        // that returns void.
        EXPECT_TRUE (pair.sameWeights);
        pair.sameWeights = pairsAllowed;
    });

    const auto restOutput = run (processor, rest, blockSize);
    // If priming ran again during the rest, it would set the flags back, and the render meant to
    // step separately would be compared with another paired one.
    forEachLstmPair (processor, [&] (auto& pair) { EXPECT_EQ (pair.sameWeights, pairsAllowed) << "primed again"; });

    // The first block is joined on again, so the caller compares the whole render; that block ran
    // before the flag was set in both variants.
    for (size_t ch = 0; ch < output.size(); ++ch)
        output[ch].insert (output[ch].end(), restOutput[ch].begin(), restOutput[ch].end());

    return output;
}
} // namespace

// Both channels' LSTM models are stepped in one pass when they hold the same weights; the render keeps the
// bits of stepping them one after the other, with the transformer's second pattern, in mid/side and in
// double precision.
TEST (OversampledChain, LstmChannelsSteppedInOnePassGiveTheBitsOfSeparateSteps)
{
    struct Case
    {
        const char* name;
        int mode;
        Settings settings;
        bool doublePrecision;
    };

    const Case cases[] {
        { "Professional, LSTM 32", 2, {}, false },
        { "Professional+, LSTM 64", 3, { { "transPattern", 1.0f } }, false },
        { "Extreme, LSTM 96", 4, {}, false },
        { "Extreme, mid/side", 4, { { "analogExpansion", 80.0f }, { "analogExpansionMS", 1.0f } }, false },
        { "Professional+, double precision", 3, {}, true },
    };

    const auto expectSameBits = [] (const auto& paired, const auto& separate)
    {
        ASSERT_EQ (paired.size(), 2u);
        ASSERT_EQ (separate.size(), 2u);
        for (size_t ch = 0; ch < 2; ++ch)
        {
            ASSERT_EQ (paired[ch].size(), separate[ch].size());
            // Two silent renders would have equal bits as well, so a peak above 0.05 is required
            // first.
            ASSERT_GT (std::abs (separate[ch][(size_t) peakIndex (separate[ch])]), 0.05);
            // Compares bytes, which is stricter than ==: 0.0 and -0.0 count as different. The size
            // check above must come first, since memcmp reads the same length from both buffers.
            EXPECT_EQ (std::memcmp (paired[ch].data(), separate[ch].data(), sizeof (paired[ch][0]) * paired[ch].size()), 0)
                << "channel " << ch;
        }
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // The sample type is a template argument, so the flag has to pick between two
        // instantiations. In both, the first render steps the channels together and the second
        // separately.
        if (c.doublePrecision)
            expectSameBits (renderLstmMode<double> (c.mode, c.settings, true), renderLstmMode<double> (c.mode, c.settings, false));
        else
            expectSameBits (renderLstmMode<float> (c.mode, c.settings, true), renderLstmMode<float> (c.mode, c.settings, false));
    }
}
