/*
 * Gives the integration tests a loaded plug-in host, settings to prepare it with, repeatable input
 * signals, a bitwise comparison and a wait for pending edits. The generators keep no state: equal
 * arguments give equal samples, so separate renders can be compared.
 */
#include "BundleUnderTest.h"

#include "MessageLoopWaits.h"

#include <cstring>

namespace BundleUnderTest
{
juce::File bundle()
{
    const auto overridePath = juce::SystemStats::getEnvironmentVariable ("AMALGORA_VST3_BUNDLE", {});

    if (overridePath.isNotEmpty())
        return juce::File (overridePath);

    // Two levels up from the binary directory is the bundle itself, as from
    // X.vst3/Contents/x86_64-linux to X.vst3.
    return juce::File (AMALGORA_VST3_BINARY_DIR).getParentDirectory().getParentDirectory();
}

std::unique_ptr<AmalgoraHost::PluginHost> load()
{
    auto host = std::make_unique<AmalgoraHost::PluginHost>();
    const auto result = host->load (bundle());
    EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
    // The move is required: a conditional expression does not move a local by itself, and a
    // unique_ptr cannot be copied. Callers must check for null, since the failed expectation does
    // not end the test.
    return result.wasOk() ? std::move (host) : nullptr;
}

AmalgoraHost::ProcessSetup setup (double sampleRate, int maxBlockSize, AmalgoraHost::Precision precision,
                                  AmalgoraHost::ChannelLayout layout)
{
    AmalgoraHost::ProcessSetup result;
    result.sampleRate = sampleRate;
    result.maxBlockSize = maxBlockSize;
    result.precision = precision;
    result.layout = layout;
    return result;
}

template <typename Sample>
juce::AudioBuffer<Sample> testSignal (int numChannels, int numSamples, juce::int64 seed)
{
    juce::AudioBuffer<Sample> buffer (numChannels, numSamples);
    // One generator runs on through the channels, so each gets different noise. At least one
    // sample is needed, because the first is written unconditionally.
    juce::Random random (seed);

    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto* samples = buffer.getWritePointer (channel);

        for (int i = 0; i < numSamples; ++i)
            samples[i] = (Sample) (random.nextDouble() * 2.0 - 1.0);

        // Each channel differs, so swapped or duplicated channels show.
        samples[0] = (Sample) (channel == 0 ? 1.0 : -1.0);

        // For 600 samples this silences 200 to 299. From 3 samples up it starts past index 0 and
        // leaves the impulse alone.
        for (int i = numSamples / 3; i < numSamples / 2; ++i)
            samples[i] = 0;
    }

    return buffer;
}

template <typename Sample>
juce::AudioBuffer<Sample> sine (int numChannels, int numSamples, double frequency, double peak, double sampleRate,
                                juce::int64 start)
{
    juce::AudioBuffer<Sample> buffer (numChannels, numSamples);
    const double step = juce::MathConstants<double>::twoPi * frequency / sampleRate;

    // The phase comes from the absolute index, so a call whose start is advanced by the previous
    // length continues the tone without a jump.
    for (int channel = 0; channel < numChannels; ++channel)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (channel, i, (Sample) (peak * std::sin (step * (double) (start + i))));

    return buffer;
}

template <typename Sample>
int firstDifference (const Sample* a, const Sample* b, int numSamples)
{
    // Comparing bytes is stricter than ==: 0.0 and -0.0 count as different, while NaNs with the
    // same bits count as equal.
    for (int i = 0; i < numSamples; ++i)
        if (std::memcmp (a + i, b + i, sizeof (Sample)) != 0)
            return i;

    return -1;
}

// The templates are defined only in this source, so another sample type needs its own
// instantiation here to link.
template juce::AudioBuffer<float> testSignal<float> (int, int, juce::int64);
template juce::AudioBuffer<double> testSignal<double> (int, int, juce::int64);
template juce::AudioBuffer<float> sine<float> (int, int, double, double, double, juce::int64);
template juce::AudioBuffer<double> sine<double> (int, int, double, double, double, juce::int64);
template int firstDifference<float> (const float*, const float*, int);
template int firstDifference<double> (const double*, const double*, int);

void letEditsSettle()
{
    // The intervals come to 33 and 16 ms, waited for one after the other.
    for (const auto ticksPerSecond : { 30, 60 })
        EXPECT_TRUE (MessageLoopWaits::waitForTimerTicks (1000 / ticksPerSecond, 2));
}
} // namespace BundleUnderTest
