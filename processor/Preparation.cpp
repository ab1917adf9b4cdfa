#include "processor/AmalgoraProcessor.h"

#include "diagnostics/DiagnosticsLogger.h"
#include "engine/EnginePreparation.h"
#include "engine/InstructionSetSelection.h"
#include "platform/SystemFacts.h"
#include "processor/PluginInfo.h"

namespace
{
juce::String makePrepareDetail (double sampleRate, int blockSize, bool isDouble, int osOrder, int mode,
                                bool nonRealtime, int instances)
{
    return "sr=" + juce::String (sampleRate) + ";block=" + juce::String (blockSize)
         + ";precision=" + (isDouble ? "double" : "float") + ";osOrder=" + juce::String (osOrder)
         + ";mode=" + juce::String (mode) + ";nonRealtime=" + (nonRealtime ? "1" : "0")
         + ";instances=" + juce::String (instances);
}

} // namespace

void AmalgoraProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    // A host that reports no rate or no block size gives nothing to prepare for; keep what we have.
    if (! (sampleRate > 0.0) || maximumBlockSize <= 0)
        return;

    // Every buffer grows with the block (a few kB per sample at 4x), and some hosts announce blocks of a
    // million samples for offline renders: beyond a fixed size, the blocks run in pieces instead.
    const int sizedBlock = juce::jmin (maximumBlockSize, largestPreparedBlock);

    worker.start();
    registerWithDiagnostics();

    auto& logger = DiagnosticsLogger::getInstance();
    logger.deadlineMs.store (maximumBlockSize / sampleRate * 1000.0);
    int latency = 0;

    {
        // A host may activate the plug-in again (on a latency change, say) while its audio thread still
        // processes: the engine is read and rebuilt only between two blocks.
        const juce::ScopedLock lock (getCallbackLock());

        if (logger.enabled.load())
            logger.logEvent ("prepare", makePrepareDetail (sampleRate, maximumBlockSize,
                                                           getProcessingPrecision() == doublePrecision,
                                                           oversamplingOrder,
                                                           (int) readRaw (rawParameterValues, RawParam::modelMode),
                                                           isNonRealtime(), logger.instanceCount.load()));

        preparedBlockSize = sizedBlock;
        preparedSampleRate = sampleRate;
        maxOversampleIndex = 2;

        // Offline renders with the automatic 4x option prepare for 4x; realtime use follows the parameter.
        const bool autoFourTimes = bounceAutoOS.load() && isNonRealtime();
        const int requestedOrder = juce::roundToInt (readRaw (rawParameterValues, RawParam::oversample, 1.0f));
        oversamplingOrder = autoFourTimes ? 2 : juce::jlimit (0, 2, requestedOrder);
        oversampledRate = sampleRate * (double) (1 << oversamplingOrder);

        EnginePreparation::prepareBaseRateStages (*this, sampleRate);

        maxLpfScaleIndex = sampleRate >= 176400.0 ? 2 : (sampleRate >= 88200.0 ? 1 : 0);

        EnginePreparation::prepareOversampling (*this, sampleRate, sizedBlock);

        gpuRequested = readRaw (rawParameterValues, RawParam::gpuProcessing) > 0.5f;
        gpuFallbackTriggered.store (false);

        if (gpuRequested)
            createGpuSessions (sampleRate, sizedBlock);
        else
            releaseGpuSessions();

        latency = computeTotalLatency (gpuSessionLatency);
        totalLatency = latency;
        lastPostedLatency = latency;

        lastBypassState = readRaw (rawParameterValues, RawParam::bypass) > 0.5f;

        EnginePreparation::prepareBaseRateState (*this, sampleRate, sizedBlock, latency);
        EnginePreparation::finishPreparation (*this);

        // Tone models: reset and prime the loaded LSTM models (in the bodies of the build the blocks will
        // run), size the FiLMHybrid buffers for 4x the block.
        useModelKernels (chooseModelKernels (useAvx512Engine.load(), useAvx2Engine.load()));
        prepareModels (sizedBlock, readRaw (rawParameterValues, RawParam::tubeDrive) / 100.0f,
                       readRaw (rawParameterValues, RawParam::transTolerance) / 100.0f);
    }

    // Outside the lock: the host may call back into the processor when told of the change.
    if (latency != getLatencySamples())
        setLatencySamples (latency);
}

void AmalgoraProcessor::releaseResources()
{
    // Not while a block that a host still sends runs on the oversamplers this frees.
    const juce::ScopedLock lock (getCallbackLock());
    EnginePreparation::release (*this);
}

//==================================================================================================
void AmalgoraProcessor::registerWithDiagnostics()
{
    if (diagnosticsRegistered)
        return;

    diagnosticsRegistered = true;
    auto& logger = DiagnosticsLogger::getInstance();

    if (logger.instanceCount.fetch_add (1) == 0)
        logger.start();

    diagnosticsInstanceId = nextDiagnosticsInstanceId.fetch_add (1);
    logger.setStatusProvider (diagnosticsInstanceId, [this] { return buildStatusLine(); });

    if (! logger.enabled.load())
        return;

    const auto facts = SystemFacts::read();

    logger.addHeaderInfo ("plugin", juce::String ("VRX-707 ") + PluginInfo::version + " build "
                                        + juce::String (PluginInfo::buildNumber));
    logger.addHeaderInfo ("host", juce::PluginHostType().getHostDescription());
    logger.addHeaderInfo ("os", facts.osName + " / " + facts.osFamily);
    logger.addHeaderInfo ("cpu", facts.cpuBrand + " / " + juce::String (facts.logicalCpus) + " logical / "
                                     + juce::String (facts.physicalCpus) + " physical");
    logger.addHeaderInfo ("cpuFlags", juce::String (facts.hasAvx2 ? "AVX2 " : "")
                                          + (facts.hasAvx512f ? "AVX512F" : ""));
    logger.addHeaderInfo ("ram", juce::String ((facts.physicalMemoryBytes >> 20) + 1) + " MB");
    logger.logSystemInfo();
    logger.addHeaderInfo ("simdPath", simdPathName ({ useAvx512Engine.load(), useAvx2Engine.load() }));
}

void AmalgoraProcessor::unregisterFromDiagnostics()
{
    if (! diagnosticsRegistered)
        return;

    diagnosticsRegistered = false;
    auto& logger = DiagnosticsLogger::getInstance();
    logger.logEvent ("teardown", "instance");
    logger.removeStatusProvider (diagnosticsInstanceId);

    if (logger.instanceCount.fetch_sub (1) == 1 && logger.started.exchange (false))
        logger.stop();
}
