/*
 * Renders one test signal through the processor under each engine build and requires the wide
 * builds to give the baseline's output. Two global flags pick the build; render sets them through
 * a scoped guard, so that parameters, preparation and processing all run under the forced choice.
 * The baseline render is the reference, and a wide build is compared with it only where this
 * processor supports it. The flags are shared state, so the guard puts them back before the next
 * render or test reads them. Separate tests check the mapping from flags to builds and the flags
 * the constructor stores.
 */
#include "EngineTestSupport.h"

#include "engine/EngineBuilds.h"
#include "engine/InstructionSetSelection.h"

#include <array>
#include <cstring>

namespace
{
enum Build
{
    baseline,
    avx2,
    avx512
};

// Asks the detected features rather than the flags, so a build being forced at the moment does not
// change the answer.
bool processorHas (Build build)
{
    const auto choice = chooseInstructionSets (ProcessorFeatures::read());
    return build == baseline || (build == avx2 && choice.avx2) || (build == avx512 && choice.avx512);
}

// Forces one build for the processors this test makes, and gives the flags back afterwards.
struct ForcedBuild
{
    explicit ForcedBuild (Build build)
        : savedAvx512 (useAvx512Engine.load()), savedAvx2 (useAvx2Engine.load())
    {
        // As (AVX-512, AVX2) pairs the flags become (false, false) for the baseline, (false, true)
        // for AVX2 and (true, true) for AVX-512.
        useAvx512Engine.store (build == avx512);
        useAvx2Engine.store (build != baseline);
    }

    ~ForcedBuild()
    {
        useAvx512Engine.store (savedAvx512);
        useAvx2Engine.store (savedAvx2);
    }

    bool savedAvx512, savedAvx2;
};

// Bass, chord partials and a click per beat, loud enough to drive every stage into its nonlinear range.
template <typename SampleType>
std::vector<std::vector<SampleType>> musicLike (int numSamples, double sampleRate)
{
    auto signal = EngineTest::silence<SampleType> (2, numSamples);
    const double partials[] { 55.0, 220.0, 277.18, 329.63 };

    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / sampleRate;
        // The fmod restarts the decay every 0.1 s, or 4800 samples at 48 kHz; by the end of a beat
        // the burst is down to exp (-6), about 0.0025 of its start.
        double v = 0.5 * std::exp (-std::fmod (t, 0.1) * 60.0) * std::sin (juce::MathConstants<double>::twoPi * 70.0 * t);

        for (auto f : partials)
            v += 0.15 * std::sin (juce::MathConstants<double>::twoPi * f * t);

        signal[0][(size_t) i] = (SampleType) v;
        signal[1][(size_t) i] = (SampleType) (0.8 * v + 0.05 * std::sin (juce::MathConstants<double>::twoPi * 1234.0 * t));
    }

    return signal;
}

struct Rendered
{
    std::vector<std::vector<float>> output;
    int latency = 0;
};

template <typename SampleType>
Rendered render (Build build, int mode, int order)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;
    AmalgoraProcessor processor;
    // The guard must come after the processor, whose constructor writes both flags and would undo
    // the forced choice. Destroyed in reverse order, it restores them before the processor goes.
    const ForcedBuild forced (build);

    processor.setProcessingPrecision (std::is_same_v<SampleType, double> ? juce::AudioProcessor::doublePrecision
                                                                          : juce::AudioProcessor::singlePrecision);
    EngineTest::setParameter (processor, "modelMode", (float) mode);
    EngineTest::setParameter (processor, "oversample", (float) order);
    EngineTest::prepare (processor, sampleRate, blockSize);

    // 12000 samples in blocks of 256 make 46 full blocks and a last one of 224, so a short block
    // is rendered too.
    const auto output = EngineTest::run (processor, musicLike<SampleType> (12000, sampleRate), blockSize);
    Rendered result;
    result.latency = processor.getLatencySamples();

    // Double renders are narrowed to float here, so both precisions share one comparison, made on
    // float bits.
    for (const auto& channel : output)
        result.output.emplace_back (channel.begin(), channel.end());

    return result;
}

// The builds differ in vector width only: no product is fused, the tone models' bodies of every build do
// the baseline's operations in its order, and no block sum reaches the output in these renders. Every mode
// therefore gives the baseline's bits.
template <typename SampleType>
void expectBuildsAgree (int mode, int order)
{
    const auto reference = render<SampleType> (baseline, mode, order);

    for (const auto build : { avx2, avx512 })
    {
        if (! processorHas (build))
            continue;

        SCOPED_TRACE (build == avx2 ? "AVX2 build" : "AVX-512 build");
        const auto wide = render<SampleType> (build, mode, order);
        EXPECT_EQ (wide.latency, reference.latency);
        ASSERT_EQ (wide.output.size(), reference.output.size());

        float peak = 0.0f;
        size_t differing = 0;

        for (size_t ch = 0; ch < reference.output.size(); ++ch)
        {
            ASSERT_EQ (wide.output[ch].size(), reference.output[ch].size());

            for (size_t i = 0; i < reference.output[ch].size(); ++i)
            {
                // Equal bits alone would accept the same NaN from both builds.
                ASSERT_TRUE (std::isfinite (wide.output[ch][i]));
                peak = std::max (peak, std::abs (reference.output[ch][i]));

                if (std::memcmp (&wide.output[ch][i], &reference.output[ch][i], sizeof (float)) != 0)
                    ++differing;
            }
        }

        // Guards against a pass on silence: two silent renders would agree to the bit.
        EXPECT_GT (peak, 0.05f);
        EXPECT_EQ (differing, 0u) << "samples that differ from the baseline's bits";
    }
}

class EngineBuilds : public ::testing::TestWithParam<std::tuple<int, int>>
{
};
} // namespace

TEST (EngineBuilds, DispatchFollowsTheFlags)
{
    using namespace AmalgoraEngine;
    // The first argument is the AVX-512 flag, the second the AVX2 flag; comparing addresses shows
    // that the very build object is returned.
    EXPECT_EQ (&chooseEngineBuild (false, false), &Baseline::build);
    EXPECT_EQ (&chooseEngineBuild (false, true), &Avx2::build);
    EXPECT_EQ (&chooseEngineBuild (true, true), &Avx512::build);
    EXPECT_STREQ (Avx2::build.name, "Avx2");
    EXPECT_STREQ (Avx512::build.name, "Avx512");
}

TEST (EngineBuilds, ConstructorRecordsWhatThisMachineQualifiesFor)
{
    const AmalgoraProcessor processor;
    const auto choice = chooseInstructionSets (ProcessorFeatures::read());
    EXPECT_EQ (useAvx512Engine.load(), choice.avx512);
    EXPECT_EQ (useAvx2Engine.load(), choice.avx2);
}

TEST_P (EngineBuilds, WideBuildsMatchTheBaseline)
{
    const auto [mode, order] = GetParam();

    if (! processorHas (avx2))
        GTEST_SKIP() << "this processor runs the baseline build only";

    expectBuildsAgree<float> (mode, order);
}

TEST (EngineBuilds, WideBuildsMatchTheBaselineInDoublePrecision)
{
    if (! processorHas (avx2))
        GTEST_SKIP() << "this processor runs the baseline build only";

    expectBuildsAgree<double> (0, 2);
    expectBuildsAgree<double> (4, 1);
}

// Range excludes its end, so modes 0 to 6 with three orders give 21 tests; mode 4 at order 1 is
// named mode4_order1.
INSTANTIATE_TEST_SUITE_P (ModesAndOrders, EngineBuilds,
                          ::testing::Combine (::testing::Range (0, 7), ::testing::Values (0, 1, 2)),
                          [] (const auto& testInfo)
                          {
                              return "mode" + std::to_string (std::get<0> (testInfo.param)) + "_order"
                                   + std::to_string (std::get<1> (testInfo.param));
                          });
