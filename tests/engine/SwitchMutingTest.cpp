#include "EngineTestSupport.h"

#include "engine/SwitchMuting.h"

using namespace EngineTest;

namespace
{
// After preparation the dry signal plays for 10 ms (480 samples at 48 kHz), long enough for the output
// gain's and the clipper's 5 ms start-up ramps to end; a crossfade of as many samples follows.
constexpr int blockSize = 512;
constexpr int startUpLength = 480;
constexpr float level = 0.4f;

// What one block of output looks like, for a constant input of `level`.
enum class Shape
{
    processed,  // the steady processed value throughout
    silent,
    dry,        // the dry value throughout
    holdFade,   // the held value fading linearly to 0
    fadeIn,     // 0 rising linearly to the processed value
    toDry,      // processed crossfading to dry
    dryFadeIn,  // 0 rising linearly to the dry value
    dryFadeOut, // the dry value falling linearly to 0
};

const char* toString (Shape shape)
{
    switch (shape)
    {
        case Shape::processed: return "processed";
        case Shape::silent: return "silent";
        case Shape::dry: return "dry";
        case Shape::holdFade: return "holdFade";
        case Shape::fadeIn: return "fadeIn";
        case Shape::toDry: return "toDry";
        case Shape::dryFadeIn: return "dryFadeIn";
        case Shape::dryFadeOut: return "dryFadeOut";
    }

    return "?";
}

// The processed signal is the input held at the safety clamp's ceiling (-12 dBFS) raised by the output
// trim (+6 dB); the dry signal is the input itself, which carries no output trim and stays within the
// clamp that also holds the dry signal after preparation.
class SwitchMutingPatterns : public ::testing::Test
{
protected:
    void SetUp() override
    {
        makeLinear (processor);
        setParameter (processor, "oversample", 0.0f);
        setParameter (processor, "analogClipCeil", 50.0f);
        setParameter (processor, "analogClipChar", 10.0f);
        setParameter (processor, "outputTrim", 6.0f);
        prepare (processor, 48000.0, blockSize);
        processed = std::pow (10.0f, (50.0f * 24.0f * 0.01f - 24.0f + 6.0f) * 0.05f);
        ASSERT_LT (level, processed);
    }

    std::vector<float> play (int numSamples, int size)
    {
        auto input = silence<float> (2, numSamples);
        std::fill (input[0].begin(), input[0].end(), level);
        std::fill (input[1].begin(), input[1].end(), level);
        return run (processor, input, size)[0];
    }

    std::vector<float> block() { return play (blockSize, blockSize); }

    // The start after preparation, sample by sample, whatever the block size: dry, the crossfade to the
    // processed signal, then the processed signal.
    void expectStartUp (int size)
    {
        SCOPED_TRACE ("blocks of " + std::to_string (size));
        const auto y = play (3 * startUpLength, size);
        const float step = 1.0f / (float) (startUpLength - 1);

        for (int i = 0; i < (int) y.size(); ++i)
        {
            const int position = i - startUpLength;
            const float weight = position < 0 ? 0.0f : (position < startUpLength ? (float) position * step : 1.0f);
            ASSERT_NEAR (y[(size_t) i], level + weight * (processed - level), 1.0e-5f) << "sample " << i;
        }

        EXPECT_FALSE (processor.switchMuteToDry);
    }

    void expectShape (const std::vector<float>& y, Shape shape, float hold = 0.0f)
    {
        SCOPED_TRACE (toString (shape));
        const float step = 1.0f / (float) (blockSize - 1);

        for (int i = 0; i < blockSize; ++i)
        {
            const float ramp = (float) i * step;
            float expected = 0.0f;

            switch (shape)
            {
                case Shape::processed: expected = processed; break;
                case Shape::silent: expected = 0.0f; break;
                case Shape::dry: expected = level; break;
                case Shape::holdFade: expected = (1.0f - ramp) * hold; break;
                case Shape::fadeIn: expected = ramp * processed; break;
                case Shape::toDry: expected = level + (1.0f - ramp) * (processed - level); break;
                case Shape::dryFadeIn: expected = ramp * level; break;
                case Shape::dryFadeOut: expected = (1.0f - ramp) * level; break;
            }

            ASSERT_NEAR (y[(size_t) i], expected, 1.0e-5f) << "sample " << i;
        }
    }

    void expectBlocks (std::initializer_list<Shape> shapes, float hold = 0.0f)
    {
        int index = 0;

        for (auto shape : shapes)
        {
            SCOPED_TRACE ("block " + std::to_string (index++));
            expectShape (block(), shape, hold);
        }
    }

    AmalgoraProcessor processor;
    float processed = 0.0f;
};
} // namespace

TEST_F (SwitchMutingPatterns, TheStartAfterPreparationIsCountedInSamples)
{
    for (int size : { blockSize, 7, 1, 100, 1000 })
    {
        prepare (processor, 48000.0, blockSize);
        expectStartUp (size);
        expectShape (block(), Shape::processed);
        EXPECT_EQ (processor.modelSwitchCountdown, 0);
    }
}

TEST_F (SwitchMutingPatterns, TopologyChangeHoldsFadesSilencesAndFadesIn)
{
    expectStartUp (blockSize);

    // Switching the low-pass in is a topology change; at DC it leaves the processed value as it is.
    setParameter (processor, "lpfBypass", 0.0f);
    expectShape (block(), Shape::holdFade, processed);

    // A second change while the switch counts down starts nothing new.
    setParameter (processor, "lowShelfBypass", 0.0f);
    setParameter (processor, "lowShelfBypass", 1.0f);
    setParameter (processor, "lpfBypass", 1.0f);
    expectBlocks ({ Shape::silent, Shape::silent, Shape::silent, Shape::fadeIn, Shape::processed });
}

TEST_F (SwitchMutingPatterns, BypassEngageAndRelease)
{
    expectStartUp (blockSize);

    // Engaging fades what was playing to silence, then fades the bypassed signal in.
    setParameter (processor, "bypass", 1.0f);
    expectShape (block(), Shape::holdFade, processed);
    expectBlocks ({ Shape::dryFadeIn, Shape::dry, Shape::dry });
    EXPECT_EQ (processor.outputRms[0].load(), 0.0f);
    EXPECT_EQ (processor.inputRms[1].load(), 0.0f);

    // Releasing fades the bypassed signal that is playing now, not a value from before the bypass.
    setParameter (processor, "bypass", 0.0f);
    expectBlocks ({ Shape::dryFadeOut, Shape::silent, Shape::silent, Shape::silent, Shape::silent, Shape::fadeIn,
                    Shape::processed });
}

TEST_F (SwitchMutingPatterns, OrderChangeFadesWhatPlaysThenTheRegularSwitch)
{
    expectStartUp (blockSize);

    processor.rawParameterValues[RawParam::oversample]->store (1.0f);
    expectShape (block(), Shape::holdFade, processed);
    EXPECT_EQ (processor.oversamplingOrder, 1);
    EXPECT_EQ (processor.engineConfig, 0xffffffffu);
    expectBlocks ({ Shape::silent, Shape::silent, Shape::silent, Shape::silent });

    // The fade-in block and what follows carry the latency of 97 samples: check the level only.
    block();
    auto steady = block();
    steady = block();
    EXPECT_NEAR (steady.back(), processed, 1.0e-3f);
}

TEST_F (SwitchMutingPatterns, ZeroLengthBlockChangesNothing)
{
    expectStartUp (blockSize);
    setParameter (processor, "bypass", 1.0f);

    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    processor.processBlock (empty, midi);

    EXPECT_FALSE (processor.lastBypassState);
    EXPECT_EQ (processor.modelSwitchCountdown, 0);
}

TEST (SwitchMuting, OneSampleBlocks)
{
    struct OneSampleCase
    {
        const char* name;
        bool muteToDry, fadeOutPending;
        int countdown;
        bool deltaMonitor;
        int drySamplesLeft, crossfadePosition;  // of a crossfade back from dry over 3 samples
        float expected;
    };

    // Processed sample 0.5, dry 0.2, held value 0.7. Under the delta monitor, which has no dry signal, the
    // dry style's start plays silence and then fades in.
    const OneSampleCase cases[] {
        { "fade-in outputs 0", false, false, 1, false, 0, 0, 0.0f },
        { "hold-fade outputs the held value", false, true, 4, false, 0, 0, 0.7f },
        { "crossfade to dry outputs the processed sample", true, true, 4, false, 0, 0, 0.5f },
        { "the dry part of a start outputs the dry sample", true, false, 0, false, 1, 0, 0.2f },
        { "crossfade back from dry starts at the dry sample", true, false, 0, false, 0, 0, 0.2f },
        { "crossfade back from dry halfway", true, false, 0, false, 0, 1, 0.35f },
        { "crossfade back from dry ends at the processed sample", true, false, 0, false, 0, 2, 0.5f },
        { "silent block", false, false, 3, false, 0, 0, 0.0f },
        { "no switch", false, false, 0, false, 0, 0, 0.5f },
        { "dry style under the delta monitor: hold-fade", true, true, 4, true, 0, 0, 0.7f },
        { "dry style under the delta monitor: the dry part is silent", true, false, 0, true, 1, 0, 0.0f },
        { "dry style under the delta monitor: the fade-in starts at 0", true, false, 0, true, 0, 0, 0.0f },
        { "dry style under the delta monitor: the fade-in halfway", true, false, 0, true, 0, 1, 0.25f },
    };

    AmalgoraProcessor processor;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        processor.switchMuteToDry = c.muteToDry;
        processor.switchFadeOutPending = c.fadeOutPending;
        processor.modelSwitchCountdown = c.countdown;
        processor.switchDrySamplesLeft = c.drySamplesLeft;
        processor.switchCrossfadeLength = 3;
        processor.switchCrossfadePosition = c.crossfadePosition;
        processor.switchHoldSamples = { 0.7f, 0.7f };

        juce::AudioBuffer<float> output (1, 1), dry (1, 1);
        output.setSample (0, 0, 0.5f);
        dry.setSample (0, 0, 0.2f);
        SwitchMuting::apply (processor, output, dry, 1, c.deltaMonitor);
        EXPECT_FLOAT_EQ (output.getSample (0, 0), c.expected);
    }
}

TEST (SwitchMuting, HoldValuesKeepTheLastFiniteSample)
{
    AmalgoraProcessor processor;
    processor.switchHoldSamples = { 0.1f, 0.2f };

    juce::AudioBuffer<double> output (2, 3);
    output.clear();
    output.setSample (0, 2, std::numeric_limits<double>::quiet_NaN());
    output.setSample (1, 2, -0.75);
    SwitchMuting::storeHoldSamples (processor, output, 2);

    EXPECT_FLOAT_EQ (processor.switchHoldSamples[0], 0.1f);
    EXPECT_FLOAT_EQ (processor.switchHoldSamples[1], -0.75f);
}

TEST (SwitchMuting, OnlyClipperPlacementChangesClearTheClipperMemories)
{
    // The marks go into the placement set the block after the switch does not run, so only a clear can
    // remove them.
    struct PlacementCase
    {
        const char* id;
        bool clears;
        size_t idleSet;
    };

    for (const auto& c : { PlacementCase { "clipBypass", true, 0 }, PlacementCase { "clipPostOutput", true, 0 },
                           PlacementCase { "clipperPos", false, 1 } })
    {
        SCOPED_TRACE (c.id);
        AmalgoraProcessor processor;
        setParameter (processor, "oversample", 1.0f);
        prepare (processor, 48000.0, 64);
        run (processor, silence<float> (2, 64 * 16), 64);  // past the 20 ms start after preparation

        processor.clipper.previousInputs[c.idleSet][0] = 0.5;
        processor.clipper.correctionHistories[c.idleSet][1][3] = 0.25;
        setParameter (processor, c.id, 1.0f);
        run (processor, silence<float> (2, 64), 64);

        EXPECT_EQ (processor.clipper.previousInputs[c.idleSet][0] == 0.0, c.clears);
        EXPECT_EQ (processor.clipper.correctionHistories[c.idleSet][1][3] == 0.0, c.clears);
        EXPECT_EQ (processor.modelSwitchCountdown, 4);
    }
}
