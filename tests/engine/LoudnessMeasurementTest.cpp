/*
 * Drives the loudness measurement block by block with synthetic signals and checks what it hands
 * back, in which block, and what the results do to the parameters. For each block the switches
 * update the phases first, then the untrimmed input is measured for compensate gain and loudness,
 * and last the output is measured, which may complete the loudness result. A measurement moves
 * from idle to measuring to finished and stays finished until its switch is seen off. The last
 * part posts results to a minimal host, where they take effect once the message thread is pumped.
 */
#include <gtest/gtest.h>

#include "engine/LoudnessMeasurement.h"
#include "processor/AmalgoraProcessor.h"

#include "MessageLoopWaits.h"

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
// A window is 3 seconds: 281 blocks give 143872 samples, just short of 144000, and 282 give
// 144384.
constexpr int windowBlocks = 282; // the first block after which 144000 samples were measured

using Signal = std::vector<std::vector<float>>;
using SampleFunction = std::function<float (int channel, int index)>;

// What a run of normal blocks handed back, and in which block.
struct Outcome
{
    // Empty when no block returned a value. If several did, the last one is kept, so a second
    // result would also show in the block index below.
    std::optional<float> compensate, loudness;
    int compensateBlock = -1, loudnessBlock = -1;
};

// Runs the two hooks the way the base-rate block does: phases, compensate gain and loudness input on
// the untrimmed input, loudness output on the finished output.
template <typename SampleType = float>
Outcome runBlocks (LoudnessMeasurement& m, int numBlocks, int numChannels, const SampleFunction& input,
                   const SampleFunction& output, bool loudnessOn, bool compensateOn, int refLevel = 1)
{
    Outcome outcome;
    std::vector<std::vector<SampleType>> in ((size_t) numChannels, std::vector<SampleType> (blockSize));
    auto out = in;

    for (int block = 0; block < numBlocks; ++block)
    {
        std::vector<const SampleType*> inPointers, outPointers;

        for (int ch = 0; ch < numChannels; ++ch)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                // The index runs on across blocks, so the signals have no seams inside a run. It
                // starts at 0 again with the next call of runBlocks.
                in[(size_t) ch][(size_t) i] = (SampleType) input (ch, block * blockSize + i);
                out[(size_t) ch][(size_t) i] = (SampleType) output (ch, block * blockSize + i);
            }

            inPointers.push_back (in[(size_t) ch].data());
            outPointers.push_back (out[(size_t) ch].data());
        }

        // Has to come before the hooks: it starts, cancels or re-arms the measurements that they
        // then feed with this block.
        m.updatePhases (loudnessOn, compensateOn);

        if (auto value = m.measureCompensateGain (inPointers.data(), numChannels, blockSize, refLevel))
        {
            outcome.compensate = value;
            outcome.compensateBlock = block;
        }

        m.measureLoudnessInput (inPointers.data(), numChannels, blockSize);

        // The loudness result is returned by the output hook, so the input of the same block must
        // have been measured before it or the two sums would cover different stretches.
        if (auto value = m.measureLoudnessOutput (outPointers.data(), numChannels, blockSize))
        {
            outcome.loudness = value;
            outcome.loudnessBlock = block;
        }
    }

    return outcome;
}

SampleFunction sine (double amplitude, double frequency = 1000.0)
{
    // Captures by value because the returned function outlives this call. The channel is ignored,
    // so all channels carry the same tone.
    return [=] (int, int i)
    { return (float) (amplitude * std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate)); };
}

SampleFunction constant (float value)
{
    return [=] (int, int) { return value; };
}

// Broadband material: a sine plus low noise, both channels different.
SampleFunction music (double gain)
{
    return [=] (int ch, int i)
    {
        // Seeding from channel and position makes the noise a pure function of both. Input and
        // output calls for the same sample get the same noise, so music (1.0) and music (0.5)
        // differ by exactly their gain.
        juce::Random random ((juce::int64) (ch * 1000003 + i));
        const double tone = 0.3 * std::sin (juce::MathConstants<double>::twoPi * 220.0 * i / sampleRate);
        return (float) (gain * (tone + 0.2 * (random.nextDouble() - 0.5)));
    };
}

struct PreparedMeasurement : ::testing::Test
{
    PreparedMeasurement() { m.prepare (sampleRate); }

    LoudnessMeasurement m;
};
} // namespace

//==================================================================================================
// Compensate gain: the level of the untrimmed input against the reference.

struct CompensateCase
{
    const char* name;
    SampleFunction input;
    // An index and not a level: the expected values put index 1 at -18 dB and index 0 at -20 dB.
    int refLevel;
    // Reference minus measured level in dB, on a scale where a full-scale sine reads 0. A sine of
    // 0.1 reads -20, so index 1 gives -18 + 20 = 2.
    float expected;
};

class CompensateGainResult : public PreparedMeasurement, public ::testing::WithParamInterface<CompensateCase>
{
};

TEST_P (CompensateGainResult, SetsTheInputToTheReferenceLevel)
{
    const auto& c = GetParam();
    // The output is silent and loudness matching is off, which shows that compensate gain depends
    // on the input alone.
    const auto outcome = runBlocks (m, windowBlocks, 2, c.input, constant (0.0f), false, true, c.refLevel);

    ASSERT_TRUE (outcome.compensate.has_value());
    EXPECT_NEAR (*outcome.compensate, c.expected, 0.01f);
    // The value must come with the block that completes the window, index 281, and not one later.
    EXPECT_EQ (outcome.compensateBlock, windowBlocks - 1);
    EXPECT_EQ (m.compensatePhase, LoudnessMeasurement::finished);
}

// Half scale reads -6.02 dB, hence -18 + 6.02 = -11.98. In the two-level case the channels read
// -40 and -20 dB and the result follows the louder one; averaging them would give more than 2. A
// channel of NaN leaves the other channel's result untouched.
INSTANTIATE_TEST_SUITE_P (
    LoudnessMeasurement, CompensateGainResult,
    ::testing::Values (CompensateCase { "SineOfOneTenthAtTheDefaultReference", sine (0.1), 1, 2.0f },
                       CompensateCase { "SineOfOneTenthAtMinus20", sine (0.1), 0, 0.0f },
                       CompensateCase { "FullScaleSine", sine (1.0), 1, -18.0f },
                       CompensateCase { "HalfScaleSine", sine (0.5), 1, -11.979f },
                       // A full-scale square reads +3 dB against a sine; the trim clamps later, not here.
                       CompensateCase { "FullScaleSquare", [] (int, int i) { return (i / 24) % 2 == 0 ? 1.0f : -1.0f; }, 1, -21.0103f },
                       CompensateCase { "LouderChannelCounts",
                                        [] (int ch, int i) { return ch == 0 ? sine (0.01) (ch, i) : sine (0.1) (ch, i); }, 1, 2.0f },
                       CompensateCase { "NaNChannelIsIgnored",
                                        [] (int ch, int i) { return ch == 0 ? std::numeric_limits<float>::quiet_NaN() : sine (0.1) (ch, i); }, 1, 2.0f }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST_F (PreparedMeasurement, CompensateGainWeighsEveryBlockTheSame)
{
    // Two blocks: one at 0.1, then a short one of silence; the mean is over blocks, not samples.
    m.updatePhases (false, true);
    // Shortens the window to 512 + 88 samples so that two blocks fill it. This has to follow
    // updatePhases, which sets the full length when it starts the measurement.
    m.compensateSamplesLeft = 600;

    std::vector<float> loud (512), quiet (88, 0.0f);

    // A period of 64 samples fits 8 times into the block, so its mean power is that of a whole
    // number of cycles.
    for (size_t i = 0; i < loud.size(); ++i)
        loud[i] = (float) (0.1 * std::sin (juce::MathConstants<double>::twoPi * i / 64.0));

    const float* loudChannels[] { loud.data() };
    const float* quietChannels[] { quiet.data() };
    // 88 samples are still to come after this block, so there is no result yet.
    EXPECT_FALSE (m.measureCompensateGain (loudChannels, 1, 512, 1).has_value());
    const auto value = m.measureCompensateGain (quietChannels, 1, 88, 1);

    ASSERT_TRUE (value.has_value());
    // Averaging one loud and one silent block halves the power, 3.01 dB, which gives 5.01.
    // Weighing by samples would lose just 10 log10 (600 / 512) = 0.69 dB and give 2.69.
    EXPECT_NEAR (*value, 2.0f + 10.0f * std::log10 (2.0f), 0.01f);
}

struct SilentInputCase
{
    const char* name;
    SampleFunction input;
};

class CompensateGainWithoutLevel : public PreparedMeasurement, public ::testing::WithParamInterface<SilentInputCase>
{
};

// Without a usable level nothing is posted and the measurement keeps waiting for one, its switch on.
TEST_P (CompensateGainWithoutLevel, PostsNothingAndKeepsMeasuring)
{
    // Runs past two full windows, so a value posted at the end of the first or of a repeated
    // window would be caught.
    const auto outcome = runBlocks (m, 2 * windowBlocks + 3, 2, GetParam().input, constant (0.0f), false, true);

    EXPECT_FALSE (outcome.compensate.has_value());
    EXPECT_EQ (m.compensatePhase, LoudnessMeasurement::measuring);
}

INSTANTIATE_TEST_SUITE_P (LoudnessMeasurement, CompensateGainWithoutLevel,
                          ::testing::Values (SilentInputCase { "Silence", constant (0.0f) },
                                             SilentInputCase { "BelowTheThreshold", constant (1.0e-11f) },
                                             SilentInputCase { "NaN", constant (std::numeric_limits<float>::quiet_NaN()) },
                                             SilentInputCase { "Infinity", constant (std::numeric_limits<float>::infinity()) }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==================================================================================================
// Loudness match: weighted input against weighted output.

struct LoudnessCase
{
    const char* name;
    int numChannels;
    SampleFunction input, output;
    // Input level minus output level in dB, which is the gain the output needs to match the input;
    // positive when the output is quieter.
    float expected;
};

class LoudnessMatchResult : public PreparedMeasurement, public ::testing::WithParamInterface<LoudnessCase>
{
};

TEST_P (LoudnessMatchResult, IsTheWeightedDifference)
{
    const auto& c = GetParam();
    // The five extra blocks would replace the result and move loudnessBlock if the measurement
    // posted again after finishing.
    const auto outcome = runBlocks (m, windowBlocks + 5, c.numChannels, c.input, c.output, true, false);

    ASSERT_TRUE (outcome.loudness.has_value());
    EXPECT_NEAR (*outcome.loudness, c.expected, 0.01f);
    EXPECT_EQ (outcome.loudnessBlock, windowBlocks - 1);
    // The stored copy for other readers must be the same value as the one returned, hence the
    // exact comparison.
    EXPECT_EQ (m.loudnessDifference.load(), *outcome.loudness);
    EXPECT_EQ (m.loudnessPhase.load(), LoudnessMeasurement::finished);
}

// Half the gain is 6.02 dB and a quarter is 12.04 dB. In the clamped case 0.5 against 0.001 is
// about 54 dB, which is cut to 24.
INSTANTIATE_TEST_SUITE_P (
    LoudnessMeasurement, LoudnessMatchResult,
    ::testing::Values (LoudnessCase { "Unchanged", 2, music (1.0), music (1.0), 0.0f },
                       LoudnessCase { "OutputSixDecibelsQuieter", 2, music (1.0), music (0.5), 6.0206f },
                       LoudnessCase { "OutputLouder", 2, sine (0.1), sine (0.2), -6.0206f },
                       LoudnessCase { "ClampedTo24", 2, sine (0.5), sine (0.001), 24.0f },
                       // The weighting lifts the highs: a 5 kHz output against a 1 kHz input of equal
                       // level reads louder.
                       LoudnessCase { "WeightingFavoursTheHighs", 2, sine (0.1, 1000.0), sine (0.1, 5000.0), -3.332f },
                       LoudnessCase { "MonoMeasuresChannelZero", 1, music (1.0), music (0.25), 12.0412f }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST_F (PreparedMeasurement, WeightingRejectsDeepBass)
{
    // The 60 Hz high-pass: a 20 Hz output reads far quieter than the same level at 1 kHz.
    const auto outcome = runBlocks (m, windowBlocks, 2, sine (0.1, 1000.0), sine (0.1, 20.0), true, false);

    ASSERT_TRUE (outcome.loudness.has_value());
    // Stays a bound because the exact figure depends on the filter slope; the clamp at 24 leaves
    // room above it.
    EXPECT_GT (*outcome.loudness, 12.0f);
}

TEST_F (PreparedMeasurement, BothSampleTypesMeasureTheSameDifference)
{
    const auto single = runBlocks<float> (m, windowBlocks, 2, music (1.0), music (0.7), true, false);
    // A second object is needed because the first one has finished its window and would not start
    // again while its switch is on.
    LoudnessMeasurement other;
    other.prepare (sampleRate);
    const auto twice = runBlocks<double> (other, windowBlocks, 2, music (1.0), music (0.7), true, false);

    ASSERT_TRUE (single.loudness.has_value() && twice.loudness.has_value());
    // Exact equality is possible because the test signals are produced as float, so the double run
    // carries the same sample values.
    EXPECT_EQ (*single.loudness, *twice.loudness);
}

class LoudnessMatchWithoutLevel : public PreparedMeasurement, public ::testing::WithParamInterface<LoudnessCase>
{
};

TEST_P (LoudnessMatchWithoutLevel, PostsNothingAndKeepsMeasuring)
{
    const auto& c = GetParam();
    // Here both levels are needed: a usable input with a silent or non-finite output gives no
    // result, and neither does the reverse.
    const auto outcome = runBlocks (m, 2 * windowBlocks + 3, c.numChannels, c.input, c.output, true, false);

    EXPECT_FALSE (outcome.loudness.has_value());
    EXPECT_EQ (m.loudnessPhase.load(), LoudnessMeasurement::measuring);
    // The stored difference keeps its initial 0, so a reader does not see a figure from a failed
    // window.
    EXPECT_EQ (m.loudnessDifference.load(), 0.0f);
}

INSTANTIATE_TEST_SUITE_P (
    LoudnessMeasurement, LoudnessMatchWithoutLevel,
    ::testing::Values (LoudnessCase { "SilentInput", 2, constant (0.0f), sine (0.1), 0 },
                       LoudnessCase { "SilentOutput", 2, sine (0.1), constant (0.0f), 0 },
                       LoudnessCase { "NaNOutput", 2, sine (0.1), constant (std::numeric_limits<float>::quiet_NaN()), 0 },
                       LoudnessCase { "InfiniteInput", 2, constant (std::numeric_limits<float>::infinity()), sine (0.1), 0 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==================================================================================================
// The phases.

TEST_F (PreparedMeasurement, SilenceBeforeTheMusicIsNotMeasured)
{
    // Both switched on during 400 blocks of silence, then the music: each window begins with it.
    const int silentBlocks = 400;
    // The silence lasts 400 x 512 = 204800 samples, longer than a window. If it were counted, the
    // window would be over before the music starts.
    const auto input = [] (int ch, int i) { return i < silentBlocks * blockSize ? 0.0f : sine (0.1) (ch, i); };
    const auto output = [] (int ch, int i) { return i < silentBlocks * blockSize ? 0.0f : sine (0.2) (ch, i); };
    const auto outcome = runBlocks (m, silentBlocks + windowBlocks, 2, input, output, true, true);

    ASSERT_TRUE (outcome.compensate.has_value() && outcome.loudness.has_value());
    EXPECT_NEAR (*outcome.compensate, 2.0f, 0.01f);
    EXPECT_NEAR (*outcome.loudness, -6.02f, 0.01f);
    // The window is counted from the first block with signal: 400 + 282 - 1 = 681.
    EXPECT_EQ (outcome.compensateBlock, silentBlocks + windowBlocks - 1);
    EXPECT_EQ (outcome.loudnessBlock, silentBlocks + windowBlocks - 1);
}

TEST_F (PreparedMeasurement, AWindowWithoutAUsableLevelStartsOver)
{
    // An infinite input spoils the first window; the music that follows is measured afresh.
    const auto input = [] (int ch, int i)
    { return i < windowBlocks * blockSize ? std::numeric_limits<float>::infinity() : sine (0.1) (ch, i); };
    const auto outcome = runBlocks (m, 2 * windowBlocks, 2, input, sine (0.2), true, true);

    ASSERT_TRUE (outcome.compensate.has_value() && outcome.loudness.has_value());
    EXPECT_NEAR (*outcome.compensate, 2.0f, 0.01f);
    EXPECT_NEAR (*outcome.loudness, -6.02f, 0.01f);
    // The spoiled window still takes its full 282 blocks and the next one starts right after it,
    // so the result falls in block 563. The loudness figure above also needs filter state that no
    // longer holds the infinity.
    EXPECT_EQ (outcome.compensateBlock, 2 * windowBlocks - 1);
}

TEST_F (PreparedMeasurement, SwitchingOffCancelsAMeasurement)
{
    for (const auto& [loudnessOn, compensateOn] : { std::pair { false, false }, { true, false }, { false, true } })
    {
        SCOPED_TRACE (juce::String ("loudness match ") + (loudnessOn ? "on" : "off") + ", compensate gain "
                      + (compensateOn ? "on" : "off"));
        // Puts both measurements back to idle, so the phases left by the previous pair of switches
        // do not carry over.
        m.prepare (sampleRate);
        // Ten blocks leave both measurements well inside their windows when the switches change
        // below.
        runBlocks (m, 10, 2, sine (0.1), sine (0.05), true, true);
        const auto outcome = runBlocks (m, 2 * windowBlocks, 2, sine (0.1), sine (0.05), loudnessOn, compensateOn);

        // The switch that stayed on starts nothing new: its measurement simply ends.
        EXPECT_EQ (outcome.loudness.has_value(), loudnessOn);
        EXPECT_EQ (outcome.compensate.has_value(), compensateOn);
        EXPECT_EQ (m.loudnessPhase.load(), loudnessOn ? LoudnessMeasurement::finished : LoudnessMeasurement::idle);
        EXPECT_EQ (m.compensatePhase, compensateOn ? LoudnessMeasurement::finished : LoudnessMeasurement::idle);
    }
}

TEST_F (PreparedMeasurement, AFinishedMeasurementWaitsForItsSwitchToGoOff)
{
    runBlocks (m, windowBlocks, 2, sine (0.1), sine (0.1), true, true);
    ASSERT_EQ (m.loudnessPhase.load(), LoudnessMeasurement::finished);

    // Still on: nothing starts again.
    const auto stillOn = runBlocks (m, windowBlocks + 1, 2, sine (0.1), sine (0.1), true, true);
    EXPECT_FALSE (stillOn.compensate.has_value() || stillOn.loudness.has_value());

    // The phases see a switch in this call alone, so one update with both off is enough to return
    // them to idle; no audio has to be measured.
    m.updatePhases (false, false);
    EXPECT_EQ (m.loudnessPhase.load(), LoudnessMeasurement::idle);
    EXPECT_EQ (m.compensatePhase, LoudnessMeasurement::idle);

    // On again: a new window with fresh sums and filters.
    const auto again = runBlocks (m, windowBlocks, 2, sine (0.1), sine (0.2), true, true);
    ASSERT_TRUE (again.loudness.has_value());
    // The first window had equal levels and would read 0. Sums carried over from it would pull
    // this result away from -6.02.
    EXPECT_NEAR (*again.loudness, -6.02f, 0.01f);
    // Counted within the new run, so the second measurement used a full window of its own.
    EXPECT_EQ (again.loudnessBlock, windowBlocks - 1);
}

TEST_F (PreparedMeasurement, PreparationCancelsAMeasurementInProgress)
{
    runBlocks (m, 100, 2, sine (0.1), sine (0.1), true, true);
    // Written by hand, because an unfinished measurement has stored nothing yet and the reset to 0
    // below would otherwise prove nothing.
    m.loudnessDifference = 3.0f;
    m.prepare (96000.0);

    EXPECT_EQ (m.loudnessPhase.load(), LoudnessMeasurement::idle);
    EXPECT_EQ (m.compensatePhase, LoudnessMeasurement::idle);
    EXPECT_EQ (m.loudnessSampleCount, 0);
    EXPECT_EQ (m.compensateBlockCount, 0);
    EXPECT_EQ (m.loudnessDifference.load(), 0.0f);

    // The window follows the new rate.
    m.updatePhases (true, true);
    // Three seconds at 96 kHz, 3 x 96000 = 288000. The remaining samples are set when a
    // measurement starts, so the phases have to be updated before reading them.
    EXPECT_EQ (m.loudnessSamplesLeft, 288000);
    EXPECT_EQ (m.compensateSamplesLeft, 288000);
}

TEST (LoudnessMeasurement, UnusableRatesChangeNothing)
{
    LoudnessMeasurement m;
    m.prepare (sampleRate);
    m.updatePhases (true, true);

    for (double rate : { 0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        m.prepare (rate);
        EXPECT_EQ (m.loudnessPhase.load(), LoudnessMeasurement::measuring);
        // Still the full 3 x 48000, as no block was measured: a rejected rate neither cancels the
        // running measurement nor changes its window.
        EXPECT_EQ (m.loudnessSamplesLeft, 144000);
    }
}

TEST (LoudnessMeasurement, MeasuresBeforeTheFirstPreparation)
{
    LoudnessMeasurement m;
    const auto outcome = runBlocks (m, 300, 2, sine (0.1), sine (0.05), true, true);

    ASSERT_TRUE (outcome.loudness.has_value());
    // Input and output are the same tone at different gains, so the weighting cancels out and the
    // difference holds whatever rate the filters start with.
    EXPECT_NEAR (*outcome.loudness, 6.02f, 0.01f);
}

//==================================================================================================
// The results on the message thread, through the host-notifying setter.

namespace
{
// The plug-in's parameter layout on a minimal processor, with a listener standing in for the host; as the
// engine's host it posts like the plug-in does, doing nothing once alive reads false.
class ParameterHost : public juce::AudioProcessor, public EngineHost, private juce::AudioProcessorListener
{
public:
    ParameterHost() : parameters (*this, nullptr, "Parameters", AmalgoraProcessor::createParameterLayout())
    {
        // Registered after the parameter tree was built in the initialiser list, so the callbacks
        // cover changes made from here on.
        addListener (this);
    }

    ~ParameterHost() override { removeListener (this); }

    // In the parameter's own units, such as dB, and not 0..1. The id must exist in the layout, as
    // the pointer is not checked.
    float plain (const char* id) { return parameters.getRawParameterValue (id)->load(); }

    void set (const char* id, float plainValue)
    {
        auto* parameter = parameters.getParameter (id);
        // Goes through the notifying setter, so setting up a test also records the id. Tests that
        // look at notifications empty the list after their setup.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    juce::StringArray takeNotifiedIds()
    {
        // Copied before clearing, so a later call reports just what changed since this one.
        auto ids = notifiedIds;
        notifiedIds.clear();
        return ids;
    }

    const juce::String getName() const override { return "ParameterHost"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    int getInputChannelCount() const noexcept override { return 2; }
    int getOutputChannelCount() const noexcept override { return 2; }
    bool isRenderingOffline() const noexcept override { return false; }
    double getHostSampleRate() const noexcept override { return 48000.0; }
    juce::AudioPlayHead* getHostPlayHead() const noexcept override { return nullptr; }
    void setHostLatency (int) override {}
    juce::AudioProcessorValueTreeState& getParameterTree() noexcept override { return parameters; }

    void postToMessageThread (std::function<void()> call) override
    {
        // The lambda holds its own reference to the flag, so the flag can still be read after the
        // host is destroyed. It is tested when the message runs, not when it is posted.
        juce::MessageManager::callAsync ([flag = alive, call = std::move (call)]
        {
            if (flag->load())
                call();
        });
    }

    juce::AudioProcessorValueTreeState parameters;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);

private:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        // The cast gives null for a parameter without an id, which is then skipped. An id is
        // listed once however often it changes, so the list tells which parameters were notified
        // but not how many times.
        if (auto* parameter = dynamic_cast<juce::AudioProcessorParameterWithID*> (getParameters()[index]))
            notifiedIds.addIfNotAlreadyThere (parameter->paramID);
    }

    void audioProcessorChanged (juce::AudioProcessor*, const juce::AudioProcessorListener::ChangeDetails&) override {}

    juce::StringArray notifiedIds;
};

// Runs what the blocks posted to the message thread.
void pumpMessages()
{
    EXPECT_TRUE (MessageLoopWaits::flushPostedMessages());
}
} // namespace

TEST (LoudnessMeasurement, CompensateGainOfASineOfOneTenthSetsTheInputTrimToPlusTwo)
{
    ParameterHost host;
    // The switch is on as it would be for a user, so that the result turning it off can be seen.
    host.set ("compensateGain", 1.0f);
    host.takeNotifiedIds();

    LoudnessMeasurement m;
    m.prepare (sampleRate);
    const auto outcome = runBlocks (m, windowBlocks, 2, sine (0.1), constant (0.0f), false, true);
    ASSERT_TRUE (outcome.compensate.has_value());

    LoudnessMeasurement::postCompensateGainResult (host, *outcome.compensate);
    EXPECT_EQ (host.plain ("inputTrim"), 0.0f); // nothing happens on the audio thread
    pumpMessages();

    // The measured value may be off by up to 0.01, yet the trim is exact to 1e-5 because the
    // result is snapped to tenths of a dB.
    EXPECT_NEAR (host.plain ("inputTrim"), 2.0f, 1.0e-5f);
    EXPECT_EQ (host.plain ("compensateGain"), 0.0f);
    // A finished compensate gain also starts a loudness match, since the new input trim changes
    // the level the output has to match.
    EXPECT_EQ (host.plain ("loudnessMatch"), 1.0f);
    const auto notified = host.takeNotifiedIds();
    EXPECT_TRUE (notified.contains ("inputTrim") && notified.contains ("compensateGain") && notified.contains ("loudnessMatch"))
        << notified.joinIntoString (",");
}

TEST (LoudnessMeasurement, LoudnessMatchAddsTheDifferenceToTheOutputTrim)
{
    ParameterHost host;
    host.set ("outputTrim", 3.0f);
    host.set ("loudnessMatch", 1.0f);
    host.takeNotifiedIds();

    LoudnessMeasurement m;
    m.prepare (sampleRate);
    const auto outcome = runBlocks (m, windowBlocks, 2, music (1.0), music (0.5), true, false);
    ASSERT_TRUE (outcome.loudness.has_value());

    LoudnessMeasurement::postLoudnessMatchResult (host, *outcome.loudness);
    pumpMessages();

    // 3 + 6.0206 = 9.0206, which snaps to 9.0. The difference is added to the trim already set and
    // does not replace it.
    EXPECT_NEAR (host.plain ("outputTrim"), 9.0f, 1.0e-5f);
    EXPECT_EQ (host.plain ("loudnessMatch"), 0.0f);
    const auto notified = host.takeNotifiedIds();
    EXPECT_TRUE (notified.contains ("outputTrim") && notified.contains ("loudnessMatch")) << notified.joinIntoString (",");
}

struct ApplyCase
{
    const char* name;
    // Sets up parameters before the result is applied; empty where the defaults will do.
    std::function<void (ParameterHost&)> before;
    std::function<void (juce::AudioProcessorValueTreeState&)> apply;
    const char* parameter;
    float expected;
    // Checked in each case because compensate gain may switch it on, while a loudness match leaves
    // it off.
    float expectedLoudnessMatch;
};

class ResultApplication : public ::testing::TestWithParam<ApplyCase>
{
};

TEST_P (ResultApplication, ClampsSnapsAndSwitches)
{
    const auto& c = GetParam();
    ParameterHost host;
    c.before (host);
    // Calls the apply functions directly, without posting, so no message pump is needed before the
    // checks.
    c.apply (host.parameters);

    EXPECT_NEAR (host.plain (c.parameter), c.expected, 1.0e-5f);
    EXPECT_EQ (host.plain ("loudnessMatch"), c.expectedLoudnessMatch);
}

// Clamping works on the sum: 20 + 6.02 = 26.02 becomes 24. Snapping goes to the nearest tenth: -1
// - 2.96 = -3.96 becomes -4.0. With clipPostOutput on, the trim is still set but no match is
// started, and a NaN leaves both the trim and the switch alone.
INSTANTIATE_TEST_SUITE_P (
    LoudnessMeasurement, ResultApplication,
    ::testing::Values (
        ApplyCase { "InputTrimSnapsToTheTenth", [] (ParameterHost&) {},
                    [] (auto& p) { LoudnessMeasurement::applyCompensateGainResult (p, 2.04f); }, "inputTrim", 2.0f, 1.0f },
        ApplyCase { "InputTrimClampsAt24", [] (ParameterHost&) {},
                    [] (auto& p) { LoudnessMeasurement::applyCompensateGainResult (p, 82.0f); }, "inputTrim", 24.0f, 1.0f },
        ApplyCase { "InputTrimClampsAtMinus24", [] (ParameterHost&) {},
                    [] (auto& p) { LoudnessMeasurement::applyCompensateGainResult (p, -30.0f); }, "inputTrim", -24.0f, 1.0f },
        ApplyCase { "ClipperBehindTheOutputTrimStartsNoMatch", [] (ParameterHost& h) { h.set ("clipPostOutput", 1.0f); },
                    [] (auto& p) { LoudnessMeasurement::applyCompensateGainResult (p, 5.0f); }, "inputTrim", 5.0f, 0.0f },
        ApplyCase { "NonFiniteValueChangesNothing", [] (ParameterHost& h) { h.set ("inputTrim", 1.5f); },
                    [] (auto& p) { LoudnessMeasurement::applyCompensateGainResult (p, std::numeric_limits<float>::quiet_NaN()); },
                    "inputTrim", 1.5f, 0.0f },
        ApplyCase { "OutputTrimClampsAfterAdding", [] (ParameterHost& h) { h.set ("outputTrim", 20.0f); h.set ("loudnessMatch", 1.0f); },
                    [] (auto& p) { LoudnessMeasurement::applyLoudnessMatchResult (p, 6.02f); }, "outputTrim", 24.0f, 0.0f },
        ApplyCase { "OutputTrimSnapsToTheTenth", [] (ParameterHost& h) { h.set ("outputTrim", -1.0f); },
                    [] (auto& p) { LoudnessMeasurement::applyLoudnessMatchResult (p, -2.96f); }, "outputTrim", -4.0f, 0.0f }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (LoudnessMeasurement, ResultPostedForAProcessorThatIsGoneDoesNothing)
{
    ParameterHost host;
    LoudnessMeasurement::postCompensateGainResult (host, 2.0f);
    LoudnessMeasurement::postLoudnessMatchResult (host, 6.0f);
    // Cleared after posting and before pumping, so both calls are already queued when they find
    // the host gone.
    host.alive->store (false);
    pumpMessages();

    EXPECT_EQ (host.plain ("inputTrim"), 0.0f);
    EXPECT_EQ (host.plain ("outputTrim"), 0.0f);
    // Unchanged values alone would not rule out a notification that set the same value again, so
    // the list is checked too.
    EXPECT_TRUE (host.takeNotifiedIds().isEmpty());
}
