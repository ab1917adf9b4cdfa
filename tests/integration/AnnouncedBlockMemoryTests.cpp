// A host may announce a huge maximum block (some do for offline renders): what the plug-in takes must not
// grow with it, or on a machine short of memory the models drop out of the sound, or the host goes down.

#include "BundleUnderTest.h"
#include "Signals.h"
#include "support/TestHome.h"

namespace
{
// The address space a render may use: room for an ordinary render many times over, not for buffers
// sized for a million-sample block.
constexpr int addressSpaceKiB = 2 * 1024 * 1024;

// Half a second of a sine through the Hybrid models at 4x, rendered by the command-line host in a process
// whose address space is limited; empty when the render failed.
juce::AudioBuffer<double> renderUnderMemoryLimit (int announcedBlock)
{
    const auto out = TestHome::folder().getChildFile ("announced-" + juce::String (announcedBlock) + ".wav");
    out.deleteFile();

    const juce::StringArray command { "/bin/sh", "-c", "ulimit -v " + juce::String (addressSpaceKiB) + " && exec \"$0\" \"$@\"",
                                      AMALGORA_HOST_EXECUTABLE, "render", BundleUnderTest::bundle().getFullPathName(),
                                      "--signal", "sine:220:-6", "--length", "0.5", "--block", juce::String (announcedBlock),
                                      "--set", "modelMode=Hybrid", "--set", "oversample=4x", "--out", out.getFullPathName() };
    juce::ChildProcess process;

    if (! process.start (command, juce::ChildProcess::wantStdErr))
    {
        ADD_FAILURE() << "the host did not start";
        return {};
    }

    const auto errors = process.readAllProcessOutput();
    process.waitForProcessToFinish (120000);
    EXPECT_EQ (process.getExitCode(), 0u) << errors;

    juce::AudioBuffer<double> rendered;
    double rate = 0.0;

    if (! AmalgoraHost::readAudioFile (out, rendered, rate).wasOk())
        return {};

    return rendered;
}

TEST (AnnouncedBlockMemory, AHugeAnnouncedBlockSoundsAsAnOrdinaryOneWithinOrdinaryMemory)
{
    const auto reference = renderUnderMemoryLimit (512);
    ASSERT_EQ (reference.getNumSamples(), 24000);

    // The render is one block of the half second: longer than the plug-in's own buffers in every row.
    for (const int announced : { 1 << 20, 1 << 22 })
    {
        SCOPED_TRACE ("announced " + juce::String (announced));
        const auto output = renderUnderMemoryLimit (announced);
        ASSERT_EQ (output.getNumSamples(), reference.getNumSamples());
        ASSERT_EQ (output.getNumChannels(), reference.getNumChannels());
        double largest = 0.0;

        for (int channel = 0; channel < output.getNumChannels(); ++channel)
            for (int i = 0; i < output.getNumSamples(); ++i)
                largest = std::max (largest, std::abs (output.getSample (channel, i) - reference.getSample (channel, i)));

        EXPECT_LT (juce::Decibels::gainToDecibels (largest, -200.0), -90.0);
    }
}
} // namespace
