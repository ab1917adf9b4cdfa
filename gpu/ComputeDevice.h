#pragma once

#include "gpu/VulkanFunctions.h"
#include "platform/HardwareFacts.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// How the compute device is looked for. The plug-in takes these from the environment: VRX_D3D_DEBUG_LAYER
// (any value: the validation layer, when installed), VRX_D3D_REQUIRE_DISPLAY_GPU (any value: only an adapter
// that drives a display) and, for tests only, VRX_TEST_ALLOW_CPU_DEVICE (any value: a CPU-type device such
// as Mesa's lavapipe is accepted like a discrete GPU).
struct ComputeDeviceOptions
{
    std::string loaderName = "libvulkan.so.1";
    bool debugLayer = false;
    bool requireDisplayOutput = false;
    bool allowCpuDevice = false;
    HardwareFacts::Roots roots;

    static ComputeDeviceOptions fromEnvironment();
};

// What the adapter choice knows of one physical device.
struct AdapterFacts
{
    std::string name;
    VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
    std::uint64_t dedicatedBytes = 0;  // the largest device-local memory heap
    bool hasComputeQueue = false;
    bool hasDisplayOutput = false;
};

struct AdapterChoice
{
    int index = -1;  // into the list, -1 for none
    int count = 0;   // adapters enumerated, refused ones included
};

// A discrete GPU with the most dedicated memory (ties keep the earlier one). CPU-type devices are refused
// like software adapters unless allowed, integrated ones like unified-memory adapters; a device of another
// or virtual type counts only with at least 1 GiB of device-local memory. Without a compute queue, or
// without a display when one is required, a device is skipped.
AdapterChoice chooseAdapter (const std::vector<AdapterFacts>& adapters, bool allowCpuDevice, bool requireDisplayOutput);

// How long a session waits for its submitted work before it calls the device hung. A GPU computes a block
// in milliseconds, so 5 s means it hangs. A CPU-type device computes on the cores every other process shares,
// and compiles each shader on its first dispatch: there one large block takes seconds, and several times as
// long on a loaded machine, so a wall-clock limit would call load a hang; its limit only ends a real hang.
constexpr int gpuFenceLimitMs = 5000;
constexpr int cpuDeviceFenceLimitMs = 120000;
int fenceLimitFor (VkPhysicalDeviceType type) noexcept;

// A Vulkan result as eight upper-case hexadecimal digits.
std::string formatResult (VkResult result);

enum class GpuBufferKind
{
    device,   // device-local storage, written and read by the shaders and by copies
    upload,   // host-visible, written by the CPU and read by the GPU
    readBack  // host-visible, written by a copy and read by the CPU
};

struct GpuBuffer
{
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize bytes = 0;
    void* mapped = nullptr;  // host-visible buffers stay mapped for their whole life

    bool exists() const noexcept { return buffer != VK_NULL_HANDLE; }
};

// What a session hands back to the device when it lets go of its GPU objects.
struct GpuObjects
{
    std::vector<GpuBuffer> buffers;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    VkCommandPool commandPool = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
};

// The process's one Vulkan compute device: the chosen physical device, its logical device and compute queue,
// the pipeline layout the three FiLMHybrid shaders share (ten storage buffers and one pushed index) and
// their pipelines. It is made once, on first use, and its result (available, or unavailable
// with a reason) holds for the life of the process; it is never destroyed. Every GPU operation of the
// sessions goes through it, which is where the tests inject failures.
class ComputeDevice
{
public:
    static ComputeDevice& getInstance();

    // A device of its own (tests); the process-wide one is getInstance's.
    explicit ComputeDevice (const ComputeDeviceOptions& options);
    ~ComputeDevice();

    bool ok = false;
    std::string adapterName;
    std::atomic<int> fenceLimitMs { gpuFenceLimitMs };  // set for the chosen adapter; a test may set its own
    std::string lastError;
    int adapterCount = 0;

    VulkanFunctions vk;
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    std::uint32_t queueFamily = 0;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    VkPipeline inputPipeline = VK_NULL_HANDLE;
    VkPipeline layerPipeline = VK_NULL_HANDLE;
    VkPipeline headPipeline = VK_NULL_HANDLE;

    // Bindings 0 to 9 of the one descriptor set; a dispatch's 24 constants are read from binding 9 at the
    // index it pushes.
    static constexpr int storageBuffers = 10;
    static constexpr int constantCount = 24;

    // A compute pipeline of the named built-in shader ("csInput", "csLayer", "csHead") with the shared
    // layout, or null for another name or when creation fails.
    VkPipeline createPipeline (const char* shaderName);

    //==============================================================================================
    // Operations of the sessions

    // A buffer of at least 4 bytes, or one that does not exist.
    GpuBuffer createBuffer (std::size_t bytes, GpuBufferKind kind);

    // The buffer's mapped floats, or null when it cannot be mapped.
    float* map (const GpuBuffer& buffer) noexcept;

    // Submits one command buffer that signals the fence. Submissions from every session share the one queue,
    // which Vulkan does not allow to be used by two threads at once: a short lock orders them.
    bool submit (VkCommandBuffer commands, VkFence fence) noexcept;

    // Waits up to timeoutMs for the fence; true when the work has completed.
    bool waitForFence (VkFence fence, int timeoutMs) noexcept;
    bool hasCompleted (VkFence fence) noexcept;

    // Frees the objects at once when no submitted work may still use them, else keeps them until their
    // fence has signalled: memory the GPU may still use is never freed early.
    void release (GpuObjects&& objects, bool workMayBePending);

    // Frees the kept objects whose work has completed; returns how many groups are still kept.
    int collectReleases();

    // Device memory blocks allocated and not yet freed.
    int liveAllocations() const noexcept { return liveMemoryBlocks.load(); }

    //==============================================================================================
    // Test hooks
    struct TestHooks
    {
        std::atomic<int> failBufferCreations { 0 };  // this many of the next buffer creations fail
        std::atomic<bool> failMaps { false };        // every map fails
        std::atomic<int> completionDelayMicroseconds { 0 };  // a pipelined chunk counts as done only this late
    };

    TestHooks testHooks;

    // Until released, submitted work waits on the GPU for a gate the host opens: its fences stay unsignalled.
    // False when the device cannot hold work back (no timeline semaphores).
    bool stallSubmissions();
    void releaseStalledSubmissions();

private:
    bool initialise (const ComputeDeviceOptions& options);
    bool createInstance (const ComputeDeviceOptions& options);
    bool createLogicalDevice();
    bool createPipelines();
    int findMemoryType (std::uint32_t allowedTypes, GpuBufferKind kind) const noexcept;
    void destroyBuffer (GpuBuffer& buffer) noexcept;
    void destroyObjects (GpuObjects& objects) noexcept;

    VkPhysicalDeviceMemoryProperties memoryProperties {};
    std::mutex queueLock;

    VkSemaphore gate = VK_NULL_HANDLE;
    std::uint64_t gateValue = 0;
    bool stalled = false;

    std::mutex releaseLock;
    std::vector<GpuObjects> keptObjects;
    std::atomic<int> liveMemoryBlocks { 0 };
};

// The process-wide device's availability, the reason it is unavailable (empty when available) and the
// chosen adapter's name (empty when unavailable). The first call of any of them makes the device.
bool isGpuAvailable();
std::string getGpuUnavailableReason();
std::string getGpuAdapterName();
