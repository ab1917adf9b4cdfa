#include <gtest/gtest.h>

#include "diagnostics/DiagnosticsLogger.h"
#include "gpu/ComputeDevice.h"
#include "processor/AmalgoraProcessor.h"
#include "support/ProcessorParameters.h"
#include "support/Signals.h"
#include "support/TestHome.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

// The GPU path of a processor on Mesa's CPU Vulkan device, which the test override admits: creation, warm-up,
// activation with the latency the host is told, and the ways back to the CPU. Offline timing unless a case
// needs the realtime budget, so the slow CPU device computes every chunk in time.
namespace
{
using TestSupport::setParameter;
using Signal = std::vector<std::vector<float>>;

constexpr double rate = 48000.0;
constexpr int hybridMinus = 6;

void pumpMessages (int milliseconds = 20)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

void prepare (AmalgoraProcessor& processor, int blockSize, bool offline = true)
{
    processor.setNonRealtime (offline);
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);
}

// Pumps the message loop until the condition holds or a generous time is up; says whether it holds.
template <typename Condition>
bool pumpUntil (Condition&& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);

    while (! condition() && std::chrono::steady_clock::now() < deadline)
        pumpMessages (5);

    return condition();
}

// Pumps the message loop until the warm-up's activation has arrived.
bool waitForActivation (AmalgoraProcessor& processor)
{
    return pumpUntil ([&] { return processor.gpuActive.load(); });
}

// Pumps the message loop until nothing the processor's sessions submitted still runs on the device.
bool waitForTheDevice (AmalgoraProcessor& processor)
{
    return pumpUntil ([&]
    {
        for (auto* session : { processor.tubeGpuSession.get(), processor.transGpuSession.get() })
            if (session != nullptr && session->workMayBePending())
                return false;

        return true;
    });
}

// Pumps the message loop until everything posted to it so far has run (it is first in, first out).
bool deliverPostedMessages()
{
    auto delivered = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([delivered] { delivered->store (true); });
    return pumpUntil ([&] { return delivered->load(); });
}

// Runs the signal through in blocks; `each` is called after every block with its start.
template <typename Each>
Signal run (AmalgoraProcessor& processor, Signal signal, int blockSize, Each&& each)
{
    juce::MidiBuffer midi;
    const int numSamples = (int) signal[0].size();

    for (int start = 0; start < numSamples; start += blockSize)
    {
        const int length = juce::jmin (blockSize, numSamples - start);
        float* pointers[2] { signal[0].data() + start, signal[1].data() + start };
        juce::AudioBuffer<float> buffer (pointers, 2, length);
        processor.processBlock (buffer, midi);
        each (start);
    }

    return signal;
}

Signal run (AmalgoraProcessor& processor, const Signal& signal, int blockSize)
{
    return run (processor, signal, blockSize, [] (int) {});
}

float largestStep (const std::vector<float>& x, int from, int to)
{
    float step = 0.0f;

    for (int i = juce::jmax (1, from); i < juce::jmin (to, (int) x.size()); ++i)
        step = juce::jmax (step, std::abs (x[(size_t) i] - x[(size_t) i - 1]));

    return step;
}

class GpuProcessor : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (isGpuAvailable()) << getGpuUnavailableReason(); }
    void TearDown() override { ComputeDevice::getInstance().testHooks.completionDelayMicroseconds.store (0); }
};

struct AlignmentCase
{
    int order;
    int blockSize;
};

class GpuAlignment : public GpuProcessor, public ::testing::WithParamInterface<AlignmentCase>
{
};
} // namespace

// After the warm-up the stages run on the GPU and the host is told the added 4 x max(256, block) samples.
// Against a processor that stays on the CPU, fed the same signal (an impulse in a quiet passage, then a
// sine), the GPU's output is the CPU's delayed by exactly that latency; and with the tone stages bypassed
// (a linear configuration) the impulse peaks at the reported latency, the stages' delay holding also where
// they do not run. Every order, at blocks of 64, 512 and 4096.
TEST_P (GpuAlignment, OutputArrivesAtTheReportedLatency)
{
    const auto [order, blockSize] = GetParam();
    const int gpuLatency = 4 * juce::jmax (256, blockSize);

    for (bool linear : { false, true })
    {
        SCOPED_TRACE (linear ? "stages bypassed" : "stages on the GPU");
        AmalgoraProcessor gpu, cpu;

        for (auto* processor : { &gpu, &cpu })
        {
            setParameter (*processor, "modelMode", (float) hybridMinus);
            setParameter (*processor, "oversample", (float) order);
            setParameter (*processor, "lpfBypass", 1.0f);
            setParameter (*processor, "hpfBypass", 1.0f);
            setParameter (*processor, "tubeBypass", linear ? 1.0f : 0.0f);
            setParameter (*processor, "transBypass", linear ? 1.0f : 0.0f);
            setParameter (*processor, "amplitudeLfo", 0.0f);  // time-varying: the outputs would not line up
        }

        setParameter (gpu, "gpuProcessing", 1.0f);
        prepare (gpu, blockSize);
        prepare (cpu, blockSize);
        const int cpuLatency = cpu.getLatencySamples();
        EXPECT_EQ (gpu.getLatencySamples(), cpuLatency);  // not before the activation
        ASSERT_TRUE (waitForActivation (gpu));
        EXPECT_EQ (gpu.getLatencySamples(), cpuLatency + gpuLatency);
        EXPECT_EQ (gpu.gpuSessionOrder, order);

        // The activation mutes the GPU processor until the new delay and the nets' settling have passed.
        const int muteBlocks = (blockSize + gpuLatency + 2046) / blockSize + 2;
        const int impulseAt = muteBlocks * blockSize + 37;
        const int length = impulseAt + 2 * gpuLatency + 4 * blockSize;
        auto input = TestSupport::silence<float> (2, length);
        input[0][(size_t) impulseAt] = 0.2f;
        input[1][(size_t) impulseAt] = -0.1f;

        for (int i = impulseAt + gpuLatency; i < length; ++i)
            for (auto& channel : input)
                channel[(size_t) i] = 0.2f * (float) std::sin (0.03 * (i - impulseAt));

        // Each block's chunk is left to finish before the next block, however slow the device: no block has
        // to give up waiting, so the output's timing is the pipeline's alone.
        const auto fromGpu = run (gpu, input, blockSize, [&] (int) { EXPECT_TRUE (waitForTheDevice (gpu)); });
        const auto fromCpu = run (cpu, input, blockSize);
        EXPECT_EQ (gpu.tubeGpuSession->completedChunks.load() > 0, ! linear);

        for (const auto* session : { gpu.tubeGpuSession.get(), gpu.transGpuSession.get() })
        {
            EXPECT_EQ (session->getUnderruns(), 0);
            EXPECT_EQ (session->getFenceTimeouts(), 0) << "a dispatch took longer than the device's limit";
        }

        for (size_t ch = 0; ch < 2; ++ch)
        {
            const auto peakBefore = [&] (const std::vector<float>& x, int end)
            {
                return TestSupport::peakIndex (std::vector<float> (x.begin(), x.begin() + end));
            };

            // The nets' own response peaks a sample late; the linear configuration has none.
            const int gpuPeak = peakBefore (fromGpu[ch], impulseAt + gpuLatency + cpuLatency + 200);
            const int cpuPeak = peakBefore (fromCpu[ch], impulseAt + cpuLatency + 200);
            EXPECT_EQ (gpuPeak - cpuPeak, gpuLatency);

            if (linear)
            {
                EXPECT_EQ (gpuPeak - impulseAt, gpu.getLatencySamples());
            }

            float difference = 0.0f;

            for (int t = impulseAt - 100; t + gpuLatency < length; ++t)
                difference = juce::jmax (difference, std::abs (fromGpu[ch][(size_t) (t + gpuLatency)] - fromCpu[ch][(size_t) t]));

            EXPECT_LT (difference, 2.0e-3f) << "channel " << ch;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (OrdersAndBlocks, GpuAlignment,
                          ::testing::Values (AlignmentCase { 0, 64 }, AlignmentCase { 1, 64 }, AlignmentCase { 2, 64 },
                                             AlignmentCase { 0, 512 }, AlignmentCase { 1, 512 }, AlignmentCase { 2, 512 },
                                             AlignmentCase { 0, 4096 }, AlignmentCase { 1, 4096 }, AlignmentCase { 2, 4096 }),
                          [] (const auto& testInfo)
                          {
                              return "order" + std::to_string (testInfo.param.order) + "block"
                                   + std::to_string (testInfo.param.blockSize);
                          });

namespace
{
// A steady tone through the Hybrid- stages at order 1 in 512-sample blocks, with the GPU switched on.
class GpuTransitions : public GpuProcessor
{
protected:
    static constexpr int blockSize = 512;
    static constexpr int lfoLatency = 1;  // the tube stage is in: the amplitude LFO's stage holds one sample

    void SetUp() override
    {
        GpuProcessor::SetUp();
        setParameter (processor, "modelMode", (float) hybridMinus);
        setParameter (processor, "oversample", 1.0f);
        setParameter (processor, "tubeBypass", 0.0f);
        setParameter (processor, "transBypass", 0.0f);
        setParameter (processor, "gpuProcessing", 1.0f);
        prepare (processor, blockSize);
        processor.addListener (&latencies);
        ASSERT_TRUE (waitForActivation (processor));
        steadyStep = playAndMeasure (40).step;
    }

    void TearDown() override
    {
        processor.removeListener (&latencies);
        GpuProcessor::TearDown();
    }

    // Every latency the host is told, in order.
    struct LatencyRecorder : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

        void audioProcessorChanged (juce::AudioProcessor* changed, const ChangeDetails& details) override
        {
            if (details.latencyChanged)
                told.push_back (changed->getLatencySamples());
        }

        std::vector<int> told;
    };

    struct Played
    {
        float step = 0.0f;             // the largest sample step of both channels
        int switchBlock = -1;          // the first block after which the GPU was no longer active
        float stepAfterSwitch = 0.0f;  // the largest step from the end of that block on
    };

    // Plays blocks of the tone, pumping the message loop between them as a host's message thread would run
    // alongside; `beforeBlock` may change something before a block.
    template <typename Change>
    Played playAndMeasure (int blocks, Change&& beforeBlock)
    {
        Played played;
        juce::MidiBuffer midi;
        std::array<float, 2> last { previous[0], previous[1] };

        for (int b = 0; b < blocks; ++b)
        {
            beforeBlock (b);
            const bool activeBefore = processor.gpuActive.load();
            juce::AudioBuffer<float> buffer (2, blockSize);

            for (int i = 0; i < blockSize; ++i, ++phase)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * phase / rate));

            processor.processBlock (buffer, midi);

            if (activeBefore && ! processor.gpuActive.load() && played.switchBlock < 0)
                played.switchBlock = b;

            for (int ch = 0; ch < 2; ++ch)
            {
                std::vector<float> x { last[(size_t) ch] };
                x.insert (x.end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + blockSize);
                const float step = largestStep (x, 1, (int) x.size());
                played.step = juce::jmax (played.step, step);
                last[(size_t) ch] = x.back();

                if (played.switchBlock >= 0 && b > played.switchBlock)
                    played.stepAfterSwitch = juce::jmax (played.stepAfterSwitch, step);
            }

            pumpMessages (1);
        }

        previous = last;
        return played;
    }

    Played playAndMeasure (int blocks)
    {
        return playAndMeasure (blocks, [] (int) {});
    }

    // The host's latency once the message loop has delivered everything.
    int reportedLatency()
    {
        EXPECT_TRUE (deliverPostedMessages());
        return processor.getLatencySamples();
    }

    LatencyRecorder latencies;
    AmalgoraProcessor processor;
    float steadyStep = 0.0f;
    std::array<float, 2> previous {};
    long phase = 0;
};
} // namespace

// Each way back to the CPU mutes across the switch (no sample step larger than the steady tone's), drops the
// GPU's latency and tells the host; a change of order rebuilds the sessions for the new order.
TEST_F (GpuTransitions, EveryWayBackToTheCpuIsClickFreeAndReportsTheLatency)
{
    const int osLatency = processor.oversamplingLatency + lfoLatency;
    ASSERT_EQ (reportedLatency(), osLatency + 4 * 512);
    ASSERT_GT (steadyStep, 0.01f);

    struct Way
    {
        const char* name;
        std::function<void()> change;
        int latencyAfter;
        bool staysOnTheCpu;  // an order change builds sessions for the new order, which activate after their warm-up
    };

    const Way ways[] {
        { "GPU off", [this] { setParameter (processor, "gpuProcessing", 0.0f); }, osLatency, true },
        { "Professional", [this] { setParameter (processor, "modelMode", 2.0f); }, osLatency, true },
        { "order 2", [this] { setParameter (processor, "oversample", 2.0f); }, osLatency, false },
    };

    for (const auto& way : ways)
    {
        SCOPED_TRACE (way.name);
        latencies.told.clear();
        way.change();
        const auto played = playAndMeasure (60);
        EXPECT_TRUE (deliverPostedMessages());
        ASSERT_FALSE (latencies.told.empty());
        EXPECT_EQ (latencies.told.front(), way.latencyAfter);

        if (way.staysOnTheCpu)
        {
            EXPECT_FALSE (processor.gpuActive.load());
            EXPECT_EQ (reportedLatency(), way.latencyAfter);
        }

        EXPECT_LE (played.step, steadyStep * 1.05f);
        RecordProperty (std::string ("stepRatio ") + way.name, juce::String (played.step / steadyStep, 3).toStdString());

        // Back on the GPU (in Hybrid- again) for the next way.
        setParameter (processor, "modelMode", (float) hybridMinus);
        setParameter (processor, "gpuProcessing", 1.0f);
        ASSERT_TRUE (waitForActivation (processor));
        const auto resumed = playAndMeasure (60);
        EXPECT_EQ (reportedLatency(),
                   processor.oversamplingLatency * (processor.oversamplingOrder > 0) + lfoLatency + 4 * 512);
        EXPECT_LE (resumed.step, steadyStep * 1.05f);
        RecordProperty (std::string ("stepRatio back after ") + way.name,
                        juce::String (resumed.step / steadyStep, 3).toStdString());
    }

    // The order change rebuilt the sessions for order 2, and they serve the blocks.
    EXPECT_EQ (processor.gpuSessionOrder, 2);
    const int chunks = processor.tubeGpuSession->completedChunks.load();
    playAndMeasure (4);
    EXPECT_GT (processor.tubeGpuSession->completedChunks.load(), chunks);
}

// A device too slow for realtime: underruns rise in more than 2 blocks of a window after the grace second,
// the audio thread moves the stages back to the CPU at once and the message thread releases the sessions and
// reports the latency without them. The switch itself is muted.
TEST_F (GpuTransitions, UnderrunsPastTheLimitFallBackToTheCpu)
{
    const int osLatency = processor.oversamplingLatency + lfoLatency;
    processor.setNonRealtime (false);
    ComputeDevice::getInstance().testHooks.completionDelayMicroseconds.store (100000);

    // More than a second of audio: the grace period absorbs the first underruns.
    const auto played = playAndMeasure (160);
    ASSERT_GE (played.switchBlock, 0);
    EXPECT_TRUE (processor.gpuFallbackTriggered.load());
    EXPECT_EQ (reportedLatency(), osLatency);
    EXPECT_EQ (processor.tubeGpuSession, nullptr);

    // From the switch on nothing is steeper than the tone (the underruns before it served silence).
    ComputeDevice::getInstance().testHooks.completionDelayMicroseconds.store (0);
    const auto after = playAndMeasure (40);
    EXPECT_LE (played.stepAfterSwitch, steadyStep * 1.05f);
    EXPECT_LE (after.step, steadyStep * 1.05f);
    EXPECT_FALSE (processor.gpuActive.load());
    RecordProperty ("fallbackBlock", played.switchBlock);
    RecordProperty ("stepRatio fallback", juce::String (juce::jmax (played.stepAfterSwitch, after.step) / steadyStep, 3)
                                              .toStdString());
}

// The diagnostics log of a GPU run, with the editor open: the activation event, the graphics facts the
// editor logs once attached ("gpu" and "gfxModules": the Vulkan loader is among the modules) and status
// lines naming the compute device after "dev=".
TEST_F (GpuProcessor, LogOfAGpuRunHoldsTheActivationTheGraphicsFactsAndTheDevice)
{
    const auto logFolder = DiagnosticsLogger::getInstance().getLogFolder();
    const auto before = logFolder.findChildFiles (juce::File::findFiles, false, "*.csv");

    // What the files written since the start hold.
    const auto readLog = [&]
    {
        juce::String text;

        for (const auto& file : logFolder.findChildFiles (juce::File::findFiles, false, "*.csv"))
            if (! before.contains (file))
                text << file.loadFileAsString();

        return text;
    };

    // The log keeps its fields apart by writing a comma inside a text as "|". A status line names the
    // stage's engine only once GPU blocks ran in its period.
    const juce::String expected[] { ",gpu,activated variant=6 osOrder=1 latSess=", ",gpu,btnShown=1", ",gfxModules,",
                                    "libvulkan.so", ",gpuStat,",
                                    " dev=" + juce::String (getGpuAdapterName()).replaceCharacter (',', '|'),
                                    " engTube=D3D12" };
    const auto holdsAll = [&] (const juce::String& text)
    {
        return std::all_of (std::begin (expected), std::end (expected), [&] (const auto& e) { return text.contains (e); });
    };

    {
        AmalgoraProcessor processor;
        setParameter (processor, "modelMode", (float) hybridMinus);
        setParameter (processor, "oversample", 1.0f);
        setParameter (processor, "tubeBypass", 0.0f);
        setParameter (processor, "gpuProcessing", 1.0f);
        prepare (processor, 512);
        ASSERT_TRUE (waitForActivation (processor));

        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);

        // The writer adds a status line about once a second: audio runs until everything is in the files.
        const auto input = TestSupport::sine<float> (2, 512 * 8, 440.0, rate, 0.25);
        pumpUntil ([&]
        {
            run (processor, input, 512);
            return holdsAll (readLog());
        });

        editor = nullptr;
    }

    const auto log = readLog();

    for (const auto& e : expected)
        EXPECT_TRUE (log.contains (e)) << e << " in\n" << log;
}

// Releasing the sessions (GPU switched off) and destroying the processor while a chunk is held on the GPU:
// neither waits for it, and the memory it uses stays allocated until it has completed.
TEST_F (GpuProcessor, ReleaseAndDestructionWithAChunkInFlight)
{
    using namespace std::chrono;
    auto& device = ComputeDevice::getInstance();
    const int baseline = device.liveAllocations();

    for (bool releaseFirst : { true, false })
    {
        SCOPED_TRACE (releaseFirst ? "released, then destroyed" : "destroyed");
        auto processor = std::make_unique<AmalgoraProcessor>();
        setParameter (*processor, "modelMode", (float) hybridMinus);
        setParameter (*processor, "tubeBypass", 0.0f);
        setParameter (*processor, "gpuProcessing", 1.0f);
        prepare (*processor, 256, false);
        ASSERT_TRUE (waitForActivation (*processor));

        // Prime and let the first chunks through and finish on the device, then hold everything submitted
        // from now on: the next block collects the finished chunk and submits one that stays in flight.
        const auto tone = TestSupport::sine<float> (2, 256 * 4, 440.0, rate, 0.25);
        run (*processor, tone, 256);
        ASSERT_TRUE (waitForTheDevice (*processor)) << "the chunks submitted so far did not complete";
        ASSERT_TRUE (device.stallSubmissions()) << "the device cannot hold work back";
        run (*processor, tone, 256);
        ASSERT_EQ (processor->tubeGpuSession->getStats().inFlight, 1);
        const int allocated = device.liveAllocations();

        const auto start = steady_clock::now();

        if (releaseFirst)
            setParameter (*processor, "gpuProcessing", 0.0f);

        processor.reset();
        EXPECT_LT (duration_cast<milliseconds> (steady_clock::now() - start).count(), 2000);
        EXPECT_EQ (device.liveAllocations(), allocated);

        device.releaseStalledSubmissions();
        const auto deadline = steady_clock::now() + seconds (10);

        while (device.collectReleases() > 0 && steady_clock::now() < deadline)
            std::this_thread::sleep_for (milliseconds (5));

        EXPECT_EQ (device.liveAllocations(), baseline);
        pumpMessages (50);
    }
}
