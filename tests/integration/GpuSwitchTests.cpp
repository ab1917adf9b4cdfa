// The "GPU" switch on a machine without a usable compute device (no GPU here; the Vulkan loader may be
// missing elsewhere): the bundle loads without the loader and the switch changes nothing that is heard.

#include "BundleUnderTest.h"

namespace
{
juce::String dynamicSection (const juce::File& binary)
{
    juce::ChildProcess readelf;

    if (! readelf.start (juce::StringArray { "readelf", "-d", binary.getFullPathName() }))
        return {};

    const auto text = readelf.readAllProcessOutput();
    readelf.waitForProcessToFinish (10000);
    return text;
}
} // namespace

// The loader is opened at run time: the binary must not name it as a library it needs.
TEST (GpuSwitch, BundleDoesNotLinkTheVulkanLoader)
{
    const auto binary = juce::File (AMALGORA_VST3_BINARY_DIR).getChildFile ("VRX-707 Amalgora.so");
    ASSERT_TRUE (binary.existsAsFile());
    const auto section = dynamicSection (binary);
    ASSERT_TRUE (section.contains ("(NEEDED)")) << section;
    EXPECT_FALSE (section.contains ("libvulkan")) << section;
}

TEST (GpuSwitch, TurningItOnChangesNothingAudible)
{
    const auto setup = BundleUnderTest::setup (48000.0, 512, AmalgoraHost::Precision::singleFloat,
                                               AmalgoraHost::ChannelLayout::stereoToStereo);
    const auto input = BundleUnderTest::testSignal<float> (2, 24000);

    for (const auto* mode : { "Hybrid", "Hybrid+", "Hybrid-" })
    {
        SCOPED_TRACE (mode);
        juce::AudioBuffer<float> outputs[2];

        for (int gpu = 0; gpu < 2; ++gpu)
        {
            auto host = BundleUnderTest::load();
            ASSERT_NE (host, nullptr);
            ASSERT_TRUE (host->applyAssignment (juce::String ("modelMode=") + mode).wasOk());
            ASSERT_TRUE (host->applyAssignment (gpu == 1 ? "gpuProcessing=@1" : "gpuProcessing=@0").wasOk());
            ASSERT_TRUE (host->prepare (setup).wasOk());
            outputs[gpu] = host->process (input, {});
            host->release();
        }

        for (int channel = 0; channel < 2; ++channel)
            EXPECT_EQ (BundleUnderTest::firstDifference (outputs[0].getReadPointer (channel),
                                                         outputs[1].getReadPointer (channel), 24000),
                       -1)
                << channel;
    }
}
