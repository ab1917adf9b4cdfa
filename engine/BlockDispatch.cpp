/*
 * Runs one host block from start to finish for both sample types. The playhead check comes first,
 * so a reset it requests is already set when the engine build processes the block. The build and
 * the model kernels are then chosen from one reading of the instruction-set flags, and the audio
 * is processed whole or in pieces. Peaks are published once after that, and timing follows unless
 * the host renders offline. EngineState carries the last position, start time and core from block
 * to block.
 */
#include "engine/BlockDispatch.h"

#include "diagnostics/DiagnosticsLogger.h"
#include "engine/DenormalModeScope.h"
#include "engine/EngineBuilds.h"
#include "engine/EngineState.h"
#include "engine/InstructionSetSelection.h"
#include "platform/AudioThreadInfo.h"

#include <chrono>

bool isBackwardPlayheadJump (juce::int64 previousSample, juce::int64 currentSample, double sampleRate) noexcept
{
    // At 48000 Hz the threshold is 24000: going from 100000 to 76000 is no jump, to 75999 is one.
    // A negative previous position never counts as a jump.
    const auto threshold = (juce::int64) (0.5 * sampleRate);
    return previousSample >= 0 && previousSample - currentSample > threshold;
}

float smoothedCpuLoad (float previous, double elapsedSeconds, int numSamples, double sampleRate) noexcept
{
    // A sample rate of zero or less gives no duration, which keeps both divisions away from zero.
    const double blockSeconds = sampleRate > 0.0 ? (double) numSamples / sampleRate : 0.0;
    const auto load = blockSeconds > 0.0 ? (float) (elapsedSeconds / blockSeconds) : 0.0f;
    // With 480 samples at 48000 Hz the block lasts 10 ms; 5 ms of work is a load of 0.5, and a
    // previous 0.2 becomes 0.23.
    return previous * 0.9f + load * 0.1f;
}

namespace AmalgoraEngine
{
const EngineBuild& chooseEngineBuild (bool useAvx512, bool useAvx2) noexcept
{
    // AVX-512 wins when both flags are set.
    if (useAvx512)
        return Avx512::build;

    return useAvx2 ? Avx2::build : Baseline::build;
}
} // namespace AmalgoraEngine

namespace
{
void checkPlayheadJump (EngineState& p)
{
    auto* playHead = p.engineHost.getHostPlayHead();

    if (playHead == nullptr)
        return;

    const auto position = playHead->getPosition();

    if (! position.hasValue())
        return;

    const auto time = position->getTimeInSamples();

    if (! time.hasValue())
        return;

    if (isBackwardPlayheadJump (p.lastPlayheadSample, *time, p.engineHost.getHostSampleRate()))
    {
        p.lastModelMode = { -1, -1 };
        p.resetRequested = true;
    }

    // Stored for each block that reports a time, so backward steps are measured from block to
    // block and do not add up. Without a reported time the older position stays for the next
    // comparison.
    p.lastPlayheadSample = *time;
}

void recordBlockEntry (EngineState& p, DiagnosticsLogger& logger, int numSamples)
{
    const double now = logger.now();

    // The gap runs from block start to block start, so it includes the previous block's processing
    // time.
    if (p.lastBlockStartTime > 0.0)
        logger.record (DiagRecordKind::audioGap, (float) ((now - p.lastBlockStartTime) * 1000.0), (float) numSamples);

    p.lastBlockStartTime = now;

    bool playing = false;

    if (auto* playHead = p.engineHost.getHostPlayHead())
        if (const auto position = playHead->getPosition())
            playing = position->getIsPlaying();

    const bool bypassed = readRaw (p.rawParameterValues, RawParam::bypass) > 0.5f;
    // Bypassed and playing with the editor closed and the GPU inactive gives 1 + 2 = 3.
    logger.stateFlags.store ((bypassed ? 1 : 0) | (playing ? 2 : 0) | (p.editorOpen.load() ? 4 : 0)
                             | (p.gpuActive ? 8 : 0), std::memory_order_relaxed);

    const int core = AudioThreadInfo::currentProcessorNumber();

    if (core != p.lastAudioCore)
    {
        p.lastAudioCore = core;
        logger.record (DiagRecordKind::audioCore, (float) core, (float) AudioThreadInfo::currentThreadPriority());
    }
}

template <typename SampleType>
void dispatchBlock (EngineState& p, juce::AudioBuffer<SampleType>& buffer, juce::MidiBuffer& midi)
{
    const DenormalModeScope exactDenormals;
    juce::ignoreUnused (midi);

    checkPlayheadJump (p);

    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    const int numSamples = buffer.getNumSamples();
    auto& logger = DiagnosticsLogger::getInstance();

    if (logger.enabled.load())
        recordBlockEntry (p, logger, numSamples);

    // Each flag is read once, so the build and the kernels cannot disagree if a flag changes
    // during the block.
    const bool avx512 = useAvx512Engine.load (std::memory_order_relaxed);
    const bool avx2 = useAvx2Engine.load (std::memory_order_relaxed);
    const auto& build = AmalgoraEngine::chooseEngineBuild (avx512, avx2);
    p.useModelKernels (chooseModelKernels (avx512, avx2));

    if (numSamples <= p.preparedBlockSize)
    {
        build.process (p, buffer);
    }
    else
    {
        // The pieces refer to the host's memory; the engine writes its output there in place.
        auto* const* channels = buffer.getArrayOfWritePointers();
        const int numChannels = buffer.getNumChannels();

        forEachBlockPiece (numSamples, p.preparedBlockSize, [&] (int offset, int length)
        {
            juce::AudioBuffer<SampleType> piece (channels, numChannels, offset, length);
            build.process (p, piece);
        });
    }

    p.publishBlockPeaks();

    if (! p.engineHost.isRenderingOffline())
    {
        const double elapsed = (double) std::chrono::duration_cast<std::chrono::nanoseconds> (Clock::now() - t0).count()
                             * 1e-9;
        logger.record (DiagRecordKind::audioBlock, (float) (elapsed * 1000.0), (float) numSamples);
        // The load and the store are separate steps, so the smoothing relies on a single writer.
        p.cpuLoad.store (smoothedCpuLoad (p.cpuLoad.load (std::memory_order_relaxed), elapsed, numSamples,
                                          p.engineHost.getHostSampleRate()));
    }
}
} // namespace

void EngineState::processBlockDispatch (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    dispatchBlock (*this, buffer, midi);
}

void EngineState::processBlockDispatch (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi)
{
    dispatchBlock (*this, buffer, midi);
}
