// With no view attached the plug-in runs a message thread of its own, which sleeps until something is posted
// to it. What the plug-in does asynchronously must still reach the host, each time after the thread has gone
// back to sleep: the engine posts a new latency to that thread, which tells the host. (The window tests open
// and close views, which stop and restart the thread, while audio runs.)

#include "BundleUnderTest.h"

#include "MessageLoopWaits.h"

namespace
{
using AmalgoraHost::ChannelLayout;
using AmalgoraHost::Precision;

TEST (PluginMessageThread, WithoutAViewEveryLatencyChangeReachesTheHost)
{
    auto host = BundleUnderTest::load();
    ASSERT_NE (host, nullptr);

    // Without the tube stage only the oversampling order sets the latency.
    ASSERT_TRUE (host->applyAssignment ("tubeBypass=@1").wasOk());
    ASSERT_TRUE (host->prepare (BundleUnderTest::setup (48000.0, 512, Precision::singleFloat, ChannelLayout::stereoToStereo)).wasOk());

    struct Case
    {
        const char* order;
        int latency;
    };

    const Case cases[] { { "1x", 0 }, { "2x", 97 }, { "1x", 0 }, { "4x", 97 } };
    auto& instance = *host->getInstance();
    juce::AudioBuffer<float> silence (2, 512);
    silence.clear();

    for (int round = 0; round < 3; ++round)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String ("round ") + juce::String (round) + ", " + c.order);

            // Between changes the plug-in's thread, done with what the last one posted, goes back to its wait.
            ASSERT_TRUE (MessageLoopWaits::waitForTimerTicks (20, 2));

            ASSERT_NE (instance.getLatencySamples(), c.latency);
            ASSERT_TRUE (host->setParameterText ("oversample", c.order).wasOk());

            // The blocks take up the new order; the engine then posts the new latency to the plug-in's thread.
            const auto heard = MessageLoopWaits::pumpUntil ([&]
            {
                host->process (silence);
                return instance.getLatencySamples() == c.latency;
            }, 60000);

            ASSERT_TRUE (heard) << "the host still sees " << instance.getLatencySamples();
        }
    }

    host->release();
}
} // namespace
