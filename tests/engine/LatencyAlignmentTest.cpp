/*
 * Checks that latency compensation adds up, first as arithmetic on alignment records and then
 * through a prepared processor. A record turns oversampler latency and stage delay into a whole
 * number of base-rate samples; the processor has to report that figure, pad 4x up to the 2x figure
 * and set its three compensation lines to the same delay. Impulses then confirm the reported
 * number on the signal itself. The starting oversampling order is set before prepare, and host
 * notices are counted after the message thread was flushed. Low-pass cutoff limits and processing
 * after a release are covered at the end.
 */
#include "EngineTestSupport.h"

#include "engine/LatencyAlignment.h"

#include "MessageLoopWaits.h"

using namespace EngineTest;

namespace
{
struct AlignmentCase
{
    int order;
    // In base-rate samples and possibly fractional: 59.5 at order 2 stands for 59.5 x 4 = 238
    // oversampled samples.
    double oversamplerLatency;
    // In oversampled samples, and it enters the sum one and a half times: 32 adds 32 + 16 = 48.
    int otherStagesDelay;
    // Oversampled samples that lift the sum to the next multiple of 2^order, 0 if it already is
    // one. At order 2, 286 leaves a remainder of 2, so 2 more give 288.
    int latencyPad;
    int sectionLatency;
};

// Records the latency changes the host is told about.
struct LatencyListener : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // The processor sends this callback for other kinds of change too, so the flag has to be
        // tested before counting.
        if (details.latencyChanged)
            ++latencyChanges;
    }

    int latencyChanges = 0;
};

// Runs what the blocks posted to the message thread.
void pumpMessages()
{
    EXPECT_TRUE (MessageLoopWaits::flushPostedMessages());
}

// Runs silence until the preparation's switch muting is over, so what follows is the processed path.
template <typename SampleType>
void settle (AmalgoraProcessor& processor, int blockSize, int blocks = 8)
{
    run (processor, silence<SampleType> (2, blockSize * blocks), blockSize);
}
} // namespace

TEST (LatencyAlignment, ArithmeticOfTheAlignmentRecords)
{
    // The last row shows that order 0 yields an empty record: the 12.0 samples of oversampler
    // latency are ignored because nothing is oversampled.
    const AlignmentCase cases[] {
        { 2, 59.5, 32, 2, 72 },   // 238 + 16 + 32 = 286 -> pad 2 -> 288 / 4
        { 1, 49.0, 64, 0, 97 },   // 98 + 32 + 64 = 194 -> 97
        { 1, 49.5, 64, 1, 98 },   // 99 + 96 = 195 -> pad 1
        { 2, 59.0, 32, 0, 71 },   // 236 + 48 = 284
        { 0, 12.0, 0, 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.order);
        // Several cases share an order, so the latency is traced as well to tell them apart in a
        // failure.
        SCOPED_TRACE (c.oversamplerLatency);
        const auto record = alignmentForLatency (c.order, c.oversamplerLatency, c.otherStagesDelay);
        EXPECT_EQ (record.latencyPad, c.latencyPad);
        EXPECT_EQ (record.sectionLatency, c.sectionLatency);
    }
}

TEST (LatencyAlignment, RecordsFromTheOversamplersAreWholeAtTheBaseRate)
{
    const auto twoTimes = computeOversamplingAlignment (1, 64);
    const auto fourTimes = computeOversamplingAlignment (2, 32);

    EXPECT_EQ (twoTimes.sectionLatency, 97);
    EXPECT_EQ (twoTimes.tapCount, 64);
    EXPECT_EQ (twoTimes.taps[31], correctionTaps2x[31]);
    EXPECT_EQ (fourTimes.sectionLatency, 72);
    EXPECT_EQ (fourTimes.latencyPad, 2);
    EXPECT_EQ (fourTimes.tapCount, 32);
    EXPECT_EQ (fourTimes.taps[15], correctionTaps4x[15]);
    // The entry after index 15 is expected to be zero although tapCount is 32, so tapCount must
    // not be taken as the number of filled entries in taps.
    EXPECT_EQ (fourTimes.taps[16], 0.0);

    // The section delay in oversampled samples is a whole number of base-rate samples at every order.
    for (int order = 1; order <= 2; ++order)
    {
        // The oversampler is built without integer latency, so its figure may be fractional at the
        // base rate. That fraction is what the pad has to make up.
        juce::dsp::Oversampling<float> oversampler (2, (size_t) order,
                                                    juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true);
        oversampler.initProcessing (512);
        const int factor = 1 << order;
        const auto record = computeOversamplingAlignment (order, order == 1 ? 64 : 32);
        // Rebuilds the sum from the real oversampler instead of trusting the record: at 4x it is
        // 238 + 48 + 2 = 288, which divides by 4 into the 72 checked above.
        const int oversampled = (int) std::round (oversampler.getLatencyInSamples() * factor)
                              + 3 * record.tapCount / 2 + record.latencyPad;
        EXPECT_EQ (oversampled % factor, 0) << order;
        EXPECT_EQ (oversampled / factor, record.sectionLatency) << order;
    }
}

TEST (LatencyAlignment, ReportedLatencyIsTheSameAt2xAnd4xAtEveryRate)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        // The pad is what makes 2x and 4x agree: the 4x section takes 72 samples and 25 more bring
        // it to 97. Order 0 has neither latency nor pad.
        for (auto [order, latency, pad] : { std::tuple { 0, 0, 0 }, { 1, 97, 0 }, { 2, 97, 25 } })
        {
            SCOPED_TRACE (rate);
            SCOPED_TRACE (order);
            AmalgoraProcessor processor;
            setParameter (processor, "oversample", (float) order);
            prepare (processor, rate, 512);

            EXPECT_EQ (processor.getLatencySamples(), latency);
            EXPECT_EQ (processor.totalLatency.load(), latency);
            EXPECT_EQ (processor.padDelaySamples, pad);
            // This stays 97 even at order 0, so it is the common figure for the oversampled orders
            // and not the latency in use; totalLatency is that.
            EXPECT_EQ (processor.oversamplingLatency, 97);
            EXPECT_EQ (processor.curveCorrection.tapCount, order == 0 ? 0 : (order == 1 ? 64 : 32));
            // The clipper's correction delay is half the tap count: 64 taps give 32, 32 taps give
            // 16.
            EXPECT_EQ (processor.clipper.correction.delayLength, order == 0 ? 0 : (order == 1 ? 32 : 16));

            // All three lines must match the reported latency, or a switch to their path would
            // shift the signal in time. Both precisions are set, whichever one is processing.
            for (auto* line : { &processor.bypassDelay, &processor.idleDelay, &processor.dryDelay })
            {
                EXPECT_EQ (line->f32.getDelay(), latency);
                EXPECT_EQ (line->f64.getDelay(), latency);
            }
        }
    }
}

// An impulse through a linear configuration peaks at the reported latency on every path, at every
// order and rate, in both precisions.
class ImpulseAlignment : public ::testing::TestWithParam<std::tuple<double, int, const char*>>
{
protected:
    template <typename SampleType>
    void check()
    {
        const auto [rate, order, path] = GetParam();
        // Wrapped in a String so that the comparisons below compare text; == on two const char*
        // would compare addresses.
        const juce::String pathName (path);
        AmalgoraProcessor processor;
        processor.setProcessingPrecision (std::is_same_v<SampleType, double> ? juce::AudioProcessor::doublePrecision
                                                                              : juce::AudioProcessor::singlePrecision);
        makeLinear (processor);
        setParameter (processor, "oversample", (float) order);

        if (pathName == "idle")
            setParameter (processor, "clipBypass", 1.0f);
        else if (pathName == "dry")
            setParameter (processor, "dryWet", 0.0f);

        const int blockSize = 256;
        prepare (processor, rate, blockSize);
        const int latency = processor.getLatencySamples();

        // Bypass is switched on after the latency was read, so the bypassed path is held to the
        // figure reported for the active one. The settling run below then covers the switch as
        // well.
        if (pathName == "bypass")
            setParameter (processor, "bypass", 1.0f);

        settle<SampleType> (processor, blockSize);

        auto input = silence<SampleType> (2, blockSize * 4);
        const int impulseAt = 100;
        // The channels differ in level and sign, so swapped channels or a lost polarity would fail
        // the level checks.
        input[0][(size_t) impulseAt] = (SampleType) 0.5;
        input[1][(size_t) impulseAt] = (SampleType) -0.25;
        const auto output = run (processor, input, blockSize);

        // With a latency of 97 the peak belongs at index 197; at order 0 it stays at 100.
        EXPECT_EQ (peakIndex (output[0]) - impulseAt, latency);
        EXPECT_EQ (peakIndex (output[1]) - impulseAt, latency);
        // Both tolerances allow 4 % of the impulse height, 0.02 of 0.5 and 0.01 of 0.25, for the
        // ripple of the filters on the way.
        EXPECT_NEAR ((double) output[0][(size_t) (impulseAt + latency)], 0.5, 0.02);
        EXPECT_NEAR ((double) output[1][(size_t) (impulseAt + latency)], -0.25, 0.01);
    }
};

TEST_P (ImpulseAlignment, PeaksAtTheReportedLatencyFloat) { check<float>(); }
TEST_P (ImpulseAlignment, PeaksAtTheReportedLatencyDouble) { check<double>(); }

// Gives 3 x 3 x 4 = 36 combinations, run once in float and once in double.
INSTANTIATE_TEST_SUITE_P (RatesOrdersPaths, ImpulseAlignment,
                          ::testing::Combine (::testing::Values (44100.0, 48000.0, 96000.0), ::testing::Values (0, 1, 2),
                                              ::testing::Values ("active", "idle", "bypass", "dry")));

TEST (LatencyAlignment, OrderSwitchBetween2xAnd4xSendsNoLatencyChange)
{
    AmalgoraProcessor processor;
    LatencyListener listener;
    setParameter (processor, "oversample", 1.0f);
    prepare (processor, 48000.0, 256);
    processor.addListener (&listener);
    settle<float> (processor, 256, 2);
    pumpMessages();
    // Taken after a flush, so notices still queued from the preparation do not count towards the
    // switch below.
    const int changesBefore = listener.latencyChanges;

    // The order is taken from the parameter at the start of a block, not by a reaction.
    processor.rawParameterValues[RawParam::oversample]->store (2.0f);
    settle<float> (processor, 256, 2);
    pumpMessages();

    EXPECT_EQ (processor.oversamplingOrder, 2);
    EXPECT_EQ (processor.getLatencySamples(), 97);
    EXPECT_EQ (processor.lastPostedLatency, 97);
    EXPECT_EQ (processor.padDelaySamples, 25);
    // The pad went from 0 to 25 while the total stayed at 97, so the host has nothing to hear
    // about.
    EXPECT_EQ (listener.latencyChanges, changesBefore);

    // Leaving oversampling changes the total: the block posts it and the host hears of it once.
    processor.rawParameterValues[RawParam::oversample]->store (0.0f);
    settle<float> (processor, 256, 2);
    pumpMessages();

    EXPECT_EQ (processor.oversamplingOrder, 0);
    EXPECT_EQ (processor.totalLatency.load(), 0);
    EXPECT_EQ (processor.getLatencySamples(), 0);
    EXPECT_EQ (processor.padDelaySamples, 0);
    EXPECT_EQ (listener.latencyChanges, changesBefore + 1);
    EXPECT_EQ (processor.idleDelay.f32.getDelay(), 0);

    // The listener is declared after the processor and is destroyed before it, so it has to be
    // taken off here or the processor would keep a dangling pointer.
    processor.removeListener (&listener);
}

TEST (LatencyAlignment, CompensationLinesGrowForPendingGpuLatencyAndClampDelays)
{
    AmalgoraProcessor processor;
    // Set before prepare, because that is where the lines get their capacity; the checks below
    // want at least 9000 + 97 + 64 = 9161 samples.
    processor.pendingGpuLatency = 9000;
    setParameter (processor, "oversample", 1.0f);
    prepare (processor, 48000.0, 128);

    for (auto* line : { &processor.bypassDelay, &processor.idleDelay, &processor.dryDelay })
    {
        EXPECT_GE (line->f32.getCapacity(), 9000 + 97 + 64);
        EXPECT_GE (line->f64.getCapacity(), 9000 + 97 + 64);
    }

    // A delay beyond the capacity is clamped rather than read out of bounds.
    processor.setLatencyCompensation (1 << 20);
    EXPECT_EQ (processor.dryDelay.f32.getDelay(), processor.dryDelay.f32.getCapacity());
    // The other end of the clamp: a negative delay becomes 0.
    processor.setLatencyCompensation (-5);
    EXPECT_EQ (processor.dryDelay.f64.getDelay(), 0);
}

TEST (LatencyAlignment, LowPassCutoffRule)
{
    // The expected cutoff is the smaller of the table entry and 0.45 x rate. At 32000 Hz that is
    // 14400, below the first entry of 18975.78. An index outside 0..maxIndex is limited first, so
    // -3 reads entry 0.
    struct CutoffCase
    {
        int index;
        int maxIndex;
        double rate;
        double expected;
    };

    const CutoffCase cases[] {
        { 2, 0, 44100.0, 18975.78 },  // the index is limited before the table is read
        { 0, 0, 44100.0, 18975.78 },  // 0.45 x 44100 = 19845 is larger
        { 0, 0, 32000.0, 14400.0 },
        { 1, 1, 96000.0, 37951.57 },
        { 2, 2, 192000.0, 75903.14 },
        { -3, 2, 192000.0, 18975.78 },
    };

    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (lowPassCutoffHz (c.index, c.maxIndex, c.rate), c.expected) << c.index << " " << c.rate;

    AmalgoraProcessor processor;
    setParameter (processor, "lpfScale", 2.0f);
    prepare (processor, 96000.0, 64);
    EXPECT_DOUBLE_EQ (processor.getLpfCutoffHz (96000.0), 37951.57);
    // Scale 2 is held to entry 1 by the preparation at 96 kHz. Asking with a higher rate does not
    // raise that limit.
    EXPECT_DOUBLE_EQ (processor.getLpfCutoffHz (384000.0), 37951.57);
}

TEST (LatencyAlignment, ReleaseFreesTheOversamplersAndUnpreparedProcessingPassesThrough)
{
    AmalgoraProcessor processor;
    setParameter (processor, "oversample", 0.0f);
    makeLinear (processor);
    prepare (processor, 48000.0, 64);
    processor.releaseResources();

    for (size_t order = 0; order < 3; ++order)
    {
        EXPECT_EQ (processor.floatOversamplers[order], nullptr);
        EXPECT_EQ (processor.doubleOversamplers[order], nullptr);
    }

    // The pointer to the active oversampler has to be cleared together with the owners above, or
    // it would point at freed memory.
    EXPECT_EQ (processor.currentFloatOversampler, nullptr);
    EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), 0.005);

    // Without oversamplers the active path leaves the signal as it is.
    const auto input = sine<float> (2, 640, 1000.0, 48000.0, 0.5);
    const auto output = run (processor, input, 64);

    // Order 0 has no latency, so input and output can be compared at the same index.
    for (int i = 0; i < 640; ++i)
        ASSERT_FLOAT_EQ (output[0][(size_t) i], input[0][(size_t) i]) << i;
}
