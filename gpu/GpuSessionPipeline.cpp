/*
 * Feeds audio blocks through the GPU in fixed-size chunks and serves output late by a constant
 * lag. A block's samples join the staging arrays; submitChunk sends the oldest chunk off,
 * collectCompleted appends its results to the output queue, and the block is served from the
 * queue's front. Staged, in-flight and queued frames minus outputDebt add up to 2 x chunkFrames
 * between blocks, as long as no array runs out of room. The fill counters are plain integers
 * without a lock, so startPipeline and drain must not run alongside a block.
 */
#include "gpu/GpuSession.h"

#include "diagnostics/DiagnosticsLogger.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

// Lock-free maximum: a failed exchange reloads current, so the loop ends once the candidate is
// stored or another thread has stored a value at least as large.
void raiseTo (std::atomic<double>& target, double candidate) noexcept
{
    auto current = target.load();

    while (candidate > current && ! target.compare_exchange_weak (current, candidate))
    {
    }
}

// Removes the first count frames of a channel's array that holds fill frames.
void dropFront (std::vector<float>& values, int32_t count, int32_t fill) noexcept
{
    // Source and destination can overlap, hence memmove. When count equals fill nothing is left to
    // move; the caller lowers its own fill counter.
    if (count > 0 && fill > count)
        std::memmove (values.data(), values.data() + count, (size_t) (fill - count) * sizeof (float));
}
} // namespace

void GpuSession::startPipeline (int chunk)
{
    if (! ready)
        return;

    // The chunk in flight has to finish before the staging arrays and counters it relates to are
    // set up anew.
    drain();
    chunkFrames = chunk <= 0 ? 0 : std::min (chunk, maxFrames);
    inFlightFence = 0;
    inFlightFrames = 0;
    submittedChunks.exchange (0);
    completedChunks.exchange (0);

    if (chunkFrames == 0)
        return;

    const auto capacity = (size_t) stagingCapacity();
    primingInput.assign ((size_t) chunkFrames, 0.0f);
    primingOutput.assign (2 * (size_t) chunkFrames, 0.0f);

    for (size_t k = 0; k < 2; ++k)
        for (auto* values : { &stagingInput[k], &stagingConditioning[k], &outputFifo[k] })
            values->assign (capacity, 0.0f);

    stagingFill = 0;
    // The zeros cover gathering one chunk and computing it. With chunks of 256 and blocks of 64,
    // the first chunk is submitted in block 4 and the 512 zeros last through block 8, so its
    // result is first needed in block 9.
    fifoFill = 2 * chunkFrames;
    outputDebt = 0;
    underruns.store (0);
    primingPending = true;
}

void GpuSession::drain() noexcept
{
    if (fence == VK_NULL_HANDLE)
        return;

    if (inFlightFence != 0)
    {
        // completedFence advances only when the wait succeeds; a timeout is just counted.
        if (device.waitForFence (fence, device.fenceLimitMs.load()))
            completedFence.store (inFlightFence);
        else
            fenceTimeouts.fetch_add (1);

        inFlightFence = 0;
    }

    submittedChunks.exchange (0);
    completedChunks.exchange (0);
    stagingFill = 0;
    outputDebt = 0;
    fifoFill = chunkFrames >= 1 ? 2 * chunkFrames : 0;
}

GpuSessionStats GpuSession::getStats() const noexcept
{
    GpuSessionStats stats;
    stats.stagingFill = stagingFill;
    stats.fifoFill = fifoFill;
    // Either 0 or 1, because a new chunk is submitted only when both counters agree.
    stats.inFlight = submittedChunks.load() - completedChunks.load();
    stats.chunkFrames = chunkFrames;
    stats.outputDebt = outputDebt;
    stats.inFlightFence = inFlightFence;
    stats.completedFence = fence != VK_NULL_HANDLE ? completedFence.load() : 0;
    return stats;
}

std::int64_t GpuSession::waitBudgetMicroseconds() const noexcept
{
    if (nonRealtime.load())
        return 2000000;

    // 60 % of the block's duration: 512 frames at 48 kHz last about 10667 microseconds, which
    // gives a budget of about 6400. Without a known duration it is 2 ms, and offline rendering may
    // wait 2 s.
    const double seconds = blockSeconds.load();
    return seconds > 0.0 ? (std::int64_t) (600000.0 * seconds) : 2000;
}

//==================================================================================================
bool GpuSession::processPipelined (const float* const* in, float* const* out, const float* const* cond,
                                   int numChannels, int numFrames) noexcept
{
    const auto start = Clock::now();
    const int32_t n = numChannels;
    const int32_t frames = numFrames;

    // Clears the GPU-side histories; the output is discarded.
    if (primingPending)
    {
        primingPending = false;
        std::fill (primingInput.begin(), primingInput.end(), 0.0f);
        const float* primingIn[2] { primingInput.data(), primingInput.data() };
        float* primingOut[2] { primingOutput.data(), primingOutput.data() + chunkFrames };

        if (! processSynchronous (primingIn, primingOut, primingIn, n, chunkFrames, true))
        {
            // Only a timed-out priming fails the session; a failed map primes again next block.
            primingPending = ! failed;

            if (failed)
                return false;
        }

        // The priming run's recording must not be reused for a normal chunk, so the impossible
        // sizes make submitChunk record again.
        recordedFrames = recordedChannels = -1;
    }

    // Staging fills up when chunks do not leave fast enough. Making room here keeps the copies
    // below inside the arrays.
    if (stagingFill + frames > stagingCapacity())
        dropStagedFrames (n);

    for (int32_t k = 0; k < n; ++k)
    {
        std::memcpy (stagingInput[(size_t) k].data() + stagingFill, in[k], (size_t) frames * sizeof (float));
        std::memcpy (stagingConditioning[(size_t) k].data() + stagingFill, cond[k], (size_t) frames * sizeof (float));
    }

    stagingFill += frames;

    // Collecting before the submission frees the single in-flight slot, so a finished chunk can be
    // followed by the next one within the same block.
    collectCompleted (n);

    // One chunk in flight at most, so at most one is submitted per block.
    if (stagingFill >= chunkFrames && submittedChunks.load() == completedChunks.load() && inFlightFence == 0)
        submitChunk (n);

    collectCompleted (n);

    // Frames beyond this block's need pay back the zeros served during underruns.
    if (outputDebt > 0 && fifoFill > frames)
    {
        // This block's own frames stay untouched. With 768 queued, a block of 256 and a debt of
        // 600, 512 frames go, leaving 256 queued and 88 owed.
        const int32_t drop = std::min (fifoFill - frames, outputDebt);

        for (int32_t k = 0; k < n; ++k)
            dropFront (outputFifo[(size_t) k], drop, fifoFill);

        fifoFill -= drop;
        outputDebt -= drop;
    }

    // Waiting helps only while a chunk is in flight; otherwise nothing could arrive to fill the
    // queue.
    if (fifoFill < frames && submittedChunks.load() != completedChunks.load())
    {
        const auto budget = std::chrono::microseconds (waitBudgetMicroseconds());
        const auto waitStart = Clock::now();

        for (;;)
        {
            collectCompleted (n);

            if (fifoFill >= frames || submittedChunks.load() == completedChunks.load()
                || Clock::now() - waitStart > budget)
                break;

            std::this_thread::yield();
        }

        raiseTo (longestWaitSeconds, std::chrono::duration<double> (Clock::now() - waitStart).count());
    }

    if (fifoFill < frames)
    {
        underruns.fetch_add (1);
        // Frames already queued stay there, too few for this block. The real output for this block
        // still arrives later and is surplus by then, which the debt records.
        outputDebt += frames;

        for (int32_t k = 0; k < n; ++k)
            std::fill (out[k], out[k] + frames, 0.0f);
    }
    else
    {
        for (int32_t k = 0; k < n; ++k)
        {
            std::memcpy (out[k], outputFifo[(size_t) k].data(), (size_t) frames * sizeof (float));
            dropFront (outputFifo[(size_t) k], frames, fifoFill);
        }

        fifoFill -= frames;
    }

    const double elapsed = std::chrono::duration<double> (Clock::now() - start).count();
    addBusyTime (elapsed);
    auto& logger = DiagnosticsLogger::getInstance();

    if (logger.enabled.load())
        logger.record (DiagRecordKind::gpuEncode, (float) (elapsed * 1000.0), (float) frames);

    // True after an underrun as well: out holds zeros, and a false result would make the caller
    // compute the block elsewhere.
    return true;
}

void GpuSession::submitChunk (int numChannels) noexcept
{
    const auto chunkBytes = (size_t) chunkFrames * sizeof (float);

    // A failed map leaves the buffer's previous contents; the chunk still keeps the queue's timing.
    if (float* input = device.map (buffers[inputUpload]))
        for (int k = 0; k < numChannels; ++k)
            std::memcpy (input + (size_t) k * (size_t) chunkFrames, stagingInput[(size_t) k].data(), chunkBytes);

    if (float* conditioning = device.map (buffers[conditioningUpload]))
        for (int k = 0; k < numChannels; ++k)
            std::memcpy (conditioning + (size_t) k * (size_t) chunkFrames, stagingConditioning[(size_t) k].data(),
                         chunkBytes);

    if (chunkFrames != recordedFrames || numChannels != recordedChannels)
    {
        // Invalidated first, so a failed recording cannot pass for a usable one in the next block.
        recordedFrames = recordedChannels = -1;

        if (! recordCommands (chunkFrames, numChannels, false))
            return;

        recordedFrames = chunkFrames;
        recordedChannels = numChannels;
    }

    // Vulkan requires an unsignalled fence at submission. Returning here leaves stagingFill
    // unchanged, so the same frames are tried again in a later block.
    if (vk.vkResetFences (device.device, 1, &fence) != VK_SUCCESS || ! device.submit (commands, fence))
        return;

    submitted = true;
    // Incremented before use, so a submitted chunk never carries the value 0, which means none in
    // flight.
    ++fenceValue;
    inFlightFence = fenceValue;
    inFlightFrames = chunkFrames;
    inFlightSince = Clock::now();
    submittedChunks.fetch_add (1);

    stagingFill -= chunkFrames;

    for (int k = 0; k < numChannels; ++k)
    {
        // stagingFill is already reduced, so the old fill is rebuilt for the move: with 300 staged
        // and a chunk of 256, the last 44 frames move to the front.
        dropFront (stagingInput[(size_t) k], chunkFrames, stagingFill + chunkFrames);
        dropFront (stagingConditioning[(size_t) k], chunkFrames, stagingFill + chunkFrames);
    }
}

void GpuSession::dropStagedFrames (int numChannels) noexcept
{
    // The dropped frames' output will never come. It first pays back frames owed for zeros served earlier;
    // the rest is made up with zeros in the queue, so the output keeps its lag of 2 chunks. Without this the
    // queue stays short for good: every later block underruns even once the GPU keeps up again.
    const int32_t repaid = std::min (outputDebt, stagingFill);
    // Limited to the queue's free room. With 1920 frames staged, 1000 owed and enough room, 920
    // zeros are appended and the debt drops to 0.
    const int32_t shortfall = std::min (stagingFill - repaid, stagingCapacity() - fifoFill);
    outputDebt -= repaid;

    for (int k = 0; k < numChannels; ++k)
        std::fill_n (outputFifo[(size_t) k].data() + fifoFill, shortfall, 0.0f);

    fifoFill += shortfall;
    stagingFill = 0;
    underruns.fetch_add (1);
}

bool GpuSession::chunkHasCompleted() noexcept
{
    // The test hook makes a chunk look unfinished until the delay has passed since its submission,
    // whatever the fence says.
    const auto delay = device.testHooks.completionDelayMicroseconds.load();

    if (delay > 0 && Clock::now() - inFlightSince < std::chrono::microseconds (delay))
        return false;

    return device.hasCompleted (fence);
}

void GpuSession::collectCompleted (int numChannels) noexcept
{
    // Runs at most once per call, since the body clears inFlightFence.
    while (completedChunks.load() < submittedChunks.load() && inFlightFence != 0 && chunkHasCompleted())
    {
        const int32_t b = inFlightFrames;

        // Without room the chunk's output is dropped.
        if (fifoFill + b <= stagingCapacity())
        {
            if (const float* results = device.map (buffers[readBack]))
                for (int k = 0; k < numChannels; ++k)
                    std::memcpy (outputFifo[(size_t) k].data() + fifoFill, results + (size_t) k * (size_t) b,
                                 (size_t) b * sizeof (float));

            // Counted even when the map fails, so the output's timing holds although no results
            // were copied.
            fifoFill += b;
        }

        completedFence.store (inFlightFence);
        inFlightFence = 0;
        completedChunks.fetch_add (1);
    }
}
