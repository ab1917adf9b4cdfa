// The sampling signal under load: a processor runs on an audio thread and records into the logger,
// the message thread stalls again and again while the watchdog samples it, and another sampler keeps
// interrupting both threads with stack walks. Built with AMALGORA_SANITIZER=address or thread, this is
// the check that the handler stays within what a signal handler may do.

#include "StallReport.h"
#include "WatchdogTestSupport.h"

#include "platform/ThreadSampler.h"
#include "processor/AmalgoraProcessor.h"

#include <cmath>
#include <thread>

using namespace DiagTest;

class StallWatchdogStress : public LoggerTest
{
};

TEST_F (StallWatchdogStress, SamplingTheMessageAndAudioThreadsUnderLoadLeavesBothIntact)
{
    ASSERT_TRUE (productFolder().createDirectory().wasOk());
    ASSERT_TRUE (productFolder().getChildFile ("diag.stack").replaceWithText (""));

    constexpr int blockSamples = 256;
    auto processor = std::make_unique<AmalgoraProcessor>();
    processor->editorOpen.store (true);
    processor->setRateAndBufferSizeDetails (48000.0, blockSamples);
    processor->prepareToPlay (48000.0, blockSamples);
    ASSERT_TRUE (logger.started.load());

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> outputFinite { true };
    std::atomic<std::uint32_t> audioThreadId { 0 };

    std::thread audio ([&]
                       {
                           audioThreadId.store (ThreadSampler::currentThreadId());
                           juce::AudioBuffer<float> buffer (2, blockSamples);
                           juce::MidiBuffer midi;
                           juce::Random random (17);

                           while (! stop.load())
                           {
                               for (int ch = 0; ch < 2; ++ch)
                                   for (int i = 0; i < blockSamples; ++i)
                                       buffer.setSample (ch, i, 0.5f * (random.nextFloat() - 0.5f));

                               processor->processBlock (buffer, midi);

                               for (int ch = 0; ch < 2; ++ch)
                                   for (int i = 0; i < blockSamples; ++i)
                                       if (! std::isfinite (buffer.getSample (ch, i)))
                                           outputFinite.store (false);

                               blocks.fetch_add (1);
                               std::this_thread::sleep_for (std::chrono::milliseconds (1));
                           }
                       });

    while (audioThreadId.load() == 0)
        std::this_thread::yield();

    const auto messageThreadId = ThreadSampler::currentThreadId();
    std::atomic<int> answered { 0 };

    std::thread hammer ([&]
                        {
                            ThreadSampler sampler;

                            for (int i = 0; ! stop.load(); ++i)
                            {
                                ThreadSampler::Sample sample;
                                const auto target = i % 2 == 0 ? messageThreadId : audioThreadId.load();

                                if (sampler.sample (target, i % 3 == 0 ? 0 : ThreadSampler::maxFrames, sample)
                                    == ThreadSampler::Result::sampled)
                                    answered.fetch_add (1);

                                std::this_thread::sleep_for (std::chrono::microseconds (200));
                            }
                        });

    constexpr int stalls = 6;

    {
        EditorStandIn editor;

        for (int i = 0; i < stalls; ++i)
        {
            // The stall before is over at the first tick; the watchdog checks several times before the next.
            EXPECT_TRUE (pumpUntilTicked (editor, editor.ticks() + 4));
#if defined(__SANITIZE_THREAD__)
            watchdogTestStallBySleeping (220);
#else
            (i % 2 == 0 ? watchdogTestStallBySleeping : watchdogTestStallBySpinning) (220);
#endif
        }

        pumpMessages (120);
    }

    stop.store (true);
    hammer.join();
    audio.join();

    // The last instance going away stops the logger, which joins the watchdog.
    processor.reset();
    EXPECT_FALSE (logger.started.load());

    EXPECT_TRUE (outputFinite.load());
    EXPECT_GT (blocks.load(), 50);
    EXPECT_GT (answered.load(), 200);

    const auto reports = StallReport::allIn (logFiles());
    EXPECT_GE (reports.size(), (size_t) stalls - 1);

    for (const auto& report : reports)
    {
        EXPECT_GE (report.samples, 1) << report.text;
        EXPECT_FALSE (report.stack.empty()) << report.text;
    }
}
