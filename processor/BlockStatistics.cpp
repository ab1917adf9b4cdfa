/*
 * Records each audio block's format and the GPU sessions' counters in relaxed atomics, and gives
 * up the GPU when underruns keep coming. updateBlockStatistics drives it: while the GPU is active
 * it sums both sessions' counters, publishes them, grades the busy time and watches the underruns.
 * Too many blocks with new underruns clear gpuActive at once and post fallBackToCpu, which frees
 * the sessions and recomputes the latency. buildStatusLine turns the same atomics into text and
 * resets the counters that cover one line.
 */
#include "processor/AmalgoraProcessor.h"

#include "diagnostics/DiagnosticsLogger.h"
#include "gpu/ComputeDevice.h"

namespace
{
// Underruns must rise in more than this many blocks of one window to give up the GPU.
constexpr int fallbackHitLimit = 2;
constexpr double underrunWindowLength = 2.0;

// A failed exchange reloads current, so when buildStatusLine resets the sum between the load and
// the exchange, the delta is added to 0 and the old sum does not come back.
void addTo (std::atomic<double>& target, double delta) noexcept
{
    auto current = target.load (std::memory_order_relaxed);

    while (! target.compare_exchange_weak (current, current + delta, std::memory_order_relaxed))
    {
    }
}

// The comparison runs again after a failed exchange, so a larger value stored meanwhile stays.
void raiseTo (std::atomic<int>& target, int candidate) noexcept
{
    auto current = target.load (std::memory_order_relaxed);

    while (candidate > current && ! target.compare_exchange_weak (current, candidate, std::memory_order_relaxed))
    {
    }
}

const char* engineWord (int marker) noexcept
{
    if (marker == 2)
        return "D3D12";

    return marker == 1 ? "CPU" : "-";
}

// Fits a 64-bit fence value into an int: 4294967301 becomes 5, and low words from 2147483648 up
// come out negative.
int low32 (std::uint64_t value) noexcept
{
    return static_cast<int> (static_cast<std::uint32_t> (value & 0xffffffffu));
}
} // namespace

// Adds one session's running totals; a null session adds nothing, and one failed session is enough
// to set deviceLost.
void accumulateSessionCounters (SessionCounters& counters, const GpuSessionStatistics* session)
{
    if (session == nullptr)
        return;

    counters.underrunTotal += session->getUnderruns();
    counters.fenceTimeoutTotal += session->getFenceTimeouts();
    counters.deviceLost = counters.deviceLost || session->hasFailed();
    counters.busySeconds += session->getBusySeconds();
    counters.chunkFrames = juce::jmax (counters.chunkFrames, session->isReady() ? session->getChunkFrames() : 0);
}

//==================================================================================================
void AmalgoraProcessor::updateBlockStatistics (int numSamples, int numChannels, GpuSessionStatistics* tubeSession,
                                               GpuSessionStatistics* transSession)
{
    const double sampleRate = getSampleRate();

    // The negated comparison also stops a NaN rate, so blockSeconds is positive from here on.
    if (! (sampleRate > 0.0) || numSamples <= 0)
        return;

    const double blockSeconds = numSamples / sampleRate;
    const bool offline = isNonRealtime();
    recordBlockFacts (sampleRate, numSamples, numChannels, offline);

    for (auto* session : { tubeSession, transSession })
        if (session != nullptr)
            session->setBlockTiming (offline, blockSeconds);

    // Without an active GPU only the block facts are fresh. The session counters keep their last
    // values, so after a fallback the status line still shows the underruns and hits that led to
    // it.
    if (! gpuActive.load())
    {
        lastBlockInfo.chunkFrames.store (0, std::memory_order_relaxed);
        return;
    }

    SessionCounters counters;
    accumulateSessionCounters (counters, tubeSession);
    accumulateSessionCounters (counters, transSession);

    publishSessionStatistics (counters, tubeSession, transSession);
    countBusyShare (counters.busySeconds, blockSeconds);
    watchUnderruns (counters.underrunTotal, blockSeconds);
}

void AmalgoraProcessor::recordBlockFacts (double sampleRate, int numSamples, int numChannels, bool offline)
{
    const auto* modelMode = rawParameterValues[RawParam::modelMode];
    auto& info = lastBlockInfo;
    constexpr auto relaxed = std::memory_order_relaxed;
    info.sampleRate.store (sampleRate, relaxed);
    info.blockSize.store (numSamples, relaxed);
    info.numChannels.store (numChannels, relaxed);
    // A missing parameter is recorded as -1. The shift below turns oversampling order 2 into a
    // factor of 4.
    info.modelModeIndex.store (modelMode != nullptr ? static_cast<int> (modelMode->load()) : -1, relaxed);
    info.oversamplingFactor.store (1 << oversamplingOrder, relaxed);
    info.offline.store (offline, relaxed);

    blockStats.blockCount.fetch_add (1, relaxed);
}

void AmalgoraProcessor::publishSessionStatistics (const SessionCounters& counters, GpuSessionStatistics* tubeSession,
                                                  GpuSessionStatistics* transSession)
{
    auto& info = lastBlockInfo;
    constexpr auto relaxed = std::memory_order_relaxed;

    if (tubeSession != nullptr)
    {
        const auto stats = tubeSession->getStats();
        // buildStatusLine picks these by index, so the order here and the labels there must change
        // together.
        const int values[] { stats.stagingFill, stats.fifoFill, stats.inFlight, stats.outputDebt,
                             low32 (stats.inFlightFence), low32 (stats.completedFence) };

        for (size_t i = 0; i < std::size (values); ++i)
            info.tubeStats[i].store (values[i], relaxed);

        info.tubeUnderruns.store (tubeSession->getUnderruns(), relaxed);
    }

    if (transSession != nullptr)
    {
        const auto stats = transSession->getStats();
        info.transFifoFill.store (stats.fifoFill, relaxed);
        info.transInFlight.store (stats.inFlight, relaxed);
        info.transUnderruns.store (transSession->getUnderruns(), relaxed);
    }

    info.underrunTotal.store (counters.underrunTotal, relaxed);
    info.fenceTimeoutTotal.store (counters.fenceTimeoutTotal, relaxed);
    info.deviceLost.store (counters.deviceLost, relaxed);
    info.chunkFrames.store (counters.chunkFrames, relaxed);
}

// Turns the running busy total into this block's step and grades it by its share of the block's
// duration. A 480-sample block at 48 kHz lasts 10 ms; 1.5 ms more busy time is a share of 0.15,
// which counts in encodeOver5 and encodeOver10 and offers 150000 as the new maximum.
void AmalgoraProcessor::countBusyShare (double busySeconds, double blockSeconds)
{
    // New sessions restart their busy sum, which shows as a negative step that is skipped rather than
    // counted.
    const double busyDelta = busySeconds - lastBusySeconds;
    // Stored before the early return, so the block after a restart measures from the new sum: 0.8
    // then 0.1 is skipped, and 0.12 after that counts 0.02.
    lastBusySeconds = busySeconds;

    if (! (busyDelta >= 0.0 && blockSeconds > 0.0))
        return;

    constexpr auto relaxed = std::memory_order_relaxed;
    const double share = busyDelta / blockSeconds;
    addTo (blockStats.encodeSeconds, busyDelta);

    if (share > 0.05) blockStats.encodeOver5.fetch_add (1, relaxed);
    if (share > 0.1)  blockStats.encodeOver10.fetch_add (1, relaxed);
    if (share > 0.2)  blockStats.encodeOver20.fetch_add (1, relaxed);
    if (share > 0.3)  blockStats.encodeOver30.fetch_add (1, relaxed);

    // The cap still fits an int; converting a double beyond the int range would be undefined.
    raiseTo (blockStats.encodeMaxMillionths, static_cast<int> (juce::jmin (share * 1000000.0, 2.0e9)));
}

// Counts blocks in which the total rose, not the underruns themselves: a step from 4 to 9 is one
// hit. A limit of 2 is passed at the third hit.
void AmalgoraProcessor::watchUnderruns (int underrunTotal, double blockSeconds)
{
    auto& hits = lastBlockInfo.underrunHits;

    // Sessions stall while they warm up; underruns of the grace period are absorbed.
    if (underrunGraceSeconds > 0.0)
    {
        // Counted in audio time, so 1.0 s lasts about a hundred blocks of 10 ms. Following the
        // total meanwhile keeps these underruns from showing as a rise in the first watched block.
        underrunGraceSeconds -= blockSeconds;
        lastUnderrunTotal = underrunTotal;
        underrunWindowHits = 0;
        underrunWindowSeconds = 0.0;
        hits.store (0, std::memory_order_relaxed);
        return;
    }

    if (underrunTotal > lastUnderrunTotal)
        ++underrunWindowHits;

    lastUnderrunTotal = underrunTotal;
    hits.store (underrunWindowHits, std::memory_order_relaxed);
    underrunWindowSeconds += blockSeconds;

    if (underrunWindowSeconds >= underrunWindowLength)
    {
        underrunWindowSeconds = 0.0;
        underrunWindowHits = 0;
    }

    // The exchange lets only one fallback be posted while the flag is set. The flag also keeps
    // createGpuSessions and activateGpu from bringing the GPU back.
    if (underrunWindowHits > fallbackHitLimit && ! gpuFallbackTriggered.exchange (true))
    {
        // From the next block the FiLMHybrid stages run on the CPU; the sessions are released on the
        // message thread, which may take locks this thread must not.
        gpuActive.store (false);

        auto& logger = DiagnosticsLogger::getInstance();

        if (logger.enabled.load())
            logger.logEvent ("gpu", "fallback=underrun hits=" + juce::String (underrunWindowHits));

        // The lambda shares ownership of the alive flag, so the flag can be read even after the
        // processor is gone.
        juce::MessageManager::callAsync ([this, alive = aliveFlag]
        {
            if (alive->load())
                fallBackToCpu();
        });
    }
}

// The callback lock holds off the audio callback while the sessions are destroyed and the
// compensation changes, so no block runs between the two. The 0 asks for a total without GPU
// latency.
void AmalgoraProcessor::fallBackToCpu()
{
    int total = 0;

    {
        const juce::ScopedLock lock (getCallbackLock());
        releaseGpuSessions();
        total = computeTotalLatency (0);
        setLatencyCompensation (total);
        totalLatency = total;
        lastPostedLatency = total;
    }

    // Outside the lock: the host may call back into the processor when told of the change.
    setLatencySamples (total);
}

//==================================================================================================
juce::String AmalgoraProcessor::buildStatusLine()
{
    // Each exchange reads and clears in one step, so a block counted meanwhile goes into this line
    // or the next and is not lost.
    const int blocks = blockStats.blockCount.exchange (0);
    const int over5 = blockStats.encodeOver5.exchange (0);
    const int over10 = blockStats.encodeOver10.exchange (0);
    const int over20 = blockStats.encodeOver20.exchange (0);
    const int over30 = blockStats.encodeOver30.exchange (0);
    const int maxMillionths = blockStats.encodeMaxMillionths.exchange (0);
    const double encodeSeconds = blockStats.encodeSeconds.exchange (0.0);

    const auto& info = lastBlockInfo;
    const int underrunTotal = info.underrunTotal.load();
    // New sessions count from zero again, so the total can fall below the last reported one: 7
    // then 2 prints 0, not -5.
    const int newUnderruns = juce::jmax (0, underrunTotal - reportedUnderrunTotal.exchange (underrunTotal));

    const double sampleRate = info.sampleRate.load();
    const int lastBlockSize = info.blockSize.load();

    // Assumes every block since the last line had the last block's size.
    double encodeAverage = 0.0;

    // 100 blocks of 480 samples at 48 kHz are 1 s of audio, so 0.05 s of busy time prints 5.00.
    if (blocks > 0 && sampleRate > 0.0 && lastBlockSize > 0)
        encodeAverage = 100.0 * encodeSeconds / (lastBlockSize * (double) blocks / sampleRate);

    auto flag = [] (bool value) { return juce::String (value ? "1" : "0"); };
    auto tube = [&info] (int index) { return juce::String (info.tubeStats[index].load()); };

    juce::String line;
    line.preallocateBytes (512);
    // Millionths times 0.0001 are percent: 150000 prints 15.00. The engine markers are cleared as
    // they are read, so a dash means that neither engine was marked since the line before. The
    // fence pair is completed, then in flight.
    line << "id=" << diagnosticsInstanceId
         << " SR=" << juce::String (sampleRate, 0)
         << " BS=" << lastBlockSize
         << " mode=" << info.modelModeIndex.load()
         << " osF=" << info.oversamplingFactor.load()
         << " frameN=" << info.chunkFrames.load()
         << " nCh=" << info.numChannels.load()
         << " offline=" << flag (info.offline.load())
         << " req=" << flag (gpuRequested.load())
         << " built=" << flag (gpuActive.load())
         << " variant=" << gpuSessionVariant.load()
         << " latSess=" << gpuSessionLatency.load()
         << " engTube=" << engineWord (tubeFiLMPath.exchange (0))
         << " engTrans=" << engineWord (transFiLMPath.exchange (0))
         << " blocks=" << blocks
         << " encAvg%=" << juce::String (encodeAverage, 2)
         << " encMax%=" << juce::String (maxMillionths * 0.0001, 2)
         << " >5%=" << over5
         << " >10%=" << over10
         << " >20%=" << over20
         << " >30%=" << over30
         << " inFill=" << tube (0)
         << " outFill=" << tube (1)
         << " inFlight=" << tube (2)
         << " outDebt=" << tube (3)
         << " fence=" << tube (5) << "/" << tube (4)
         << " trOutFill=" << info.transFifoFill.load()
         << " trInFlight=" << info.transInFlight.load()
         << " uTube=" << info.tubeUnderruns.load()
         << " uTrans=" << info.transUnderruns.load()
         << " dUnder=" << newUnderruns
         << " fallback=" << flag (gpuFallbackTriggered.load())
         << " hits=" << info.underrunHits.load()
         << " timeouts=" << info.fenceTimeoutTotal.load()
         << " devLost=" << flag (info.deviceLost.load())
         << " dev=" << juce::String (getGpuAdapterName());
    return line;
}
