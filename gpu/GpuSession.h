#pragma once

#include "gpu/ComputeDevice.h"
#include "gpu/GpuSessionStats.h"
#include "models/GpuNetDescription.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

// Runs one FiLMHybrid net (one stage's: tube, or the chosen transformer file) on the compute device for
// blocks of up to 2 channels. It uploads the net's flat weight vector once, owns the GPU buffers sized for
// a maximum block and turns a block of scaled input samples and conditioning values into the head outputs
// FiLMHybridNet::processChannel computes. The layers' histories live on the GPU, one ring per layer and
// channel.
//
// Synchronous (chunkFrames 0): each block is uploaded, computed and read back before process returns.
// Pipelined (startPipeline): blocks are gathered into chunks, at most one chunk computes on the GPU, and each
// block is served from an output queue that starts with 2 x chunkFrames zeros, so the output lags the input by
// exactly that many frames. The audio thread never waits for a late chunk longer than its budget; the block
// is then served as zeros and counted as an underrun, and the extra delay is taken back later.
//
// Calling order: uploadWeights, prepareBuffers, startPipeline, then process once per block (audio thread);
// warmUp may run on another thread before the first block, never at the same time as process.
class GpuSession
{
public:
    explicit GpuSession (ComputeDevice& device = ComputeDevice::getInstance());
    ~GpuSession();

    // Checks and copies the description, uploads the weights. False (not ready) on a bad description, an
    // unavailable device or any failure of the upload.
    bool uploadWeights (const GpuNetDescription& description, const std::vector<float>& weights);

    // Sizes the rings and work buffers for blocks of up to maxFrames frames of 2 channels.
    bool prepareBuffers (int maxFrames);

    // Computes one block: in, cond and out hold numFrames floats per channel (slot 1 only for 2 channels).
    // True when out holds the GPU's result. A block the session declines (not ready, failed, outside its
    // sizes) or cannot complete (a map failed, the GPU did not finish in time) leaves out as it was and gives
    // false: the caller computes it elsewhere. The first block after preparation or warm-up is preceded by
    // a priming run that clears the GPU-side histories.
    bool process (const float* const* in, float* const* out, const float* const* cond, int numChannels,
                  int numFrames) noexcept;

    // One execution of the recorded work; priming clears the histories of every channel and sets the ring
    // position back to the start.
    bool processSynchronous (const float* const* in, float* const* out, const float* const* cond, int numChannels,
                             int numFrames, bool priming) noexcept;

    // Runs blocks of zeros for up to 300 ms, or until *stop is set, so the first real block does not pay
    // for the driver's first use; the next block primes again.
    void warmUp (const std::atomic<bool>* stop);

    void addBusyTime (double seconds) noexcept;

    //==============================================================================================
    // Pipelined mode

    // Switches to chunks of chunk frames (synchronous when chunk <= 0; at most maxFrames): waits for the
    // chunk in flight, sizes the staging arrays and the output queue and primes the queue with
    // 2 x chunkFrames zeros. Allocates: never on the audio thread.
    void startPipeline (int chunk);

    // Waits (up to the fence limit) for the chunk in flight and restarts the queues' counters.
    void drain() noexcept;

    // Read on the audio thread between blocks.
    GpuSessionStats getStats() const noexcept;
    int getUnderruns() const noexcept { return underruns.load(); }

    // The processor tells the session before each block how long it may wait for a late chunk.
    void setBlockTiming (bool offline, double seconds) noexcept
    {
        nonRealtime.store (offline);
        blockSeconds.store (seconds);
    }

    // The budget of one block's wait for a late chunk, in whole microseconds.
    std::int64_t waitBudgetMicroseconds() const noexcept;

    // True while work this session submitted may still run on the GPU (its fence has not signalled).
    bool workMayBePending() noexcept;

    bool isReady() const noexcept { return ready; }
    bool hasFailed() const noexcept { return failed; }
    int getFenceTimeouts() const noexcept { return fenceTimeouts.load(); }
    double getBusySeconds() const noexcept { return busySecondsSum.load(); }

    // Fields of the session (the per-layer tables have one entry per layer once weights are uploaded).
    GpuNetDescription description;
    bool ready = false;
    bool failed = false;
    bool primingPending = true;
    int32_t maxFrames = 0;
    int32_t maxChannels = 0;
    std::vector<int32_t> historyLength, historyRingSize, historyRingOffset, historyRingFloats;
    int32_t historyFloats = 0;
    int32_t recordedFrames = -1, recordedChannels = -1;
    std::uint64_t fenceValue = 0;  // submissions so far
    std::atomic<int32_t> fenceTimeouts { 0 };
    std::atomic<double> busySecondsSum { 0.0 }, busySecondsMax { 0.0 };
    std::atomic<int32_t> busyCount { 0 };

    // Pipelined mode (startPipeline). Per channel the staging arrays and the queue hold
    // 4 x chunkFrames + 2 x maxFrames frames.
    int32_t chunkFrames = 0;
    std::array<std::vector<float>, 2> stagingInput, stagingConditioning, outputFifo;
    std::vector<float> primingInput, primingOutput;
    int32_t stagingFill = 0, fifoFill = 0, outputDebt = 0;
    std::uint64_t inFlightFence = 0;  // fence value of the chunk computing on the GPU, 0 for none
    int32_t inFlightFrames = 0;
    std::atomic<int32_t> submittedChunks { 0 }, completedChunks { 0 };
    std::atomic<std::uint64_t> completedFence { 0 };
    std::atomic<int32_t> underruns { 0 };
    std::atomic<bool> nonRealtime { false };
    std::atomic<double> blockSeconds { 0.0 };
    std::atomic<double> longestWaitSeconds { 0.0 };  // the longest a block waited for a late chunk

private:
    enum Buffer
    {
        inputUpload,
        conditioningUpload,
        hiddenA,
        hiddenB,
        history,
        head,
        skip,
        output,
        readBack,
        constants,
        bufferCount
    };

    static bool isUsable (const GpuNetDescription& description) noexcept;
    bool createCommandObjects();
    bool createWorkBuffers();
    void releaseWorkBuffers();
    void writeDescriptorSets();
    bool runOneOff (bool (GpuSession::*record) ()) noexcept;
    bool recordWeightCopy();
    bool recordClear();
    bool recordCommands (int numFrames, int numChannels, bool priming) noexcept;
    void setConstants (std::uint32_t* blocks, std::uint32_t dispatch, int numFrames, int numChannels, bool priming,
                       int inChannels, int dilation, int layerHistory, int convWeights, int convBias, int filmLayerBase,
                       int ringSize, bool layer0, int ringOffset) noexcept;
    void barrier (VkPipelineStageFlags from, VkAccessFlags written, VkPipelineStageFlags to, VkAccessFlags read) noexcept;
    bool waitForWork() noexcept;

    bool processPipelined (const float* const* in, float* const* out, const float* const* cond, int numChannels,
                           int numFrames) noexcept;
    void submitChunk (int numChannels) noexcept;
    void collectCompleted (int numChannels) noexcept;
    void dropStagedFrames (int numChannels) noexcept;
    bool chunkHasCompleted() noexcept;
    int32_t stagingCapacity() const noexcept { return 4 * chunkFrames + 2 * maxFrames; }

    ComputeDevice& device;
    const VulkanFunctions& vk;
    VkCommandPool commandPool = VK_NULL_HANDLE;
    VkCommandBuffer commands = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    // Set 0 reads hidden A and writes hidden B; set 1 the other way round.
    std::array<VkDescriptorSet, 2> descriptorSets {};
    GpuBuffer weightsBuffer, weightsUpload;
    std::array<GpuBuffer, bufferCount> buffers {};
    bool submitted = false;  // the fence belongs to work that was submitted
    std::chrono::steady_clock::time_point inFlightSince;

    JUCE_DECLARE_NON_COPYABLE (GpuSession)
};
