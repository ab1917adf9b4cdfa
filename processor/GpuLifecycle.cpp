/*
 * Builds, warms up, switches in and tears down the two GPU sessions, one for the tube stage and
 * one for the transformer stage. createGpuSessions builds both for the current model and
 * oversampling order and starts a warm-up thread. That thread posts activateGpu to the message
 * thread, where gpuActive turns true and the latency changes; until then GpuRoute::acceptsBlock
 * refuses blocks. releaseGpuSessions undoes all this and raises sessionGeneration, so an
 * activation still queued for older sessions does nothing.
 */
#include "processor/AmalgoraProcessor.h"

#include "diagnostics/DiagnosticsLogger.h"
#include "engine/EngineReconfiguration.h"
#include "gpu/GpuSession.h"
#include "models/GpuNetDescription.h"

#include <optional>

namespace
{
// What the block statistics read of a session.
struct SessionStatisticsView : GpuSessionStatistics
{
    explicit SessionStatisticsView (GpuSession& s) : session (s) {}

    GpuSessionStats getStats() const override { return session.getStats(); }

    int getUnderruns() const override { return session.getUnderruns(); }
    int getFenceTimeouts() const override { return session.getFenceTimeouts(); }
    bool hasFailed() const override { return session.hasFailed(); }
    bool isReady() const override { return session.isReady(); }
    int getChunkFrames() const override { return session.chunkFrames; }
    double getBusySeconds() const override { return session.getBusySeconds(); }
    void setBlockTiming (bool nonRealtime, double blockSeconds) override { session.setBlockTiming (nonRealtime, blockSeconds); }

    GpuSession& session;
};

// Clears in place without resizing, so the rings keep the lengths createGpuSessions gave them.
void zeroRings (std::array<std::vector<float>, 2>& rings, std::array<int32_t, 2>& positions) noexcept
{
    for (auto& ring : rings)
        std::fill (ring.begin(), ring.end(), 0.0f);

    positions = { 0, 0 };
}
} // namespace

//==================================================================================================
bool GpuRoute::isLatencyInForce() const noexcept
{
    // Stays true between watchUnderruns clearing gpuActive and fallBackToCpu running: blocks are
    // already refused, but the GPU's delay is still part of the latency.
    return processor.gpuSessionLatency.load() != 0;
}

bool GpuRoute::acceptsBlock (ModelKind kind) const noexcept
{
    // The sessions fit one model and one oversampling order. Built at order 1, they refuse blocks
    // once the engine runs at 2; after a release the stored -1 matches no order.
    return processor.gpuActive.load() && processor.gpuSessionVariant.load() == (int) kind
        && processor.gpuSessionOrder == processor.oversamplingOrder;
}

bool GpuRoute::isSessionUsable (bool transformerStage) const noexcept
{
    const auto* session = transformerStage ? processor.transGpuSession.get() : processor.tubeGpuSession.get();
    return session != nullptr && session->isReady() && ! session->hasFailed();
}

bool GpuRoute::processOnSession (bool transformerStage, const float* const* inputs, float* const* outputs,
                                 const float* const* conditioning, int numChannels, int numFrames) noexcept
{
    auto* session = transformerStage ? processor.transGpuSession.get() : processor.tubeGpuSession.get();
    return session != nullptr && session->process (inputs, outputs, conditioning, numChannels, numFrames);
}

//==================================================================================================
void AmalgoraProcessor::updateBlockStatistics (int numSamples, int numChannels)
{
    // The views sit on the stack, so making them allocates nothing on the audio thread. A missing
    // session is passed on as a null pointer.
    std::optional<SessionStatisticsView> tube, trans;

    if (tubeGpuSession != nullptr)
        tube.emplace (*tubeGpuSession);

    if (transGpuSession != nullptr)
        trans.emplace (*transGpuSession);

    updateBlockStatistics (numSamples, numChannels, tube ? &*tube : nullptr, trans ? &*trans : nullptr);
}

// The cancel flag is lowered only after the join; lowered earlier, the thread could miss the
// request and warm up to the end.
void AmalgoraProcessor::joinGpuWarmup()
{
    warmupCancel.store (true);

    if (warmupThread.joinable())
        warmupThread.join();

    warmupCancel.store (false);
}

// Joining comes first because the warm-up thread holds raw pointers to the sessions freed here.
// The new generation stops an activation that is already queued: posted with 4, it finds 5 and
// does nothing.
void AmalgoraProcessor::releaseGpuSessions()
{
    joinGpuWarmup();
    sessionGeneration.fetch_add (1);
    tubeGpuSession.reset();
    transGpuSession.reset();
    gpuSessionVariant = -1;
    gpuSessionOrder = -1;
    gpuSessionLatency = 0;
    gpuActive = false;
}

bool AmalgoraProcessor::createGpuSessions (double, int maximumBlockSize)
{
    releaseGpuSessions();

    if (! gpuRequested.load() || gpuFallbackTriggered.load() || maximumBlockSize < 1 || ! isGpuAvailable())
        return false;

    // The order the engine runs from its next block on: a change of "oversample" on the message thread
    // reaches the engine only then, and sessions built for the previous order would never serve it.
    const int order = juce::jlimit (0, 2, EngineReconfiguration::wantedOversamplingOrder (
                                               *this, readRaw (rawParameterValues, RawParam::oversample, 1.0f)));
    const int chunk = gpuChunkFrames (maximumBlockSize, order);
    // Room for one chunk or the longest oversampled block, whichever is more: 512 samples at order
    // 2 are 2048 frames.
    const int maxFrames = juce::jmax (chunk, maximumBlockSize << order);

    const auto* modelMode = rawParameterValues[RawParam::modelMode];
    const int kind = modelMode != nullptr ? (int) modelMode->load() : -1;
    const bool transformerB = readRaw (rawParameterValues, RawParam::transPattern) > 0.5f;

    // Generic because the model sets may differ in type. Both transformer nets must be loaded,
    // although only the one transformerB selects is uploaded. A false return can leave the tube
    // session built; the release below removes it.
    const auto build = [&] (auto& set)
    {
        using Set = std::decay_t<decltype (set)>;
        const auto& tubeNet = set.nets[Set::tubeNet (0)];
        const auto& transNet = set.nets[Set::transNet (transformerB, 0)];

        if (! set.tubeLoaded || ! set.transLoaded || tubeNet == nullptr || set.nets[Set::transNet (false, 0)] == nullptr
            || set.nets[Set::transNet (true, 0)] == nullptr)
            return false;

        GpuNetDescription description;
        std::vector<float> weights;
        describeFiLMForGpu (*tubeNet, set.tubeHeadWeight, set.tubeHeadBias, description, weights);

        if (! createGpuSession (tubeGpuSession, description, weights, maxFrames, chunk))
            return false;

        const size_t file = transformerB ? 1 : 0;
        describeFiLMForGpu (*transNet, set.transHeadWeight[file], set.transHeadBias[file], description, weights);
        return createGpuSession (transGpuSession, description, weights, maxFrames, chunk);
    };

    const bool built = kind == (int) ModelKind::hybrid        ? build (film16)
                     : kind == (int) ModelKind::hybridPlus    ? build (film24)
                     : kind == (int) ModelKind::hybridMinus   ? build (film8)
                                                              : false;

    if (! built)
    {
        releaseGpuSessions();
        return false;
    }

    // A stage's delay in oversampled frames: two chunks, or none when its session is not ready.
    const auto alignLength = [] (const std::unique_ptr<GpuSession>& session)
    {
        return session->isReady() ? 2 * session->chunkFrames : 0;
    };

    tubeAlignLength = alignLength (tubeGpuSession);
    transAlignLength = alignLength (transGpuSession);

    for (size_t k = 0; k < 2; ++k)
    {
        gpuStagingInput[k].assign ((size_t) maxFrames, 0.0f);
        gpuStagingConditioning[k].assign ((size_t) maxFrames, 0.0f);
        // At least one element, so a length of 0 still leaves a ring with a valid first index.
        tubeAlignRing[k].assign ((size_t) juce::jmax (1, tubeAlignLength), 0.0f);
        transAlignRing[k].assign ((size_t) juce::jmax (1, transAlignLength), 0.0f);
    }

    tubeAlignPos = { 0, 0 };
    transAlignPos = { 0, 0 };
    gpuSessionVariant = kind;
    gpuSessionOrder = order;
    restartUnderrunWatch();
    // Converted to the host's rate: chunks of 256 give 512 + 512 = 1024 frames, which are 512
    // samples at order 1. The latency in force stays 0 until activateGpu.
    pendingGpuLatency = (tubeAlignLength + transAlignLength) >> order;
    startGpuWarmup();
    return true;
}

// Leaves the slot either empty or with a session whose pipeline has been started; weights and
// buffers must both succeed first.
bool AmalgoraProcessor::createGpuSession (std::unique_ptr<GpuSession>& slot, const GpuNetDescription& description,
                                          const std::vector<float>& weights, int maxFrames, int chunk)
{
    slot = std::make_unique<GpuSession>();

    if (! slot->uploadWeights (description, weights) || ! slot->prepareBuffers (maxFrames))
    {
        slot.reset();
        return false;
    }

    slot->startPipeline (chunk);
    return true;
}

// watchUnderruns runs only while the GPU is active, so the second of grace set at activation is
// counted from the first active block.
void AmalgoraProcessor::restartUnderrunWatch() noexcept
{
    underrunGraceSeconds = 1.0;
    underrunWindowHits = 0;
    underrunWindowSeconds = 0.0;
    lastUnderrunTotal = 0;
    lastBusySeconds = 0.0;
}

//==================================================================================================
void AmalgoraProcessor::startGpuWarmup()
{
    // Assigning to a std::thread that is still joinable terminates the program, so an earlier
    // thread is joined first.
    joinGpuWarmup();

    if (tubeGpuSession == nullptr && transGpuSession == nullptr)
        return;

    warmupCancel.store (false);
    warmupThread = std::thread (gpuWarmupThread, this, aliveFlag, sessionGeneration.load());
}

void AmalgoraProcessor::gpuWarmupThread (AmalgoraProcessor* processor, std::shared_ptr<std::atomic<bool>> alive,
                                         int generation)
{
    // Only the two sessions and the cancel flag are touched here; the audio thread leaves the sessions alone
    // until the activation below has run on the message thread.
    for (auto* session : { processor->tubeGpuSession.get(), processor->transGpuSession.get() })
        if (session != nullptr)
            session->warmUp (&processor->warmupCancel);

    if (processor->warmupCancel.load())
        return;

    // Posted because activation takes the callback lock and may notify the host. The alive flag is
    // tested first, as the generation belongs to a processor that may be gone.
    juce::MessageManager::callAsync ([processor, alive, generation]
    {
        if (alive->load() && processor->sessionGeneration.load() == generation)
            processor->activateGpu();
    });
}

void AmalgoraProcessor::activateGpu()
{
    // Checked again, since the request or the fallback flag may have changed while the sessions
    // warmed up.
    if (tubeGpuSession == nullptr || transGpuSession == nullptr || ! gpuRequested.load()
        || gpuFallbackTriggered.load())
        return;

    int total = 0;

    {
        // No block runs under this lock, so the next one finds the cleared rings, the active flag
        // and the new compensation together. Without the clearing, old samples could come out of
        // the delay.
        const juce::ScopedLock lock (getCallbackLock());
        zeroRings (tubeAlignRing, tubeAlignPos);
        zeroRings (transAlignRing, transAlignPos);
        restartUnderrunWatch();
        gpuActive = true;
        gpuSessionLatency = alignedGpuLatency();
        total = computeTotalLatency (gpuSessionLatency);
        setLatencyCompensation (total);
        totalLatency = total;
        lastPostedLatency = total;
    }

    // Outside the lock: the host may call back into the processor when told of the change.
    if (total != getLatencySamples())
        setLatencySamples (total);

    auto& logger = DiagnosticsLogger::getInstance();

    if (logger.enabled.load())
        logger.logEvent ("gpu", "activated variant=" + juce::String (gpuSessionVariant.load()) + " osOrder="
                                    + juce::String (gpuSessionOrder) + " latSess=" + juce::String (total));
}
