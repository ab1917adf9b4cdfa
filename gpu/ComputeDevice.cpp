/*
 * Opens Vulkan, picks one adapter and builds the single compute queue and the three pipelines that
 * GPU work runs on, then hands out buffers and submits command buffers. Set-up runs strictly in
 * the order loader, instance, adapter, logical device, pipelines; the first failing step stops it
 * and leaves its reason in lastError. Objects the GPU may still be using are parked with their
 * fence and destroyed by a later sweep. Two mutexes split the shared state: one guards the queue
 * and the stall gate, the other the parked objects.
 */
#include "gpu/ComputeDevice.h"

#include "gpu/ShaderCode.h"
#include "platform/VulkanLoader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// One GiB. It applies only to adapters that report neither discrete, integrated nor CPU, such as
// virtual GPUs.
constexpr std::uint64_t minimumUnknownTypeMemory = 1073741824;
constexpr const char* validationLayer = "VK_LAYER_KHRONOS_validation";

// Only the variable's presence counts: one set to 0 or to nothing still switches its option on.
bool environmentHas (const char* name)
{
    return std::getenv (name) != nullptr;
}

// Asks for the count, then for the entries. If the list grows in between, Vulkan answers
// VK_INCOMPLETE, which is not VK_SUCCESS, so the layer counts as not installed.
bool layerIsInstalled (const VulkanFunctions& vk, const char* name)
{
    std::uint32_t count = 0;

    if (vk.vkEnumerateInstanceLayerProperties (&count, nullptr) != VK_SUCCESS)
        return false;

    std::vector<VkLayerProperties> layers (count);

    if (vk.vkEnumerateInstanceLayerProperties (&count, layers.data()) != VK_SUCCESS)
        return false;

    // The second call rewrites count with the number of entries it filled, which may be below the
    // vector's size; the search stops there.
    return std::any_of (layers.begin(), layers.begin() + count,
                        [name] (const VkLayerProperties& layer) { return std::strcmp (layer.layerName, name) == 0; });
}

bool deviceHasExtension (const VulkanFunctions& vk, VkPhysicalDevice physical, const char* name)
{
    std::uint32_t count = 0;

    if (vk.vkEnumerateDeviceExtensionProperties (physical, nullptr, &count, nullptr) != VK_SUCCESS)
        return false;

    std::vector<VkExtensionProperties> extensions (count);

    if (vk.vkEnumerateDeviceExtensionProperties (physical, nullptr, &count, extensions.data()) != VK_SUCCESS)
        return false;

    return std::any_of (extensions.begin(), extensions.begin() + count,
                        [name] (const VkExtensionProperties& e) { return std::strcmp (e.extensionName, name) == 0; });
}

// The index of the first family that can compute, or -1. The adapter check and the final set-up
// both use it, so they agree on the family.
int computeQueueFamily (const VulkanFunctions& vk, VkPhysicalDevice physical)
{
    std::uint32_t count = 0;
    vk.vkGetPhysicalDeviceQueueFamilyProperties (physical, &count, nullptr);
    std::vector<VkQueueFamilyProperties> families (count);
    vk.vkGetPhysicalDeviceQueueFamilyProperties (physical, &count, families.data());

    for (std::uint32_t i = 0; i < count; ++i)
        if ((families[i].queueFlags & VK_QUEUE_COMPUTE_BIT) != 0 && families[i].queueCount > 0)
            return (int) i;

    return -1;
}

// Takes the largest single heap, not the sum: heaps of 8 GiB and 256 MiB give 8 GiB. With no
// device-local heap the result is 0.
std::uint64_t largestDeviceLocalHeap (const VkPhysicalDeviceMemoryProperties& memory)
{
    std::uint64_t largest = 0;

    for (std::uint32_t i = 0; i < memory.memoryHeapCount; ++i)
        if ((memory.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0)
            largest = std::max<std::uint64_t> (largest, memory.memoryHeaps[i].size);

    return largest;
}

// Gives the address in the form 0000:01:00.0 (domain, bus, device, function). An empty string
// means the driver cannot tell, and initialise then treats the adapter as having no display.
juce::String pciAddressOf (const VulkanFunctions& vk, VkPhysicalDevice physical)
{
    if (vk.vkGetPhysicalDeviceProperties2 == nullptr
        || ! deviceHasExtension (vk, physical, VK_EXT_PCI_BUS_INFO_EXTENSION_NAME))
        return {};

    VkPhysicalDevicePCIBusInfoPropertiesEXT bus {};
    bus.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PCI_BUS_INFO_PROPERTIES_EXT;
    VkPhysicalDeviceProperties2 properties {};
    properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
    // The driver fills the bus structure only because it hangs on this chain.
    properties.pNext = &bus;
    vk.vkGetPhysicalDeviceProperties2 (physical, &properties);

    char text[32];
    std::snprintf (text, sizeof (text), "%04x:%02x:%02x.%x", bus.pciDomain, bus.pciBus, bus.pciDevice, bus.pciFunction);
    return text;
}
} // namespace

//==================================================================================================
ComputeDeviceOptions ComputeDeviceOptions::fromEnvironment()
{
    ComputeDeviceOptions options;
    options.debugLayer = environmentHas ("VRX_D3D_DEBUG_LAYER");
    options.requireDisplayOutput = environmentHas ("VRX_D3D_REQUIRE_DISPLAY_GPU");
    options.allowCpuDevice = environmentHas ("VRX_TEST_ALLOW_CPU_DEVICE");
    return options;
}

int fenceLimitFor (VkPhysicalDeviceType type) noexcept
{
    return type == VK_PHYSICAL_DEVICE_TYPE_CPU ? cpuDeviceFenceLimitMs : gpuFenceLimitMs;
}

// Returns the position of the acceptable adapter with the most memory and the number of adapters
// seen. Equal memory keeps the earlier one: with 4, 8 and 8 GiB, all discrete, the choice is index
// 1.
AdapterChoice chooseAdapter (const std::vector<AdapterFacts>& adapters, bool allowCpuDevice, bool requireDisplayOutput)
{
    AdapterChoice choice;

    for (const auto& adapter : adapters)
    {
        // Counted before the filters, so the index matches the caller's list and the count
        // includes rejected adapters.
        const int index = choice.count++;

        if (adapter.type == VK_PHYSICAL_DEVICE_TYPE_CPU && ! allowCpuDevice)
            continue;

        // Integrated GPUs are refused whatever the options say.
        if (! adapter.hasComputeQueue || adapter.type == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU)
            continue;

        const bool knownType = adapter.type == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU || adapter.type == VK_PHYSICAL_DEVICE_TYPE_CPU;

        if (! knownType && adapter.dedicatedBytes < minimumUnknownTypeMemory)
            continue;

        if (requireDisplayOutput && ! adapter.hasDisplayOutput)
            continue;

        if (choice.index >= 0 && adapters[(size_t) choice.index].dedicatedBytes >= adapter.dedicatedBytes)
            continue;

        choice.index = index;
    }

    return choice;
}

// Error codes are negative, so the cast shows their two's complement form: VK_ERROR_DEVICE_LOST,
// which is -4, becomes FFFFFFFC.
std::string formatResult (VkResult result)
{
    char text[16];
    std::snprintf (text, sizeof (text), "%08X", (unsigned int) (std::uint32_t) result);
    return text;
}

//==================================================================================================
ComputeDevice& ComputeDevice::getInstance()
{
    // Made once, never destroyed: sessions of every processor may use it until the process ends.
    static auto* device = new ComputeDevice (ComputeDeviceOptions::fromEnvironment());
    // The first caller pays for the whole set-up. A set-up that failed is not tried again here;
    // later calls get the same object with its error.
    return *device;
}

ComputeDevice::ComputeDevice (const ComputeDeviceOptions& options)
{
    ok = initialise (options);

    if (ok)
        lastError.clear();
}

ComputeDevice::~ComputeDevice()
{
    if (device != VK_NULL_HANDLE)
    {
        // Must precede the idle wait: submissions held at the gate would otherwise keep the queue
        // busy and the wait would not return.
        releaseStalledSubmissions();
        vk.vkDeviceWaitIdle (device);

        // The device is idle now, so the parked objects go without a look at their fences.
        for (auto& kept : keptObjects)
            destroyObjects (kept);

        // A pipeline can be null on its own, since createPipelines keeps the ones that worked when
        // another fails.
        for (auto pipeline : { inputPipeline, layerPipeline, headPipeline })
            if (pipeline != VK_NULL_HANDLE)
                vk.vkDestroyPipeline (device, pipeline, nullptr);

        if (pipelineLayout != VK_NULL_HANDLE)
            vk.vkDestroyPipelineLayout (device, pipelineLayout, nullptr);

        if (setLayout != VK_NULL_HANDLE)
            vk.vkDestroyDescriptorSetLayout (device, setLayout, nullptr);

        if (gate != VK_NULL_HANDLE)
            vk.vkDestroySemaphore (device, gate, nullptr);

        // Vulkan wants children destroyed before their parent: everything made from the device
        // first, then the device, then the instance.
        vk.vkDestroyDevice (device, nullptr);
    }

    if (instance != VK_NULL_HANDLE)
        vk.vkDestroyInstance (instance, nullptr);
}

bool ComputeDevice::initialise (const ComputeDeviceOptions& options)
{
    std::string loaderError;
    vk.vkGetInstanceProcAddr = (PFN_vkGetInstanceProcAddr) VulkanLoader::openInstanceProcAddr (options.loaderName.c_str(),
                                                                                               loaderError);

    if (vk.vkGetInstanceProcAddr == nullptr)
    {
        lastError = loaderError;
        return false;
    }

    if (! createInstance (options))
        return false;

    // The adapter choice.
    std::uint32_t count = 0;
    std::vector<VkPhysicalDevice> physicalDevices;

    if (vk.vkEnumeratePhysicalDevices (instance, &count, nullptr) == VK_SUCCESS)
    {
        physicalDevices.resize (count);

        // Only negative results are errors. VK_INCOMPLETE is positive, so a shortened list is
        // still used, unlike in the layer and extension look-ups.
        if (vk.vkEnumeratePhysicalDevices (instance, &count, physicalDevices.data()) < VK_SUCCESS)
            count = 0;

        // Trims the list to the handles actually written, or to none after an error; the choice
        // below then fails with a count of 0.
        physicalDevices.resize (count);
    }

    std::vector<AdapterFacts> facts;

    for (auto physical : physicalDevices)
    {
        VkPhysicalDeviceProperties properties {};
        vk.vkGetPhysicalDeviceProperties (physical, &properties);
        VkPhysicalDeviceMemoryProperties memory {};
        vk.vkGetPhysicalDeviceMemoryProperties (physical, &memory);

        AdapterFacts adapter;
        adapter.name.assign (properties.deviceName, strnlen (properties.deviceName, 255));
        adapter.type = properties.deviceType;
        adapter.dedicatedBytes = largestDeviceLocalHeap (memory);
        adapter.hasComputeQueue = computeQueueFamily (vk, physical) >= 0;

        // The look-up is made only when the option asks for it; otherwise chooseAdapter does not
        // read the display flag.
        if (options.requireDisplayOutput)
        {
            const auto address = pciAddressOf (vk, physical);
            adapter.hasDisplayOutput = address.isNotEmpty() && HardwareFacts::hasConnectedDisplay (options.roots, address);
        }

        // One entry per physical device with none skipped, so the chosen index is valid in both
        // lists.
        facts.push_back (adapter);
    }

    const auto choice = chooseAdapter (facts, options.allowCpuDevice, options.requireDisplayOutput);
    adapterCount = choice.count;

    if (choice.index < 0)
    {
        adapterName.clear();
        lastError = "no discrete adapter (adapters=" + std::to_string (adapterCount) + ")";
        return false;
    }

    physicalDevice = physicalDevices[(size_t) choice.index];
    adapterName = facts[(size_t) choice.index].name;
    // A CPU device gets its own time limit in place of the GPU one.
    fenceLimitMs.store (fenceLimitFor (facts[(size_t) choice.index].type));
    queueFamily = (std::uint32_t) computeQueueFamily (vk, physicalDevice);
    // Kept for findMemoryType, which reads it at every buffer creation.
    vk.vkGetPhysicalDeviceMemoryProperties (physicalDevice, &memoryProperties);

    return createLogicalDevice() && createPipelines();
}

bool ComputeDevice::createInstance (const ComputeDeviceOptions& options)
{
// Global functions are looked up with a null instance, because no instance exists yet; the rest
// are loaded once it does.
#define AMALGORA_VULKAN_GLOBAL(name) vk.name = (PFN_##name) vk.vkGetInstanceProcAddr (VK_NULL_HANDLE, #name);
    AMALGORA_VULKAN_GLOBAL_FUNCTIONS (AMALGORA_VULKAN_GLOBAL)
#undef AMALGORA_VULKAN_GLOBAL

    // Without an instance (no driver installed, for one) no adapter can be enumerated.
    const auto noAdapters = [this]
    {
        lastError = "no discrete adapter (adapters=0)";
        return false;
    };

    if (vk.vkCreateInstance == nullptr || vk.vkEnumerateInstanceLayerProperties == nullptr)
        return noAdapters();

    // A Vulkan 1.0 loader has no vkEnumerateInstanceVersion, so a missing function means version
    // 1.0.
    std::uint32_t loaderVersion = VK_API_VERSION_1_0;

    if (vk.vkEnumerateInstanceVersion != nullptr)
        vk.vkEnumerateInstanceVersion (&loaderVersion);

    VkApplicationInfo application {};
    application.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    application.pApplicationName = "VRX-707 Amalgora";
    application.pEngineName = "Amalgora";
    // Asks for at most 1.2 and no more than the loader offers: a 1.3 loader gives 1.2, a 1.0
    // loader 1.0. A 1.0 implementation may refuse a higher request.
    application.apiVersion = std::min<std::uint32_t> (loaderVersion, VK_API_VERSION_1_2);

    VkInstanceCreateInfo info {};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &application;

    // Naming a layer that is not installed would make vkCreateInstance fail, so the option is
    // dropped without an error in that case.
    if (options.debugLayer && layerIsInstalled (vk, validationLayer))
    {
        info.enabledLayerCount = 1;
        info.ppEnabledLayerNames = &validationLayer;
        std::fputs ("  [d3d] debug layer 有効\n", stdout);
        std::fflush (stdout);
    }

    if (vk.vkCreateInstance (&info, nullptr, &instance) != VK_SUCCESS || instance == VK_NULL_HANDLE)
    {
        // The handle's value after a failed call is not to be relied on; null keeps the destructor
        // from destroying it.
        instance = VK_NULL_HANDLE;
        return noAdapters();
    }

    // The instance macro loads a pointer and also requires it, while the optional one lets it stay
    // null. A missing required function is reported as if there were no adapter.
    bool complete = true;
#define AMALGORA_VULKAN_OPTIONAL(name) vk.name = (PFN_##name) vk.vkGetInstanceProcAddr (instance, #name);
#define AMALGORA_VULKAN_INSTANCE(name) AMALGORA_VULKAN_OPTIONAL (name) complete = complete && vk.name != nullptr;
    AMALGORA_VULKAN_INSTANCE_FUNCTIONS (AMALGORA_VULKAN_INSTANCE)
    AMALGORA_VULKAN_OPTIONAL_INSTANCE_FUNCTIONS (AMALGORA_VULKAN_OPTIONAL)
#undef AMALGORA_VULKAN_INSTANCE
#undef AMALGORA_VULKAN_OPTIONAL

    return complete ? true : noAdapters();
}

// Creates the device with one queue, loads its functions, fetches the queue and, where possible,
// makes the gate semaphore. Only the gate may fail without stopping the set-up.
bool ComputeDevice::createLogicalDevice()
{
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queueInfo {};
    queueInfo.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queueInfo.queueFamilyIndex = queueFamily;
    queueInfo.queueCount = 1;
    queueInfo.pQueuePriorities = &priority;

    VkDeviceCreateInfo info {};
    info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &queueInfo;

    // Timeline semaphores only serve the test hook that holds work back; a device without them still runs.
    VkPhysicalDeviceProperties properties {};
    vk.vkGetPhysicalDeviceProperties (physicalDevice, &properties);
    VkPhysicalDeviceTimelineSemaphoreFeatures timeline {};
    timeline.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TIMELINE_SEMAPHORE_FEATURES;

    // Timeline semaphores are core from 1.2, so the device's own version is checked as well as the
    // query function, which may be null.
    if (properties.apiVersion >= VK_API_VERSION_1_2 && vk.vkGetPhysicalDeviceFeatures2 != nullptr)
    {
        VkPhysicalDeviceFeatures2 features {};
        features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        features.pNext = &timeline;
        vk.vkGetPhysicalDeviceFeatures2 (physicalDevice, &features);

        // The structure just filled by the query is passed back to switch the feature on. A
        // non-null pNext also serves further down as the sign that the gate may be created.
        if (timeline.timelineSemaphore == VK_TRUE)
            info.pNext = &timeline;
    }

    const auto result = vk.vkCreateDevice (physicalDevice, &info, nullptr, &device);

    if (result != VK_SUCCESS || device == VK_NULL_HANDLE)
    {
        device = VK_NULL_HANDLE;
        lastError = "vkCreateDevice failed result=0x" + formatResult (result) + " on " + adapterName;
        return false;
    }

    bool complete = true;
// Looking functions up on the device gives pointers for this device alone, without the loader's
// dispatch step.
#define AMALGORA_VULKAN_OPTIONAL(name) vk.name = (PFN_##name) vk.vkGetDeviceProcAddr (device, #name);
#define AMALGORA_VULKAN_DEVICE(name) AMALGORA_VULKAN_OPTIONAL (name) complete = complete && vk.name != nullptr;
    AMALGORA_VULKAN_DEVICE_FUNCTIONS (AMALGORA_VULKAN_DEVICE)
    AMALGORA_VULKAN_OPTIONAL_DEVICE_FUNCTIONS (AMALGORA_VULKAN_OPTIONAL)
#undef AMALGORA_VULKAN_DEVICE
#undef AMALGORA_VULKAN_OPTIONAL

    if (! complete)
    {
        lastError = "Vulkan device functions missing on " + adapterName;
        return false;
    }

    vk.vkGetDeviceQueue (device, queueFamily, 0, &queue);

    if (info.pNext != nullptr && vk.vkSignalSemaphore != nullptr)
    {
        VkSemaphoreTypeCreateInfo type {};
        type.sType = VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO;
        // A timeline semaphore holds a counter rather than a flag. It starts at 0 here, because
        // the zeroed structure leaves its initial value at 0.
        type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
        VkSemaphoreCreateInfo semaphoreInfo {};
        semaphoreInfo.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
        semaphoreInfo.pNext = &type;

        if (vk.vkCreateSemaphore (device, &semaphoreInfo, nullptr, &gate) != VK_SUCCESS)
            gate = VK_NULL_HANDLE;
    }

    return true;
}

// Builds one descriptor layout and one pipeline layout that all three pipelines share, so a bound
// descriptor set and constant stay valid when a command buffer switches pipeline. Bindings run
// from 0 to storageBuffers - 1, and the shaders must number their buffers to match.
bool ComputeDevice::createPipelines()
{
    VkDescriptorSetLayoutBinding bindings[storageBuffers] {};

    for (std::uint32_t i = 0; i < (std::uint32_t) storageBuffers; ++i)
    {
        bindings[i].binding = i;
        bindings[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        bindings[i].descriptorCount = 1;
        bindings[i].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    }

    VkDescriptorSetLayoutCreateInfo setInfo {};
    setInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    setInfo.bindingCount = storageBuffers;
    setInfo.pBindings = bindings;
    auto result = vk.vkCreateDescriptorSetLayout (device, &setInfo, nullptr, &setLayout);

    if (result != VK_SUCCESS)
    {
        setLayout = VK_NULL_HANDLE;
        lastError = "CreateDescriptorSetLayout failed result=0x" + formatResult (result);
        return false;
    }

    VkPushConstantRange constants {};
    constants.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    // Room for a single 32-bit constant at offset 0; a shader that needs more also needs this
    // range widened.
    constants.size = sizeof (std::uint32_t);

    VkPipelineLayoutCreateInfo layoutInfo {};
    layoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    layoutInfo.setLayoutCount = 1;
    layoutInfo.pSetLayouts = &setLayout;
    layoutInfo.pushConstantRangeCount = 1;
    layoutInfo.pPushConstantRanges = &constants;
    result = vk.vkCreatePipelineLayout (device, &layoutInfo, nullptr, &pipelineLayout);

    if (result != VK_SUCCESS)
    {
        pipelineLayout = VK_NULL_HANDLE;
        lastError = "CreatePipelineLayout failed result=0x" + formatResult (result);
        return false;
    }

    // All three are tried before the check, so the message can name every one that failed, for
    // example "PSO failed: csLayer csHead".
    inputPipeline = createPipeline ("csInput");
    layerPipeline = createPipeline ("csLayer");
    headPipeline = createPipeline ("csHead");

    if (inputPipeline != VK_NULL_HANDLE && layerPipeline != VK_NULL_HANDLE && headPipeline != VK_NULL_HANDLE)
        return true;

    lastError = "PSO failed:";

    if (inputPipeline == VK_NULL_HANDLE)
        lastError += " csInput";

    if (layerPipeline == VK_NULL_HANDLE)
        lastError += " csLayer";

    if (headPipeline == VK_NULL_HANDLE)
        lastError += " csHead";

    return false;
}

// Null stands for every kind of failure: no code under that name, no device or layout, or a
// refusal by the driver.
VkPipeline ComputeDevice::createPipeline (const char* shaderName)
{
    const auto code = findShaderCode (shaderName);

    if (code.words == nullptr || device == VK_NULL_HANDLE || pipelineLayout == VK_NULL_HANDLE)
        return VK_NULL_HANDLE;

    VkShaderModuleCreateInfo moduleInfo {};
    moduleInfo.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    moduleInfo.codeSize = code.bytes;
    moduleInfo.pCode = code.words;
    VkShaderModule module = VK_NULL_HANDLE;

    if (vk.vkCreateShaderModule (device, &moduleInfo, nullptr, &module) != VK_SUCCESS)
        return VK_NULL_HANDLE;

    VkComputePipelineCreateInfo info {};
    info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    info.stage.module = module;
    // The entry point is main in each module; shaderName only selects the code.
    info.stage.pName = "main";
    info.layout = pipelineLayout;

    VkPipeline pipeline = VK_NULL_HANDLE;

    if (vk.vkCreateComputePipelines (device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline) != VK_SUCCESS)
        pipeline = VK_NULL_HANDLE;

    // The module is needed only while the pipeline is created, so it goes whether or not that
    // worked.
    vk.vkDestroyShaderModule (device, module, nullptr);
    return pipeline;
}

//==================================================================================================
int ComputeDevice::findMemoryType (std::uint32_t allowedTypes, GpuBufferKind kind) const noexcept
{
    // Returns the lowest type index that the resource allows and that has every wanted flag. Bit i
    // of allowedTypes stands for type i, so 0b0110 leaves types 1 and 2. Wanting 0 accepts any
    // allowed type.
    const auto search = [&] (VkMemoryPropertyFlags wanted) -> int
    {
        for (std::uint32_t i = 0; i < memoryProperties.memoryTypeCount; ++i)
            if ((allowedTypes & (1u << i)) != 0 && (memoryProperties.memoryTypes[i].propertyFlags & wanted) == wanted)
                return (int) i;

        return -1;
    };

    // Coherent memory spares explicit flushes and invalidations around the processor's access to
    // mapped buffers.
    constexpr VkMemoryPropertyFlags hostVisible = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;

    switch (kind)
    {
        case GpuBufferKind::device:
        {
            const int local = search (VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
            return local >= 0 ? local : search (0);
        }

        case GpuBufferKind::upload:
            return search (hostVisible);

        case GpuBufferKind::readBack:
        {
            // Cached memory makes reading results back much faster for the processor; without it,
            // plain host-visible memory still works.
            const int cached = search (hostVisible | VK_MEMORY_PROPERTY_HOST_CACHED_BIT);
            return cached >= 0 ? cached : search (hostVisible);
        }
    }

    return -1;
}

// Makes a buffer, backs it with its own memory block and, for the upload and read-back kinds, maps
// it. On failure everything made so far is undone and an empty GpuBuffer comes back, so callers
// test the result.
GpuBuffer ComputeDevice::createBuffer (std::size_t bytes, GpuBufferKind kind)
{
    GpuBuffer result;

    if (! ok)
        return result;

    // The test hook holds how many creations are still to fail. The exchange lets concurrent
    // callers use up one each: set to 2, two calls return empty and the third goes on. A failed
    // exchange reloads pending, and the loop ends at 0.
    for (int pending = testHooks.failBufferCreations.load(); pending > 0;)
        if (testHooks.failBufferCreations.compare_exchange_weak (pending, pending - 1))
            return result;

    VkBufferCreateInfo info {};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    // Vulkan forbids buffers of size 0, so an empty request gets 4 bytes, and result.bytes reports
    // that size.
    info.size = std::max<std::size_t> (bytes, 4);
    info.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;

    if (vk.vkCreateBuffer (device, &info, nullptr, &result.buffer) != VK_SUCCESS)
        return {};

    result.bytes = info.size;
    VkMemoryRequirements requirements {};
    vk.vkGetBufferMemoryRequirements (device, result.buffer, &requirements);
    const int type = findMemoryType (requirements.memoryTypeBits, kind);

    VkMemoryAllocateInfo allocation {};
    allocation.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    allocation.allocationSize = requirements.size;
    allocation.memoryTypeIndex = (std::uint32_t) type;

    // type is tested first, so the index cast from -1 does not reach the driver.
    if (type < 0 || vk.vkAllocateMemory (device, &allocation, nullptr, &result.memory) != VK_SUCCESS)
    {
        // Null memory makes destroyBuffer skip both the free and the decrement; this block has not
        // been counted yet.
        result.memory = VK_NULL_HANDLE;
        destroyBuffer (result);
        return {};
    }

    ++liveMemoryBlocks;

    // The mapping is made once and lasts as long as the memory, which is why map needs no Vulkan
    // call. Device buffers are not mapped.
    if (vk.vkBindBufferMemory (device, result.buffer, result.memory, 0) != VK_SUCCESS
        || (kind != GpuBufferKind::device
            && vk.vkMapMemory (device, result.memory, 0, VK_WHOLE_SIZE, 0, &result.mapped) != VK_SUCCESS))
    {
        result.mapped = nullptr;
        destroyBuffer (result);
        return {};
    }

    return result;
}

// Does not check whether the GPU still uses the buffer; the caller must know. The handles are
// cleared at the end, so a second call does nothing.
void ComputeDevice::destroyBuffer (GpuBuffer& buffer) noexcept
{
    if (buffer.buffer != VK_NULL_HANDLE)
        vk.vkDestroyBuffer (device, buffer.buffer, nullptr);

    if (buffer.memory != VK_NULL_HANDLE)
    {
        // Freeing the memory also ends its mapping.
        vk.vkFreeMemory (device, buffer.memory, nullptr);
        --liveMemoryBlocks;
    }

    buffer = {};
}

// Hands out the pointer createBuffer stored. Null means that the test hook is on or that the
// buffer has no mapping.
float* ComputeDevice::map (const GpuBuffer& buffer) noexcept
{
    if (testHooks.failMaps.load())
        return nullptr;

    return static_cast<float*> (buffer.mapped);
}

bool ComputeDevice::submit (VkCommandBuffer commands, VkFence fence) noexcept
{
    VkSubmitInfo info {};
    info.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    info.commandBufferCount = 1;
    info.pCommandBuffers = &commands;

    // Vulkan requires callers to take turns on a queue. The lock also keeps stalled and gateValue
    // unchanged until the work is queued.
    const std::lock_guard<std::mutex> lock (queueLock);

    VkTimelineSemaphoreSubmitInfo timeline {};
    const VkPipelineStageFlags waitStage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    // The value the next release will signal: with gateValue at 0, held work waits for 1, and work
    // held in the following stall waits for 2.
    const std::uint64_t waitValue = gateValue + 1;

    if (stalled)
    {
        timeline.sType = VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO;
        timeline.waitSemaphoreValueCount = 1;
        timeline.pWaitSemaphoreValues = &waitValue;
        info.pNext = &timeline;
        info.waitSemaphoreCount = 1;
        info.pWaitSemaphores = &gate;
        info.pWaitDstStageMask = &waitStage;
    }

    return vk.vkQueueSubmit (queue, 1, &info, fence) == VK_SUCCESS;
}

bool ComputeDevice::waitForFence (VkFence fence, int timeoutMs) noexcept
{
    // Milliseconds become nanoseconds, so 5 gives 5,000,000. A negative limit counts as 0, which
    // only polls the fence. The result is false for a timeout and for an error alike.
    const auto timeout = (std::uint64_t) std::max (timeoutMs, 0) * 1000000u;
    return vk.vkWaitForFences (device, 1, &fence, VK_TRUE, timeout) == VK_SUCCESS;
}

bool ComputeDevice::hasCompleted (VkFence fence) noexcept
{
    // An error such as a lost device also reads as not completed, so objects waiting on that fence
    // stay parked.
    return vk.vkGetFenceStatus (device, fence) == VK_SUCCESS;
}

// Destroying the pools also frees the descriptor sets and command buffers allocated from them. The
// GPU must have finished with all of it.
void ComputeDevice::destroyObjects (GpuObjects& objects) noexcept
{
    for (auto& buffer : objects.buffers)
        destroyBuffer (buffer);

    if (objects.descriptorPool != VK_NULL_HANDLE)
        vk.vkDestroyDescriptorPool (device, objects.descriptorPool, nullptr);

    if (objects.commandPool != VK_NULL_HANDLE)
        vk.vkDestroyCommandPool (device, objects.commandPool, nullptr);

    if (objects.fence != VK_NULL_HANDLE)
        vk.vkDestroyFence (device, objects.fence, nullptr);

    objects = {};
}

// Takes over the objects and destroys them now if their work is done, or parks them until the
// fence signals. Passing false for workMayBePending skips the fence check, so the caller must be
// sure that nothing is running.
void ComputeDevice::release (GpuObjects&& objects, bool workMayBePending)
{
    if (device == VK_NULL_HANDLE)
        return;

    if (! workMayBePending || objects.fence == VK_NULL_HANDLE || hasCompleted (objects.fence))
    {
        destroyObjects (objects);
    }
    else
    {
        // The lock ends with this block. collectReleases takes the same mutex, which is not
        // recursive, so holding it any longer would deadlock.
        const std::lock_guard<std::mutex> lock (releaseLock);
        keptObjects.push_back (std::move (objects));
    }

    collectReleases();
}

// Destroys the parked objects whose fence has signalled, without waiting for the others, and
// returns how many remain. Each release runs this sweep, so the list shrinks as work finishes.
int ComputeDevice::collectReleases()
{
    const std::lock_guard<std::mutex> lock (releaseLock);

    for (auto kept = keptObjects.begin(); kept != keptObjects.end();)
    {
        if (hasCompleted (kept->fence))
        {
            destroyObjects (*kept);
            // erase returns the next element, so only the other branch advances the iterator.
            kept = keptObjects.erase (kept);
        }
        else
        {
            ++kept;
        }
    }

    return (int) keptObjects.size();
}

// From here on submit makes new work wait at the gate; work already queued is not affected.
// Returns false when the device has no gate.
bool ComputeDevice::stallSubmissions()
{
    const std::lock_guard<std::mutex> lock (queueLock);

    if (gate == VK_NULL_HANDLE)
        return false;

    stalled = true;
    return true;
}

void ComputeDevice::releaseStalledSubmissions()
{
    const std::lock_guard<std::mutex> lock (queueLock);

    if (! stalled)
        return;

    stalled = false;
    // A timeline value may only rise, so each release uses the next number. All work submitted
    // during one stall waits for this same value, and one signal frees it together.
    ++gateValue;
    VkSemaphoreSignalInfo signal {};
    signal.sType = VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO;
    signal.semaphore = gate;
    signal.value = gateValue;
    vk.vkSignalSemaphore (device, &signal);
}

//==================================================================================================
bool isGpuAvailable()
{
    // The first call may run the whole device set-up, so it can take far longer than later ones.
    return ComputeDevice::getInstance().ok;
}

std::string getGpuUnavailableReason()
{
    const auto& device = ComputeDevice::getInstance();
    // Empty when the device is usable; otherwise the message of the set-up step that failed.
    return device.ok ? std::string() : device.lastError;
}

std::string getGpuAdapterName()
{
    const auto& device = ComputeDevice::getInstance();
    return device.ok ? device.adapterName : std::string();
}
