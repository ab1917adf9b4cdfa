/*
 * Takes an AmalgoraProcessor through construction, preparation, processing, release and
 * destruction, and checks the state it holds on the way. Where preparation depends on a parameter,
 * the test sets it before prepareToPlay and then reads the processor's members directly. Some of
 * the checked state outlives the processor: the DiagnosticsLogger singleton and the last window
 * settings belong to the whole process, so tests compare instance counts with one read at the
 * start, or write fixed values back at the end.
 */
#include <gtest/gtest.h>

#include "diagnostics/DiagnosticsLogger.h"
#include "editor/WindowSettings.h"
#include "processor/AmalgoraProcessor.h"
#include "support/ProcessorParameters.h"
#include "support/TestHome.h"

#include "MessageLoopWaits.h"

namespace
{
using TestSupport::setParameter;

struct RateCase
{
    double sampleRate;
    // Expected maxLpfScaleIndex, one step higher for each doubling of the rate: 0 at 48000, 1 at
    // 96000, 2 at 192000.
    int lpfScaleIndex;
};

class PreparationAtRate : public ::testing::TestWithParam<RateCase> {};
} // namespace

TEST (ProcessorLifecycle, CachedParameterPointersFollowTheEngineOrder)
{
    AmalgoraProcessor processor;

    for (size_t i = 0; i < RawParam::count; ++i)
    {
        SCOPED_TRACE (RawParam::ids[i]);
        EXPECT_EQ (processor.rawParameterValues[i], processor.parameters.getRawParameterValue (RawParam::ids[i]));
        // getRawParameterValue returns null for an unknown id, so the comparison above would also
        // hold for two null pointers.
        EXPECT_NE (processor.rawParameterValues[i], nullptr);
    }

    // A change made through the parameter must show through the cached pointer, which proves that
    // it points at the live value.
    setParameter (processor, "modelMode", 2.0f);
    EXPECT_EQ (readRaw (processor.rawParameterValues, RawParam::modelMode), 2.0f);
}

TEST (ProcessorLifecycle, TailAndLatencyBeforeAndAfterPreparation)
{
    AmalgoraProcessor processor;
    EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), 0.01);
    EXPECT_EQ (processor.getLatencySamples(), 0);

    // A host may announce a rate long before it prepares; the instance still counts as unprepared.
    processor.setRateAndBufferSizeDetails (48000.0, 512);
    EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), 0.01);

    setParameter (processor, "oversample", 0.0f);
    processor.prepareToPlay (48000.0, 512);
    EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), 0.005);
    EXPECT_EQ (processor.getLatencySamples(), 0);

    processor.releaseResources();
    // Release does not bring back the unprepared tail of 0.01.
    EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), 0.005);
}

TEST_P (PreparationAtRate, DerivesOversampledRateAndLowPassScaleLimit)
{
    const auto rateCase = GetParam();
    AmalgoraProcessor processor;
    setParameter (processor, "oversample", 2.0f);
    processor.prepareToPlay (rateCase.sampleRate, 256);

    EXPECT_EQ (processor.oversamplingOrder, 2);
    // Order 2 means 2^2 = 4 times the host rate, so 44100 becomes 176400.
    EXPECT_DOUBLE_EQ (processor.oversampledRate, rateCase.sampleRate * 4.0);
    EXPECT_EQ (processor.maxLpfScaleIndex, rateCase.lpfScaleIndex);
    EXPECT_EQ (processor.preparedBlockSize, 256);
}

INSTANTIATE_TEST_SUITE_P (Rates, PreparationAtRate,
                          ::testing::Values (RateCase { 44100.0, 0 }, RateCase { 48000.0, 0 }, RateCase { 88200.0, 1 },
                                             RateCase { 96000.0, 1 }, RateCase { 176400.0, 2 },
                                             RateCase { 192000.0, 2 }));

TEST (ProcessorLifecycle, PreparationWithoutRateOrBlockSizeChangesNothing)
{
    AmalgoraProcessor processor;
    // Sets the values that every refused call below must leave: block size 128 and 48000 * 2 =
    // 96000.
    processor.prepareToPlay (48000.0, 128);

    // NaN needs its own case because it compares false with everything, so a test such as rate <=
    // 0 does not catch it.
    for (auto [rate, block] : { std::pair { 0.0, 128 }, { -48000.0, 128 }, { 48000.0, 0 }, { 48000.0, -5 },
                                { std::numeric_limits<double>::quiet_NaN(), 128 } })
    {
        processor.prepareToPlay (rate, block);
        EXPECT_EQ (processor.preparedBlockSize, 128);
        EXPECT_DOUBLE_EQ (processor.oversampledRate, 96000.0);
    }

    // The deadline is the duration of the last accepted block, 128 / 48000 s or about 2.67 ms.
    EXPECT_DOUBLE_EQ (DiagnosticsLogger::getInstance().deadlineMs.load(), 128.0 / 48000.0 * 1000.0);
}

TEST (ProcessorLifecycle, RepeatedPreparationKeepsOneWorkerAndOneRegistration)
{
    const int countBefore = DiagnosticsLogger::getInstance().instanceCount.load();
    {
        AmalgoraProcessor processor;
        EXPECT_FALSE (processor.worker.isRunning());
        EXPECT_FALSE (processor.diagnosticsRegistered);

        processor.prepareToPlay (48000.0, 512);
        const int id = processor.diagnosticsInstanceId;
        EXPECT_TRUE (processor.worker.isRunning());
        EXPECT_EQ (DiagnosticsLogger::getInstance().instanceCount.load(), countBefore + 1);

        // A different rate and block size make this a real change, yet the id and the count must
        // stay.
        processor.prepareToPlay (44100.0, 64);
        EXPECT_EQ (processor.diagnosticsInstanceId, id);
        EXPECT_EQ (DiagnosticsLogger::getInstance().instanceCount.load(), countBefore + 1);
    }
    EXPECT_EQ (DiagnosticsLogger::getInstance().instanceCount.load(), countBefore);
}

TEST (ProcessorLifecycle, UnpreparedInstanceNeverRegisters)
{
    const int countBefore = DiagnosticsLogger::getInstance().instanceCount.load();
    {
        AmalgoraProcessor processor;
    }
    // The destructor must not unregister what was never registered, or the count would end at
    // countBefore - 1.
    EXPECT_EQ (DiagnosticsLogger::getInstance().instanceCount.load(), countBefore);
}

TEST (ProcessorLifecycle, InstancesAreNumberedInOrderOfFirstPreparation)
{
    AmalgoraProcessor first, second;
    // Prepared in the reverse order of construction, so ids handed out by the constructor would
    // fail the check.
    second.prepareToPlay (48000.0, 64);
    first.prepareToPlay (48000.0, 64);
    EXPECT_EQ (first.diagnosticsInstanceId, second.diagnosticsInstanceId + 1);
}

TEST (ProcessorLifecycle, GpuRequestWithoutDeviceStaysOnTheCpuPath)
{
    AmalgoraProcessor processor;
    setParameter (processor, "gpuProcessing", 1.0f);
    setParameter (processor, "modelMode", 1.0f);
    // Stands for a fallback left from an earlier run, which preparation has to clear.
    processor.gpuFallbackTriggered.store (true);
    processor.prepareToPlay (48000.0, 256);

    EXPECT_TRUE (processor.gpuRequested);
    EXPECT_FALSE (processor.gpuFallbackTriggered.load());
    EXPECT_FALSE (processor.gpuActive);
    EXPECT_EQ (processor.gpuSessionVariant, -1);
    EXPECT_EQ (processor.gpuSessionLatency, 0);
}

TEST (ProcessorLifecycle, UpdateCheckCallOfADestroyedInstanceDoesNothing)
{
    // A weak pointer, so that the test does not itself keep the flag alive and expired() tells
    // when the last owner is gone.
    std::weak_ptr<std::atomic<bool>> alive;
    {
        AmalgoraProcessor processor;
        alive = processor.aliveFlag;
        EXPECT_TRUE (alive.lock()->load());
    }
    // The posted call still holds the flag; it must read false and leave the freed processor alone.
    ASSERT_FALSE (alive.expired());
    EXPECT_FALSE (alive.lock()->load());
    // Running the queued call destroys it together with its copy of the flag.
    EXPECT_TRUE (MessageLoopWaits::flushPostedMessages());
    EXPECT_TRUE (alive.expired());
}

TEST (ProcessorLifecycle, NewInstanceTakesTheLastWindowSettingsOfThisProcess)
{
    // Set before construction, because the constructor is what reads them.
    hasLastWindowSettings.store (true);
    lastWindowSizePercent.store (125);
    lastExtendedLayout.store (true);

    AmalgoraProcessor processor;
    EXPECT_EQ (processor.editorScale.load(), 125);
    EXPECT_TRUE (processor.row2Expanded.load());

    hasLastWindowSettings.store (false);
    lastWindowSizePercent.store (100);
    lastExtendedLayout.store (false);
}

TEST (ProcessorLifecycle, ManyInstancesPrepareProcessAndDestroyInAnyOrder)
{
    std::vector<std::unique_ptr<AmalgoraProcessor>> instances;

    for (int i = 0; i < 8; ++i)
        instances.push_back (std::make_unique<AmalgoraProcessor>());

    juce::AudioBuffer<float> buffer (2, 100);
    juce::MidiBuffer midi;

    for (int round = 0; round < 3; ++round)
    {
        for (auto& instance : instances)
        {
            instance->prepareToPlay (44100.0 * (round + 1), 100);
            // processBlock works in place, so without this each instance would be fed the output
            // of the one before.
            buffer.clear();
            instance->processBlock (buffer, midi);
            instance->releaseResources();
        }
    }

    // Destroys instances 0, 2, 4 and 6 while their neighbours live on; clear() then takes the
    // rest.
    for (size_t i = 0; i < instances.size(); i += 2)
        instances[i].reset();

    instances.clear();
}
