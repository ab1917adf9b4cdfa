// Switches a listener hears as edits, not as clicks: engaging and releasing "Main Bypass" and changing
// "Oversampling" while a tone plays. A click shows as a sample step larger than any in the steady tone.

#include "BundleUnderTest.h"

namespace
{
using AmalgoraHost::ChannelLayout;
using AmalgoraHost::Precision;

constexpr double rate = 48000.0;

float largestStep (const std::vector<float>& x, size_t from, size_t to)
{
    float largest = 0.0f;

    for (size_t i = juce::jmax ((size_t) 1, from); i < to; ++i)
        largest = juce::jmax (largest, std::abs (x[i] - x[i - 1]));

    return largest;
}

TEST (ClickFreeSwitching, BypassAndOversamplingChangesNeverJump)
{
    struct Switch
    {
        const char* id;
        const char* value;
    };

    const Switch switches[] { { "bypass", "On" },       { "bypass", "Off" },       { "oversample", "4x" },
                              { "oversample", "1x" },   { "bypass", "On" },        { "bypass", "Off" },
                              { "oversample", "2x" },   { "bypass", "On" },        { "oversample", "1x" },
                              { "bypass", "Off" } };

    for (int blockSize : { 512, 128 })
    {
        SCOPED_TRACE ("block " + juce::String (blockSize));
        auto host = BundleUnderTest::load();
        ASSERT_NE (host, nullptr);
        ASSERT_TRUE (host->prepare (BundleUnderTest::setup (rate, blockSize, Precision::singleFloat,
                                                            ChannelLayout::stereoToStereo)).wasOk());

        // Long enough between switches for every muting to end and the tone to settle.
        const int segment = 24 * blockSize;
        std::vector<float> output;
        juce::int64 position = 0;

        const auto render = [&]
        {
            const auto rendered = host->process (BundleUnderTest::sine<float> (2, segment, 220.0, 0.5, rate, position));
            position += segment;
            output.insert (output.end(), rendered.getReadPointer (0), rendered.getReadPointer (0) + segment);
        };

        render();
        render();
        const float steady = largestStep (output, (size_t) segment, output.size());
        ASSERT_GT (steady, 0.005f);

        for (const auto& change : switches)
        {
            SCOPED_TRACE (juce::String (change.id) + " " + change.value);
            ASSERT_TRUE (host->setParameterText (change.id, change.value).wasOk());
            const auto from = output.size();
            render();
            EXPECT_LE (largestStep (output, from - 1, output.size()), 1.5f * steady);
        }
    }
}
} // namespace
