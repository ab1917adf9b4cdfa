/*
 * Lists Vulkan entry points as X-macros, grouped by the handle needed to resolve them, and expands
 * the lists into one struct of function pointers. An expansion passes a macro as X and gets one
 * use per name, so a name added to a list becomes a member as well. VK_NO_PROTOTYPES has to be
 * defined before the first include of vulkan_core.h; otherwise the header declares the real
 * functions, and a stray direct call would compile and then need the loader at link time.
 */
#pragma once

#ifndef VK_NO_PROTOTYPES
 #define VK_NO_PROTOTYPES
#endif
#include <vulkan/vulkan_core.h>

// The Vulkan entry points the compute device uses, resolved at run time through the loader's
// vkGetInstanceProcAddr (no link-time dependency on the loader).
#define AMALGORA_VULKAN_GLOBAL_FUNCTIONS(X) \
    X (vkCreateInstance)                    \
    X (vkEnumerateInstanceLayerProperties)  \
    X (vkEnumerateInstanceVersion)

// These are resolved with a created instance, whereas the global names above are queried with a
// null one. vkGetDeviceProcAddr belongs here because it is the step from instance level to device
// level.
#define AMALGORA_VULKAN_INSTANCE_FUNCTIONS(X)    \
    X (vkDestroyInstance)                        \
    X (vkEnumeratePhysicalDevices)               \
    X (vkGetPhysicalDeviceProperties)            \
    X (vkGetPhysicalDeviceMemoryProperties)      \
    X (vkGetPhysicalDeviceQueueFamilyProperties) \
    X (vkEnumerateDeviceExtensionProperties)     \
    X (vkCreateDevice)                           \
    X (vkGetDeviceProcAddr)

// Entry points of later Vulkan versions: null on an older loader or device, and used only when present.
#define AMALGORA_VULKAN_OPTIONAL_INSTANCE_FUNCTIONS(X) \
    X (vkGetPhysicalDeviceProperties2)                 \
    X (vkGetPhysicalDeviceFeatures2)

// Kept apart from the list below, so that a null result here can be told from a missing required
// function.
#define AMALGORA_VULKAN_OPTIONAL_DEVICE_FUNCTIONS(X) \
    X (vkSignalSemaphore)

// Each of these takes a device, a queue or a command buffer first, so vkGetDeviceProcAddr can
// resolve it. Pointers obtained that way are valid only for the device they were asked for.
#define AMALGORA_VULKAN_DEVICE_FUNCTIONS(X) \
    X (vkDestroyDevice)                     \
    X (vkDeviceWaitIdle)                    \
    X (vkGetDeviceQueue)                    \
    X (vkQueueSubmit)                       \
    X (vkCreateBuffer)                      \
    X (vkDestroyBuffer)                     \
    X (vkGetBufferMemoryRequirements)       \
    X (vkAllocateMemory)                    \
    X (vkFreeMemory)                        \
    X (vkBindBufferMemory)                  \
    X (vkMapMemory)                         \
    X (vkUnmapMemory)                       \
    X (vkCreateShaderModule)                \
    X (vkDestroyShaderModule)               \
    X (vkCreateDescriptorSetLayout)         \
    X (vkDestroyDescriptorSetLayout)        \
    X (vkCreatePipelineLayout)              \
    X (vkDestroyPipelineLayout)             \
    X (vkCreateComputePipelines)            \
    X (vkDestroyPipeline)                   \
    X (vkCreateDescriptorPool)              \
    X (vkDestroyDescriptorPool)             \
    X (vkAllocateDescriptorSets)            \
    X (vkUpdateDescriptorSets)              \
    X (vkCreateCommandPool)                 \
    X (vkDestroyCommandPool)                \
    X (vkAllocateCommandBuffers)            \
    X (vkResetCommandPool)                  \
    X (vkBeginCommandBuffer)                \
    X (vkEndCommandBuffer)                  \
    X (vkCmdBindPipeline)                   \
    X (vkCmdBindDescriptorSets)             \
    X (vkCmdPushConstants)                  \
    X (vkCmdDispatch)                       \
    X (vkCmdPipelineBarrier)                \
    X (vkCmdCopyBuffer)                     \
    X (vkCmdFillBuffer)                     \
    X (vkCreateFence)                       \
    X (vkDestroyFence)                      \
    X (vkResetFences)                       \
    X (vkWaitForFences)                     \
    X (vkGetFenceStatus)                    \
    X (vkCreateSemaphore)                   \
    X (vkDestroySemaphore)

struct VulkanFunctions
{
// For vkQueueSubmit this yields: PFN_vkQueueSubmit vkQueueSubmit = nullptr;
#define AMALGORA_VULKAN_MEMBER(name) PFN_##name name = nullptr;
    // Declared by hand, as it is the root the other pointers are resolved from and stands in no
    // list.
    PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr = nullptr;
    // A name placed in two lists would declare its member twice and fail to compile.
    AMALGORA_VULKAN_GLOBAL_FUNCTIONS (AMALGORA_VULKAN_MEMBER)
    AMALGORA_VULKAN_INSTANCE_FUNCTIONS (AMALGORA_VULKAN_MEMBER)
    AMALGORA_VULKAN_DEVICE_FUNCTIONS (AMALGORA_VULKAN_MEMBER)
    AMALGORA_VULKAN_OPTIONAL_INSTANCE_FUNCTIONS (AMALGORA_VULKAN_MEMBER)
    AMALGORA_VULKAN_OPTIONAL_DEVICE_FUNCTIONS (AMALGORA_VULKAN_MEMBER)
#undef AMALGORA_VULKAN_MEMBER
};
