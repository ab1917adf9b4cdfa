// With oversampling at 1x and every stage and filter off, the plug-in passes its input through untouched,
// in every layout, precision and block pattern (block splitting and the switch muting included).

#include "BundleUnderTest.h"

namespace AmalgoraHost
{
// Readable parameter values in test names and failure messages.
void PrintTo (ChannelLayout layout, std::ostream* os)
{
    *os << toString (layout);
}

// GoogleTest finds PrintTo through the namespace of its argument, so the function has to live in
// AmalgoraHost beside the type.
void PrintTo (Precision precision, std::ostream* os)
{
    *os << (precision == Precision::doubleFloat ? "double" : "float");
}
} // namespace AmalgoraHost

namespace
{
using AmalgoraHost::BlockPlan;
using AmalgoraHost::ChannelLayout;
using AmalgoraHost::Precision;

// Pairs the block size announced to prepare() with the plan given to process().
struct PlanCase
{
    const char* name;
    int maxBlockSize;
    BlockPlan plan;
};

// No size listed in a plan exceeds the maximum beside it; keep to that when adding cases, as the
// maximum is what the plug-in is prepared for.
const PlanCase planCases[] {
    { "full blocks of 512", 512, {} },
    { "full blocks of 64", 64, {} },
    { "odd blocks of 37", 37, {} },
    { "single samples", 16, { 1 } },
    { "varying, at most 512", 512, { 1, 17, 512, 3, 256, 100, 511, 2 } },
    { "shorter than prepared", 4096, { 441, 1000, 7 } },
};

class PassThrough : public ::testing::TestWithParam<std::tuple<ChannelLayout, Precision>>
{
protected:
    // The sample type has to match the precision in the test parameter, which the caller ensures.
    // It returns void because the ASSERT macros need that.
    template <typename Sample>
    void checkBitExact()
    {
        const auto [layout, precision] = GetParam();
        auto host = BundleUnderTest::load();
        ASSERT_NE (host, nullptr);

        // Applied once, before the loop, so the settings also have to survive each prepare and
        // release that follows.
        for (const auto* assignment : { "oversample=1x", "lpfBypass=@1", "hpfBypass=@1", "clipBypass=@1", "tubeBypass=@1",
                                        "transBypass=@1" })
            ASSERT_TRUE (host->applyAssignment (assignment).wasOk()) << assignment;

        // Not a multiple of the fixed block sizes: 512 and 64 both leave 57 samples over, 37
        // leaves 24.
        const auto numSamples = 12345;
        const auto input = BundleUnderTest::testSignal<Sample> (AmalgoraHost::numInputChannels (layout), numSamples);

        // The same instance runs every plan in turn, so anything left over from one would show up
        // as a difference in the next.
        for (const auto& planCase : planCases)
        {
            SCOPED_TRACE (planCase.name);
            ASSERT_TRUE (host->prepare (BundleUnderTest::setup (48000.0, planCase.maxBlockSize, precision, layout)).wasOk());

            const auto output = host->process (input, planCase.plan);
            // Both dimensions must hold before the loop below reads through raw pointers.
            ASSERT_EQ (output.getNumChannels(), AmalgoraHost::numOutputChannels (layout));
            ASSERT_EQ (output.getNumSamples(), numSamples);

            // A mono input is heard on both sides of a stereo output.
            for (int channel = 0; channel < output.getNumChannels(); ++channel)
            {
                // For mono to stereo, output channel 1 gives min(1, 0) = 0, the only input; for
                // stereo it stays 1.
                const auto source = juce::jmin (channel, input.getNumChannels() - 1);
                EXPECT_EQ (BundleUnderTest::firstDifference (output.getReadPointer (channel),
                                                             input.getReadPointer (source), numSamples),
                           -1)
                    << "output channel " << channel;
            }

            host->release();
        }
    }
};

TEST_P (PassThrough, OutputEqualsInputBitForBit)
{
    // The precision is known only at run time, so both template versions are compiled and one is
    // picked here.
    if (std::get<1> (GetParam()) == Precision::doubleFloat)
        checkBitExact<double>();
    else
        checkBitExact<float>();
}

// GoogleTest allows only letters, digits and underscores in these names, hence the replaced
// hyphens. Each name must also be unique, so it contains both parameters.
std::string caseName (const ::testing::TestParamInfo<PassThrough::ParamType>& info)
{
    const auto [layout, precision] = info.param;
    const auto layoutName = AmalgoraHost::toString (layout).replaceCharacter ('-', '_');
    return (layoutName + (precision == Precision::doubleFloat ? "_double" : "_float")).toStdString();
}

// Three layouts times two precisions make six tests.
INSTANTIATE_TEST_SUITE_P (AllLayoutsAndPrecisions, PassThrough,
                          ::testing::Combine (::testing::Values (ChannelLayout::monoToMono,
                                                                 ChannelLayout::monoToStereo,
                                                                 ChannelLayout::stereoToStereo),
                                              ::testing::Values (Precision::singleFloat, Precision::doubleFloat)),
                          caseName);
} // namespace
