/*
 * Checks how host blocks reach the engine: the cutting of long blocks into pieces, the reaction to
 * playhead times, the load meter, mono input, and the floating-point control word around a block.
 * Pure helpers are tested on plain numbers first, then the same behaviour is checked through a
 * whole processor. Tests on a processor configure it, call prepare and feed it through run,
 * reading its fields afterwards. A scripted play head supplies the transport times. The control
 * word belongs to the running thread, so the tests that write it put the original back at the end.
 */
#include "EngineTestSupport.h"

#include "engine/BlockDispatch.h"
#include "engine/DenormalModeScope.h"

using namespace EngineTest;

namespace
{
// A play head whose answers the test sets between blocks. It can report a position with a time, a
// position without one, or no position at all.
struct ScriptedPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! hasPosition)
            return {};

        PositionInfo info;
        info.setIsPlaying (true);

        if (timeInSamples.hasValue())
            info.setTimeInSamples (*timeInSamples);

        return info;
    }

    bool hasPosition = true;
    // Left empty, the position still says it is playing but carries no sample time.
    juce::Optional<juce::int64> timeInSamples;
};

// Records the walk as (offset, length) pairs in call order, so a test can compare the full
// sequence, and SplitBlocks can replay it by hand.
std::vector<std::pair<int, int>> pieces (int numSamples, int preparedSize)
{
    std::vector<std::pair<int, int>> result;
    forEachBlockPiece (numSamples, preparedSize, [&] (int offset, int length) { result.emplace_back (offset, length); });
    return result;
}
} // namespace

TEST (BlockDispatch, PiecesOfOversizedBlocks)
{
    using Pieces = std::vector<std::pair<int, int>>;
    // The last piece takes what is left: 1000 - 512 = 488, starting at offset 512.
    EXPECT_EQ (pieces (1000, 512), (Pieces { { 0, 512 }, { 512, 488 } }));
    EXPECT_EQ (pieces (2 * 64 + 1, 64), (Pieces { { 0, 64 }, { 64, 64 }, { 128, 1 } }));
    EXPECT_EQ (pieces (512, 512), (Pieces { { 0, 512 } }));
    EXPECT_EQ (pieces (0, 512), Pieces {});

    // A prepared size that never came from a preparation cannot hang the walk.
    EXPECT_EQ (pieces (3, 0), (Pieces { { 0, 1 }, { 1, 1 }, { 2, 1 } }));
    EXPECT_EQ (pieces (2, -7), (Pieces { { 0, 1 }, { 1, 1 } }));
}

// Host blocks longer than the prepared size give exactly what the engine gives for the pieces fed one by
// one, and, once the preparation's muting is over, what an instance prepared for the whole block gives.
class SplitBlocks : public ::testing::TestWithParam<int>
{
protected:
    // Runs one signal through three equally configured processors: one gets blocks of 1000 with
    // 512 prepared, one gets the pieces cut by the test, and one is prepared for the full 1000.
    template <typename SampleType>
    void check()
    {
        const int order = GetParam();
        const auto makeProcessor = [order] (int blockSize)
        {
            auto processor = std::make_unique<AmalgoraProcessor>();
            setParameter (*processor, "oversample", (float) order);
            setParameter (*processor, "outputTrim", -2.0f);
            setParameter (*processor, "dryWet", 70.0f);
            // The precision is chosen before prepare, so the preparation already sees the sample
            // type that the blocks will use.
            processor->setProcessingPrecision (std::is_same_v<SampleType, double> ? juce::AudioProcessor::doublePrecision
                                                                                   : juce::AudioProcessor::singlePrecision);
            prepare (*processor, 48000.0, blockSize);
            return processor;
        };

        auto split = makeProcessor (512);
        auto byHand = makeProcessor (512);
        auto whole = makeProcessor (1000);

        // 10000 samples make exactly ten host blocks of 1000, so no shorter block comes last.
        const auto input = sine<SampleType> (2, 10000, 1234.5, 48000.0, 0.4);
        const auto splitOutput = run (*split, input, 1000);
        const auto wholeOutput = run (*whole, input, 1000);

        // Starts as a copy of the input because processBlock works in place; each piece overwrites
        // its own stretch with output.
        auto byHandOutput = input;
        juce::MidiBuffer midi;

        // Each host block becomes the pieces (0, 512) and (512, 488). The second block therefore
        // starts its pieces at samples 1000 and 1512, not at multiples of 512.
        for (int start = 0; start < 10000; start += 1000)
            for (auto [offset, length] : pieces (1000, 512))
            {
                SampleType* channels[] { byHandOutput[0].data() + start + offset, byHandOutput[1].data() + start + offset };
                juce::AudioBuffer<SampleType> buffer (channels, 2, length);
                byHand->processBlock (buffer, midi);
            }

        for (size_t ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ (splitOutput[ch], byHandOutput[ch]) << "channel " << ch;

            // The comparison with the larger preparation starts after two host blocks, while the
            // hand-fed one above has to match from sample 0.
            for (int i = 2000; i < 10000; ++i)
                ASSERT_EQ (splitOutput[ch][(size_t) i], wholeOutput[ch][(size_t) i]) << "channel " << ch << " sample " << i;
        }
    }
};

TEST_P (SplitBlocks, MatchUnsplitProcessingFloat) { check<float>(); }
TEST_P (SplitBlocks, MatchUnsplitProcessingDouble) { check<double>(); }
INSTANTIATE_TEST_SUITE_P (Orders, SplitBlocks, ::testing::Values (0, 1, 2));

TEST (BlockDispatch, BackwardPlayheadJumps)
{
    struct JumpCase
    {
        const char* name;
        juce::int64 first, second;
        bool reset;
    };

    // At 48000 Hz half a second is 24000 samples. 96000 to 72000 goes back exactly that far and is
    // no jump; 71999 goes back 24001 and is one.
    const JumpCase cases[] {
        { "back by exactly half a second", 96000, 72000, false },
        { "back by one sample more", 96000, 71999, true },
        { "loop back to the start", 480000, 0, true },
        { "forward jump", 1000, 480000, false },
        { "steady playback", 48000, 48512, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (isBackwardPlayheadJump (c.first, c.second, 48000.0), c.reset);

        AmalgoraProcessor processor;
        ScriptedPlayHead playHead;
        processor.setPlayHead (&playHead);

        // Every oversampled stage off, so no chain call consumes the reset before it is inspected.
        for (auto* id : { "tubeBypass", "transBypass", "clipBypass" })
            setParameter (processor, id, 1.0f);

        prepare (processor, 48000.0, 64);
        // Marker values set after prepare, so that a reset shows as -1 and its absence as 3 and 4
        // still in place.
        processor.lastModelMode = { 3, 4 };

        // The first run only stores a time to compare with; the second run delivers the jump. Each
        // is a single 64-sample block, so the processor sees one time per run.
        playHead.timeInSamples = c.first;
        run (processor, silence<float> (2, 64), 64);
        playHead.timeInSamples = c.second;
        run (processor, silence<float> (2, 64), 64);

        EXPECT_EQ (processor.resetRequested, c.reset);
        EXPECT_EQ (processor.lastModelMode[0], c.reset ? -1 : 3);
        EXPECT_EQ (processor.lastModelMode[1], c.reset ? -1 : 4);
        EXPECT_EQ (processor.lastPlayheadSample, c.second);
    }

    // The first reported time never counts as a jump.
    EXPECT_FALSE (isBackwardPlayheadJump (-1, 0, 48000.0));
}

TEST (BlockDispatch, BlocksWithoutATimeLeaveTheStoredTime)
{
    AmalgoraProcessor processor;
    ScriptedPlayHead playHead;
    processor.setPlayHead (&playHead);
    prepare (processor, 48000.0, 64);

    playHead.timeInSamples = 96000;
    run (processor, silence<float> (2, 64), 64);

    // Three ways of having no time follow: a position without one, no position, and no play head.
    // The stored 96000 has to outlast them all.
    playHead.timeInSamples.reset();
    run (processor, silence<float> (2, 64), 64);
    playHead.hasPosition = false;
    run (processor, silence<float> (2, 64), 64);
    EXPECT_EQ (processor.lastPlayheadSample, 96000);

    processor.setPlayHead (nullptr);
    run (processor, silence<float> (2, 64), 64);
    EXPECT_EQ (processor.lastPlayheadSample, 96000);
    EXPECT_FALSE (processor.resetRequested);
}

TEST (BlockDispatch, CpuLoad)
{
    // 480 samples at 48000 Hz last 10 ms, so 5 ms of work is a load of 0.5, blended as 0.9 old
    // plus 0.1 new. With no samples or no rate there is no duration to divide by, and only the old
    // share remains: 0.45.
    EXPECT_FLOAT_EQ (smoothedCpuLoad (0.5f, 0.005, 480, 48000.0), 0.5f * 0.9f + 0.5f * 0.1f);
    EXPECT_FLOAT_EQ (smoothedCpuLoad (0.5f, 0.005, 0, 48000.0), 0.45f);
    EXPECT_FLOAT_EQ (smoothedCpuLoad (0.5f, 0.005, 480, 0.0), 0.45f);

    AmalgoraProcessor processor;
    prepare (processor, 48000.0, 64);
    processor.cpuLoad.store (0.25f);
    // Offline rendering must leave the stored load untouched, while the single realtime block
    // below must move it.
    processor.setNonRealtime (true);
    run (processor, silence<float> (2, 640), 64);
    EXPECT_EQ (processor.cpuLoad.load(), 0.25f);

    processor.setNonRealtime (false);
    run (processor, silence<float> (2, 64), 64);
    EXPECT_NE (processor.cpuLoad.load(), 0.25f);
}

TEST (BlockDispatch, MonoInputIsProcessedOnBothOutputChannels)
{
    AmalgoraProcessor processor;
    ASSERT_TRUE (processor.setBusesLayout ({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::stereo() } }));
    makeLinear (processor);
    setParameter (processor, "oversample", 1.0f);
    prepare (processor, 48000.0, 128);

    auto input = sine<float> (2, 4800, 500.0, 48000.0, 0.5);
    std::fill (input[1].begin(), input[1].end(), 0.9f);  // whatever the host left in the second channel
    const auto output = run (processor, input, 128);

    EXPECT_EQ (processor.processedChannels, 2);

    for (int i = 2400; i < 4800; ++i)
    {
        ASSERT_EQ (output[0][(size_t) i], output[1][(size_t) i]) << i;
        // Both outputs follow the first input channel 97 samples late, so output 2400 is compared
        // with input 2303. The 0.9 in the second channel would show up here if it leaked through.
        ASSERT_NEAR (output[0][(size_t) i], input[0][(size_t) (i - 97)], 1.0e-3f) << i;
    }
}

//==================================================================================================
TEST (DenormalMode, ScopeClearsFlushBitsAndRestoresTheWord)
{
    // The control part of the word, without the sticky exception flags that arithmetic sets.
    const auto control = [] { return DenormalModeScope::readControlWord() & ~0x3fu; };

    const auto original = DenormalModeScope::readControlWord();

    // Runs once with the host's flush bits clear and once with them set, since the scope must
    // restore either state.
    for (std::uint32_t hostWord : { original & ~DenormalModeScope::flushBits, original | DenormalModeScope::flushBits })
    {
        DenormalModeScope::writeControlWord (hostWord);
        {
            const DenormalModeScope scope;
            EXPECT_EQ (control(), hostWord & ~DenormalModeScope::flushBits & ~0x3fu);

            // Denormals survive inside the scope.
            volatile float tiny = 1.0e-38f;
            // The product is about 1e-41, below the smallest normal float (about 1.18e-38), so
            // flushing would turn it into zero. The volatile variables keep the multiplication at
            // run time, under the current mode.
            volatile float smaller = tiny * 1.0e-3f;
            EXPECT_GT (smaller, 0.0f);

            {
                // The nested scope turns flushing on and, on leaving, must return to the outer
                // scope's cleared bits, not to the host's word.
                const FlushDenormalsScope flush;
                EXPECT_EQ (control() & DenormalModeScope::flushBits, DenormalModeScope::flushBits);
            }

            EXPECT_EQ (control(), hostWord & ~DenormalModeScope::flushBits & ~0x3fu);
        }
        // Compares the full word, sticky flags included, so flags raised by the tiny product must
        // not remain.
        EXPECT_EQ (DenormalModeScope::readControlWord(), hostWord);

        try
        {
            const DenormalModeScope scope;
            throw std::runtime_error ("leave by exception");
        }
        catch (const std::runtime_error&)
        {
        }

        EXPECT_EQ (DenormalModeScope::readControlWord(), hostWord);
    }

    DenormalModeScope::writeControlWord (original);
}

// The host's control word is back after every block, whichever way the block ends. The sticky exception
// flags are left out: the statistics that run after the dispatch may raise them.
TEST (DenormalMode, ControlWordIsRestoredAfterEveryBlock)
{
    const auto control = [] { return DenormalModeScope::readControlWord() & ~0x3fu; };
    const auto original = DenormalModeScope::readControlWord();
    AmalgoraProcessor processor;
    prepare (processor, 48000.0, 64);

    // The steps share one processor and run in order, each inheriting the state left by the one
    // before: the bypassed block relies on the bypass engaged in the step above it.
    const std::pair<const char*, std::function<void()>> steps[] {
        { "processed block", [] {} },
        { "bypass engaged (block ends early)", [&] { setParameter (processor, "bypass", 1.0f); } },
        { "bypassed block", [] {} },
        { "bypass released", [&] { setParameter (processor, "bypass", 0.0f); } },
        { "order change (block ends early)", [&] { processor.rawParameterValues[RawParam::oversample]->store (2.0f); } },
        { "split block", [] {} },
    };

    for (std::uint32_t hostWord : { original & ~DenormalModeScope::flushBits, original | DenormalModeScope::flushBits })
    {
        for (const auto& [name, action] : steps)
        {
            SCOPED_TRACE (name);
            action();
            // Written after the action and right before the run, so nothing the action does can
            // alter the word under test.
            DenormalModeScope::writeControlWord (hostWord);
            // Only the last step passes all 200 samples as one block, over the prepared 64, which
            // cuts into 64, 64, 64 and 8.
            run (processor, silence<float> (2, 200), juce::String (name) == "split block" ? 200 : 64);
            EXPECT_EQ (control(), hostWord & ~0x3fu);

            // A block without samples has to give the word back as well.
            juce::AudioBuffer<double> empty (2, 0);
            juce::MidiBuffer midi;
            processor.processBlock (empty, midi);
            EXPECT_EQ (control(), hostWord & ~0x3fu);
        }
    }

    DenormalModeScope::writeControlWord (original);
}
