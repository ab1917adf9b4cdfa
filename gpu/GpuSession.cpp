/*
 * Evaluates a network of dilated convolution layers on the Vulkan compute device, one block of
 * frames at a time. Weights must be uploaded first, then work buffers prepared for a largest block
 * size; only then can blocks run, and a warm-up may go before them. Each synchronous block goes
 * through mapped upload buffers, one command buffer (an input pass, the layers, a head pass, a
 * copy) and a fence wait to the read-back buffer. Layer histories stay on the GPU between blocks,
 * and a priming run resets them. A wait that does not complete marks the session failed, and its
 * GPU objects are then left alone until destruction.
 */
#include "gpu/GpuSession.h"

#include "diagnostics/DiagnosticsLogger.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace
{
using Clock = std::chrono::steady_clock;

// Compared only between warm-up blocks, so a block already running can carry the warm-up past this
// limit.
constexpr auto warmUpLimit = std::chrono::nanoseconds (299999999);

// Rounds up so that a partly filled last group is still dispatched: 65 frames in groups of 64 give
// (65 + 63) / 64 = 2 groups, and 64 frames give 1.
std::uint32_t groupsFor (std::int64_t count, int groupSize) noexcept
{
    return (std::uint32_t) ((count + groupSize - 1) / groupSize);
}

// The constant blocks are arrays of 32-bit words, so a float travels as its bit pattern. Copying
// the bytes avoids the undefined behaviour of reading a float through an integer pointer.
std::uint32_t floatBits (float value) noexcept
{
    std::uint32_t bits = 0;
    std::memcpy (&bits, &value, sizeof (bits));
    return bits;
}

// Adds without a lock. When another thread changes the value first, the failed exchange reloads
// current, and the sum is formed again from the fresh value.
void addTo (std::atomic<double>& target, double delta) noexcept
{
    auto current = target.load();

    while (! target.compare_exchange_weak (current, current + delta))
    {
    }
}

// Stops as soon as the stored value is at least the candidate, whether it was so from the start or
// another thread raised it in the meantime, so the maximum never goes down here.
void raiseTo (std::atomic<double>& target, double candidate) noexcept
{
    auto current = target.load();

    while (candidate > current && ! target.compare_exchange_weak (current, candidate))
    {
    }
}

double millisecondsSince (Clock::time_point start) noexcept
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}
} // namespace

// The device holds mutexes and atomics and cannot be copied, so the session refers to it. It must
// outlive the session, whose destructor still hands objects back to it.
GpuSession::GpuSession (ComputeDevice& computeDevice)
    : device (computeDevice), vk (computeDevice.vk)
{
}

// Gives every GPU object to the device instead of destroying it here. After a time-out the GPU may
// still be using them, and the device then keeps the whole group until the fence, which travels
// with it, has signalled.
GpuSession::~GpuSession()
{
    GpuObjects objects;
    objects.buffers.assign (buffers.begin(), buffers.end());
    objects.buffers.push_back (weightsBuffer);
    objects.buffers.push_back (weightsUpload);
    objects.descriptorPool = descriptorPool;
    objects.commandPool = commandPool;
    objects.fence = fence;
    device.release (std::move (objects), workMayBePending());
}

// Checks the shape of the description before anything indexes its per-layer tables. A dilation of
// 0 is accepted and gives a layer without history; the kernel must be 3, which the weight count in
// blocksFit also assumes.
bool GpuSession::isUsable (const GpuNetDescription& d) noexcept
{
    // A negative layer count becomes 0 before the cast, since it would otherwise turn into a huge
    // unsigned size.
    const auto layers = (size_t) std::max (d.layers, 0);

    if (d.layers <= 0 || d.channels <= 0 || d.inputs <= 0 || d.kernel != 3 || d.dilations.size() != layers
        || d.inChannels.size() != layers || d.convWeightOffsets.size() != layers || d.convBiasOffsets.size() != layers)
        return false;

    for (size_t l = 0; l < layers; ++l)
        if (d.dilations[l] < 0 || d.inChannels[l] <= 0)
            return false;

    return true;
}

// The shaders read the weights without bounds: every block the description names must lie in the vector.
static bool blocksFit (const GpuNetDescription& d, size_t size) noexcept
{
    // Offsets and counts are 64-bit here, so that products of large layer and channel counts do
    // not overflow an int before they are compared with the vector's size.
    const auto fits = [size] (std::int64_t offset, std::int64_t count)
    {
        return offset >= 0 && count >= 0 && offset + count <= (std::int64_t) size;
    };

    const std::int64_t c = d.channels;
    // Each layer takes two runs of c values from both FiLM blocks. With 4 layers and 8 channels
    // that is 64 values: layer 3 starts at 2 * 8 * 3 = 48, and its second run covers 56 to 63.
    const std::int64_t film = 2 * (std::int64_t) d.layers * c;
    bool ok = fits (d.filmWeightOffset, film) && fits (d.filmBiasOffset, film) && fits (d.resProjWeightOffset, 2 * c)
           && fits (d.resProjBiasOffset, c) && fits (d.headWeightOffset, c) && fits (d.headBiasOffset, 1);

    for (size_t l = 0; ok && l < (size_t) d.layers; ++l)
        ok = fits (d.convWeightOffsets[l], 3 * (std::int64_t) d.inChannels[l] * c) && fits (d.convBiasOffsets[l], c);

    return ok;
}

//==================================================================================================
bool GpuSession::uploadWeights (const GpuNetDescription& desc, const std::vector<float>& weights)
{
    // Cleared first, so that an early return leaves a session that process refuses.
    ready = false;

    // A failed session may still have work on the GPU: none of its objects may be touched again.
    if (! isUsable (desc) || weights.empty() || ! blocksFit (desc, weights.size()) || ! device.ok || failed)
        return false;

    description = desc;

    // The false tells the device that no submitted work uses the old weights any more, which lets
    // it free them at once.
    GpuObjects previous;
    previous.buffers.push_back (weightsBuffer);
    device.release (std::move (previous), false);

    weightsBuffer = device.createBuffer (weights.size() * sizeof (float), GpuBufferKind::device);
    weightsUpload = device.createBuffer (weights.size() * sizeof (float), GpuBufferKind::upload);

    // Without a complete upload there are no weights to prepare buffers for. A copy that timed out may still
    // be using both buffers: they stay with the failed session and are freed with it, once the GPU is done.
    const auto releaseBuffers = [this] (bool keepWeights)
    {
        GpuObjects released;
        released.buffers.push_back (weightsUpload);

        if (! keepWeights)
            released.buffers.push_back (weightsBuffer);

        device.release (std::move (released), false);
        weightsUpload = {};

        if (! keepWeights)
            weightsBuffer = {};
    };

    // Mapping is tried only when both buffers exist; a missing buffer and a failed map then share
    // one way out.
    float* mapped = weightsBuffer.exists() && weightsUpload.exists() ? device.map (weightsUpload) : nullptr;

    if (mapped == nullptr)
    {
        releaseBuffers (false);
        return false;
    }

    std::memcpy (mapped, weights.data(), weights.size() * sizeof (float));

    // The command objects must exist before the copy can be recorded. runOneOff waits for the
    // copy, so on success the upload buffer is no longer in use and can be released below.
    if (! createCommandObjects() || ! runOneOff (&GpuSession::recordWeightCopy))
    {
        // Without the failed flag the error came before any copy was running on the GPU, so both
        // buffers can go at once.
        if (! failed)
            releaseBuffers (false);

        return false;
    }

    releaseBuffers (true);

    // Gives the history tables one entry per layer; prepareBuffers writes them by index and does
    // not resize them.
    const auto layers = (size_t) description.layers;

    for (auto* table : { &historyLength, &historyRingSize, &historyRingOffset, &historyRingFloats })
        table->assign (layers, 0);

    ready = true;
    return true;
}

// Lays out the histories for blocks of up to the given number of frames and rebuilds the work
// buffers. It needs a successful uploadWeights before it, which supplies the description, the
// weights buffer, the table sizes and the command objects. It may be called again for another
// block size, and the histories then start afresh.
bool GpuSession::prepareBuffers (int frames)
{
    ready = false;

    if (! isUsable (description) || frames <= 0 || ! device.ok || failed || ! weightsBuffer.exists())
        return false;

    maxFrames = frames;
    // Room for two channels is reserved even when only mono blocks follow, so a change to stereo
    // needs no new buffers.
    maxChannels = 2;
    std::int64_t offset = 0;

    for (size_t l = 0; l < (size_t) description.layers; ++l)
    {
        // The ring must hold the frames the kernel looks back on plus a whole block. With kernel
        // 3, dilation 8 and 512 frames the length is 2 * 8 = 16, and doubling from 1 stops at
        // 1024, the first power of two that reaches 528.
        const auto length = (std::int64_t) (description.kernel - 1) * description.dilations[l];
        std::int64_t ring = 1;

        while (ring < length + maxFrames)
            ring *= 2;

        historyLength[l] = (int32_t) length;
        historyRingSize[l] = (int32_t) ring;
        // Rings lie one after another in a single buffer. If layer 0 has a ring of 1024 and 16
        // input channels, it takes 16384 floats, and layer 1 starts at offset 16384.
        historyRingOffset[l] = (int32_t) offset;
        historyRingFloats[l] = (int32_t) (ring * description.inChannels[l]);
        offset += historyRingFloats[l];
    }

    // The floats of all rings for one channel; createWorkBuffers multiplies them by maxChannels.
    historyFloats = (int32_t) offset;

    if (! createWorkBuffers())
        return false;

    // New buffers need a priming run, and the old recording refers to descriptor sets that are
    // gone. The value -1 matches no valid block, so the next one is recorded anew.
    primingPending = true;
    recordedFrames = recordedChannels = -1;
    ready = true;
    return true;
}

// Creates only what does not exist yet, so a later upload reuses the pool, the command buffer and
// the fence, and a call after a partial failure goes on where the last one stopped.
bool GpuSession::createCommandObjects()
{
    if (commandPool == VK_NULL_HANDLE)
    {
        VkCommandPoolCreateInfo poolInfo {};
        poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        poolInfo.queueFamilyIndex = device.queueFamily;

        if (vk.vkCreateCommandPool (device.device, &poolInfo, nullptr, &commandPool) != VK_SUCCESS)
        {
            commandPool = VK_NULL_HANDLE;
            return false;
        }

        VkCommandBufferAllocateInfo bufferInfo {};
        bufferInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        bufferInfo.commandPool = commandPool;
        bufferInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        bufferInfo.commandBufferCount = 1;

        if (vk.vkAllocateCommandBuffers (device.device, &bufferInfo, &commands) != VK_SUCCESS)
        {
            // The pool goes with the failed allocation, so that an existing pool always means an
            // existing command buffer.
            vk.vkDestroyCommandPool (device.device, commandPool, nullptr);
            commandPool = VK_NULL_HANDLE;
            commands = VK_NULL_HANDLE;
            return false;
        }
    }

    if (fence == VK_NULL_HANDLE)
    {
        VkFenceCreateInfo fenceInfo {};
        fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;

        if (vk.vkCreateFence (device.device, &fenceInfo, nullptr, &fence) != VK_SUCCESS)
        {
            fence = VK_NULL_HANDLE;
            return false;
        }
    }

    return true;
}

// Replaces all buffers whose size depends on the block or the network, then the descriptor sets
// that name them, and clears the contents last. On failure the buffers already made stay in the
// members, where the next call or the destructor releases them.
bool GpuSession::createWorkBuffers()
{
    releaseWorkBuffers();

    const auto frames = (size_t) maxFrames * (size_t) maxChannels;
    const auto hidden = frames * (size_t) description.channels;
    // One size per buffer index, in the order of the indices, so a new index needs its size at the
    // same position. The constants need a block for the input pass, one per layer and one for the
    // head: 10 layers give 12 blocks of 24 words.
    const size_t floats[bufferCount] { frames, frames, hidden, hidden, (size_t) historyFloats * (size_t) maxChannels,
                                       1, hidden, frames, frames,
                                       (size_t) (description.layers + 2) * ComputeDevice::constantCount };

    for (int i = 0; i < bufferCount; ++i)
    {
        const auto kind = i == inputUpload || i == conditioningUpload || i == constants ? GpuBufferKind::upload
                        : i == readBack                              ? GpuBufferKind::readBack
                                                                     : GpuBufferKind::device;
        buffers[(size_t) i] = device.createBuffer (floats[i] * sizeof (float), kind);

        if (! buffers[(size_t) i].exists())
            return false;
    }

    // Nothing the GPU reads may start out as whatever the memory held before.
    for (auto index : { inputUpload, conditioningUpload, constants })
        std::memset (buffers[(size_t) index].mapped, 0, (size_t) buffers[(size_t) index].bytes);

    VkDescriptorPoolSize size {};
    size.type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    // The pool's count covers both sets together: two sets of ten storage buffers need 20
    // descriptors.
    size.descriptorCount = 2 * ComputeDevice::storageBuffers;
    VkDescriptorPoolCreateInfo poolInfo {};
    poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    poolInfo.maxSets = 2;
    poolInfo.poolSizeCount = 1;
    poolInfo.pPoolSizes = &size;

    if (vk.vkCreateDescriptorPool (device.device, &poolInfo, nullptr, &descriptorPool) != VK_SUCCESS)
    {
        descriptorPool = VK_NULL_HANDLE;
        return false;
    }

    const VkDescriptorSetLayout layouts[2] { device.setLayout, device.setLayout };
    VkDescriptorSetAllocateInfo setInfo {};
    setInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    setInfo.descriptorPool = descriptorPool;
    setInfo.descriptorSetCount = 2;
    setInfo.pSetLayouts = layouts;

    if (vk.vkAllocateDescriptorSets (device.device, &setInfo, descriptorSets.data()) != VK_SUCCESS)
        return false;

    writeDescriptorSets();
    return runOneOff (&GpuSession::recordClear);
}

// Must run only when no submitted work uses the buffers, because false lets the device free them
// at once. Clearing the members keeps the destructor from handing over the same handles again; the
// descriptor sets go with their pool.
void GpuSession::releaseWorkBuffers()
{
    GpuObjects objects;
    objects.buffers.assign (buffers.begin(), buffers.end());
    objects.descriptorPool = descriptorPool;
    device.release (std::move (objects), false);
    buffers = {};
    descriptorPool = VK_NULL_HANDLE;
    descriptorSets = {};
}

// Makes two sets that differ only in the hidden buffers, which swap roles. Set 0 reads hiddenA and
// writes hiddenB, set 1 does the reverse, so layer 1 reads what layer 0 wrote without a copy.
void GpuSession::writeDescriptorSets()
{
    // Bindings: 0 weights, 1 input, 2 conditioning, 3 hidden written, 4 head, 5 skip, 6 output, 7 hidden read,
    // 8 history, 9 the dispatches' constant blocks.
    for (size_t set = 0; set < 2; ++set)
    {
        const VkBuffer bound[ComputeDevice::storageBuffers] {
            weightsBuffer.buffer, buffers[inputUpload].buffer, buffers[conditioningUpload].buffer,
            buffers[set == 0 ? hiddenB : hiddenA].buffer, buffers[head].buffer, buffers[skip].buffer,
            buffers[output].buffer, buffers[set == 0 ? hiddenA : hiddenB].buffer, buffers[history].buffer,
            buffers[constants].buffer
        };

        VkDescriptorBufferInfo infos[ComputeDevice::storageBuffers] {};
        VkWriteDescriptorSet writes[ComputeDevice::storageBuffers] {};

        for (std::uint32_t i = 0; i < (std::uint32_t) ComputeDevice::storageBuffers; ++i)
        {
            infos[i].buffer = bound[i];
            infos[i].range = VK_WHOLE_SIZE;
            writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
            writes[i].dstSet = descriptorSets[set];
            writes[i].dstBinding = i;
            writes[i].descriptorCount = 1;
            writes[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
            writes[i].pBufferInfo = &infos[i];
        }

        vk.vkUpdateDescriptorSets (device.device, ComputeDevice::storageBuffers, writes, 0, nullptr);
    }
}

//==================================================================================================
bool GpuSession::runOneOff (bool (GpuSession::*record) ()) noexcept
{
    // The one-off commands are recorded into the same command buffer that process reuses, so its
    // recording is lost and must be forgotten.
    recordedFrames = recordedChannels = -1;
    vk.vkResetCommandPool (device.device, commandPool, 0);

    VkCommandBufferBeginInfo begin {};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;

    // The order matters: the fence is reset only after recording has succeeded, and right before
    // the submission that will signal it. An error in any step ends the chain before submitted is
    // set.
    if (vk.vkBeginCommandBuffer (commands, &begin) != VK_SUCCESS || ! (this->*record)()
        || vk.vkEndCommandBuffer (commands) != VK_SUCCESS || vk.vkResetFences (device.device, 1, &fence) != VK_SUCCESS
        || ! device.submit (commands, fence))
        return false;

    submitted = true;
    ++fenceValue;
    return waitForWork();
}

// Copies the whole upload buffer. The barrier makes the weights visible to compute shaders in
// later submissions on the queue, which would otherwise have no guarantee of seeing them.
bool GpuSession::recordWeightCopy()
{
    VkBufferCopy region {};
    region.size = weightsUpload.bytes;
    vk.vkCmdCopyBuffer (commands, weightsUpload.buffer, weightsBuffer.buffer, 1, &region);
    barrier (VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
             VK_ACCESS_SHADER_READ_BIT);
    return true;
}

// Zeroes the buffers that createWorkBuffers does not clear from the CPU. The barrier names the
// host as well as the shaders, because readBack is read by the CPU.
bool GpuSession::recordClear()
{
    for (auto index : { hiddenA, hiddenB, history, head, skip, output, readBack })
        vk.vkCmdFillBuffer (commands, buffers[(size_t) index].buffer, 0, VK_WHOLE_SIZE, 0);

    barrier (VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
             VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_HOST_BIT,
             VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_HOST_READ_BIT);
    return true;
}

// Uses the device's limit as it stands at each call. A wait that does not succeed counts as a
// time-out and sets failed, after which no upload, preparation or block is accepted.
bool GpuSession::waitForWork() noexcept
{
    if (device.waitForFence (fence, device.fenceLimitMs.load()))
        return true;

    fenceTimeouts.fetch_add (1);
    failed = true;
    return false;
}

// The fence is created unsignalled, so it alone would make a session that never submitted anything
// look busy; submitted rules that out.
bool GpuSession::workMayBePending() noexcept
{
    return submitted && fence != VK_NULL_HANDLE && ! device.hasCompleted (fence);
}

// A global memory barrier covers all buffers at once, so callers need not track which hidden
// buffer a layer has just written.
void GpuSession::barrier (VkPipelineStageFlags from, VkAccessFlags written, VkPipelineStageFlags to,
                          VkAccessFlags read) noexcept
{
    VkMemoryBarrier memory {};
    memory.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    memory.srcAccessMask = written;
    memory.dstAccessMask = read;
    vk.vkCmdPipelineBarrier (commands, from, to, 0, 1, &memory, 0, nullptr, 0, nullptr);
}

//==================================================================================================
void GpuSession::setConstants (std::uint32_t* blocks, std::uint32_t dispatch, int numFrames, int numChannels,
                               bool priming, int inChannels, int dilation, int layerHistory, int convWeights,
                               int convBias, int filmLayerBase, int ringSize, bool layer0, int ringOffset) noexcept
{
    const auto& d = description;
    const auto u = [] (int value) { return (std::uint32_t) value; };
    // The order is a contract with the shaders, which read these 24 words by position, so a change
    // here needs the same change there. For layer 2 with 8 channels the FiLM base is 32, and the
    // two runs start 32 and 40 values into each FiLM block.
    const std::uint32_t values[ComputeDevice::constantCount] {
        u (d.channels), u (numFrames), u (numChannels), u (inChannels), u (dilation), u (layerHistory),
        u (convWeights), u (convBias),
        u (d.filmWeightOffset + filmLayerBase), u (d.filmBiasOffset + filmLayerBase),
        u (d.filmWeightOffset + filmLayerBase + d.channels), u (d.filmBiasOffset + filmLayerBase + d.channels),
        u (d.resProjWeightOffset), u (d.resProjBiasOffset), u (d.headWeightOffset), u (d.headBiasOffset),
        u (historyFloats), u (ringSize), layer0 ? 1u : 0u, priming ? 1u : 0u,
        floatBits (d.normFactor), floatBits (d.normFactorInv), floatBits (d.outputGain), u (ringOffset)
    };

    // Each dispatch has its own block and pushes only its index. The blocks are read when the work
    // runs, so a shared one would leave every dispatch with the values written last.
    std::memcpy (blocks + dispatch * ComputeDevice::constantCount, values, sizeof (values));
    vk.vkCmdPushConstants (commands, device.pipelineLayout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof (dispatch), &dispatch);
}

// Records a whole block for one frame count, channel count and priming state, and fills the
// constant blocks that go with it. Both stay valid until the next recording, which lets
// processSynchronous submit the same commands repeatedly.
bool GpuSession::recordCommands (int numFrames, int numChannels, bool priming) noexcept
{
    // The constant blocks are read when the work runs; nothing of this session is running now.
    auto* blocks = reinterpret_cast<std::uint32_t*> (device.map (buffers[constants]));

    if (blocks == nullptr)
        return false;

    const auto& d = description;
    const int C = d.channels;
    const auto compute = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
    const auto shaderAccess = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;

    vk.vkResetCommandPool (device.device, commandPool, 0);
    // The one-time flag stays unset here, unlike in runOneOff, because this recording may be
    // submitted many times.
    VkCommandBufferBeginInfo begin {};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    vk.vkBeginCommandBuffer (commands, &begin);

    const auto bindSet = [&] (size_t set)
    {
        vk.vkCmdBindDescriptorSets (commands, VK_PIPELINE_BIND_POINT_COMPUTE, device.pipelineLayout, 0, 1,
                                    &descriptorSets[set], 0, nullptr);
    };

    // The previous execution's results (histories, ring position) are this one's inputs.
    barrier (VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_MEMORY_WRITE_BIT, compute, shaderAccess);

    vk.vkCmdBindPipeline (commands, VK_PIPELINE_BIND_POINT_COMPUTE, device.inputPipeline);
    bindSet (0);
    setConstants (blocks, 0, numFrames, numChannels, priming, d.inChannels[0], 0, 0, 0, 0, 0, 1, false, 0);
    // Groups of 64 frames along x and one per channel along y: 480 stereo frames give 8 by 2
    // groups.
    vk.vkCmdDispatch (commands, groupsFor (numFrames, 64), (std::uint32_t) numChannels, 1);
    barrier (compute, VK_ACCESS_SHADER_WRITE_BIT, compute, shaderAccess);

    vk.vkCmdBindPipeline (commands, VK_PIPELINE_BIND_POINT_COMPUTE, device.layerPipeline);

    for (size_t l = 0; l < (size_t) d.layers; ++l)
    {
        // Alternates the sets so that each layer after the first reads the hidden buffer its
        // predecessor wrote.
        bindSet (l % 2);
        setConstants (blocks, (std::uint32_t) l + 1, numFrames, numChannels, priming, d.inChannels[l], d.dilations[l],
                      historyLength[l], d.convWeightOffsets[l], d.convBiasOffsets[l], 2 * C * (int) l,
                      historyRingSize[l], l == 0, historyRingOffset[l]);
        // Priming has to reach every row of the ring, which can be longer than the block. With 480
        // frames and a ring of 1024 it dispatches 256 groups of 4 rows, while a normal run
        // dispatches 120.
        const auto rows = priming ? std::max (numFrames, historyRingSize[l]) : numFrames;
        vk.vkCmdDispatch (commands, groupsFor (C, 16), groupsFor (rows, 4), (std::uint32_t) numChannels);
        // Without this barrier the next layer could start before this one's writes are finished
        // and visible.
        barrier (compute, VK_ACCESS_SHADER_WRITE_BIT, compute, shaderAccess);
    }

    // The last layer's set stays bound. The head, skip and output buffers are the same in both
    // sets, so these bindings do not depend on whether the layer count is odd or even.
    vk.vkCmdBindPipeline (commands, VK_PIPELINE_BIND_POINT_COMPUTE, device.headPipeline);
    setConstants (blocks, (std::uint32_t) d.layers + 1, numFrames, numChannels, priming, C, 0, 0, 0, 0, 0, 1, false, 0);
    vk.vkCmdDispatch (commands, groupsFor (numFrames, 64), (std::uint32_t) numChannels, 1);
    barrier (compute, VK_ACCESS_SHADER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT);

    VkBufferCopy region {};
    // Channels are packed numFrames apart, not maxFrames, so the copy covers just the floats of
    // this block.
    region.size = (VkDeviceSize) numFrames * (VkDeviceSize) numChannels * sizeof (float);
    vk.vkCmdCopyBuffer (commands, buffers[output].buffer, buffers[readBack].buffer, 1, &region);
    // The fence tells the CPU that the copy has finished; this barrier is what makes the copied
    // data visible to its reads.
    barrier (VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_HOST_BIT,
             VK_ACCESS_HOST_READ_BIT);

    return vk.vkEndCommandBuffer (commands) == VK_SUCCESS;
}

//==================================================================================================
bool GpuSession::process (const float* const* in, float* const* out, const float* const* cond, int numChannels,
                          int numFrames) noexcept
{
    // The work buffers are sized for maxFrames and maxChannels, so a larger block is refused
    // before it can write past them.
    if (! ready || failed || numFrames <= 0 || numFrames > maxFrames || numChannels < 1 || numChannels > maxChannels
        || in == nullptr || out == nullptr || cond == nullptr)
        return false;

    if (chunkFrames > 0)
        return processPipelined (in, out, cond, numChannels, numFrames);

    auto& logger = DiagnosticsLogger::getInstance();
    const auto start = Clock::now();
    // A pending priming makes the block run twice: once to reset the histories, then once for the
    // real result, which replaces what the first run wrote to out. The input is read again for the
    // second run, so in and out must not share memory.
    const bool priming = primingPending;
    primingPending = false;

    bool done = ! priming || processSynchronous (in, out, cond, numChannels, numFrames, true);

    // A priming run that did not complete has not cleared the histories: the next block primes again.
    if (! done)
        primingPending = true;

    done = done && processSynchronous (in, out, cond, numChannels, numFrames, false);

    // Covers both runs of a primed block, and failed blocks count too.
    const auto elapsed = millisecondsSince (start);
    addBusyTime (elapsed / 1000.0);

    if (logger.enabled.load())
        logger.record (DiagRecordKind::gpuWait, (float) elapsed, (float) numFrames);

    return done;
}

// Uploads one block, submits it and waits for the result, so no work of this session is left
// running when it returns true. It checks failed and ready itself because warmUp calls it
// directly. On false, out has not been written by this run.
bool GpuSession::processSynchronous (const float* const* in, float* const* out, const float* const* cond,
                                     int numChannels, int numFrames, bool priming) noexcept
{
    // After a time-out the GPU may still run the recorded work: it is neither recorded nor submitted again.
    if (failed || ! ready)
        return false;

    auto& logger = DiagnosticsLogger::getInstance();
    const bool logging = logger.enabled.load();
    const auto start = Clock::now();

    // Without the block's input the GPU would compute from stale data: such a block is not run.
    float* input = device.map (buffers[inputUpload]);
    float* conditioning = device.map (buffers[conditioningUpload]);

    if (input == nullptr || conditioning == nullptr)
        return false;

    const auto frameBytes = (size_t) numFrames * sizeof (float);

    // Packs the channels numFrames apart, the same spacing the results are read back with.
    for (int k = 0; k < numChannels; ++k)
    {
        std::memcpy (input + (size_t) k * (size_t) numFrames, in[k], frameBytes);
        std::memcpy (conditioning + (size_t) k * (size_t) numFrames, cond[k], frameBytes);
    }

    // Priming clears the histories of every channel the session holds, so a later stereo block never starts
    // from a ring a mono priming left alone.
    const int dispatchChannels = priming ? maxChannels : numChannels;

    // Blocks of the same shape reuse the recording and its constants: a second mono block of 480
    // frames is only submitted, while a stereo one is recorded anew. Priming is always recorded,
    // since its dispatch sizes and constants differ.
    if (priming || numFrames != recordedFrames || dispatchChannels != recordedChannels)
    {
        // Forgotten before recording starts, so a recording that breaks off halfway is never taken
        // for a usable one.
        recordedFrames = recordedChannels = -1;

        if (! recordCommands (numFrames, dispatchChannels, priming))
            return false;

        // A priming recording is not remembered, or the next normal block of the same shape would
        // prime again.
        if (! priming)
        {
            recordedFrames = numFrames;
            recordedChannels = dispatchChannels;
        }
    }

    // A fence may be reset only when no submitted work uses it; this holds because each earlier
    // synchronous run was waited for.
    if (vk.vkResetFences (device.device, 1, &fence) != VK_SUCCESS || ! device.submit (commands, fence))
        return false;

    submitted = true;
    ++fenceValue;

    if (logging)
        logger.record (DiagRecordKind::gpuEncode, (float) millisecondsSince (start), (float) numFrames);

    const auto waitStart = Clock::now();

    if (! waitForWork())
        return false;

    if (logging)
        logger.record (DiagRecordKind::gpuWait, (float) millisecondsSince (waitStart), (float) numFrames);

    const float* results = device.map (buffers[readBack]);

    if (results == nullptr)
        return false;

    for (int k = 0; k < numChannels; ++k)
        std::memcpy (out[k], results + (size_t) k * (size_t) numFrames, frameBytes);

    return true;
}

// Runs silent mono blocks of the largest size until the limit passes, stop is set or the session
// fails. It goes straight to processSynchronous, so these blocks do not enter the busy-time
// figures.
void GpuSession::warmUp (const std::atomic<bool>* stop)
{
    if (! ready || failed || maxFrames <= 0)
        return;

    std::vector<float> zeros ((size_t) maxFrames, 0.0f), results (2 * (size_t) maxFrames, 0.0f);
    const float* in[2] { zeros.data(), zeros.data() };
    float* out[2] { results.data(), results.data() + maxFrames };
    const auto start = Clock::now();

    while ((stop == nullptr || ! stop->load()) && ! failed)
    {
        if (Clock::now() - start > warmUpLimit)
            break;

        // The result is ignored on purpose of the loop's own checks: an error that does not set
        // failed, such as a failed map, is simply tried again until the limit.
        processSynchronous (in, out, in, 1, maxFrames, false);
    }

    // The silent blocks have moved the histories on, so the first real block must prime again and
    // record its own commands.
    primingPending = true;
    recordedFrames = recordedChannels = -1;
}

// Updates three separate atomics, so a reader on another thread may see a new sum with the old
// count.
void GpuSession::addBusyTime (double seconds) noexcept
{
    addTo (busySecondsSum, seconds);
    raiseTo (busySecondsMax, seconds);
    busyCount.fetch_add (1);
}
