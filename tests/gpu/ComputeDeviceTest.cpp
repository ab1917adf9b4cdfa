/*
 * Checks how an adapter is chosen from plain facts and how a device that cannot work reports it.
 * The choice runs on hand-built AdapterFacts, which need no driver; the failing devices are built
 * with options or environment variables that hide the loader or the drivers, and must end with ok
 * false and a reason in lastError. The environment is shared by the whole process, so changes to
 * it are undone at scope exit.
 */
#include <gtest/gtest.h>

#include "gpu/ComputeDevice.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <regex>

namespace
{
constexpr auto discrete = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
constexpr auto integrated = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
constexpr auto cpu = VK_PHYSICAL_DEVICE_TYPE_CPU;
constexpr auto virtualGpu = VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU;
constexpr std::uint64_t gib = 1073741824;

// The parameters put display before compute, while the struct takes them the other way round; a
// mix-up would compile, as both are bools.
AdapterFacts adapter (VkPhysicalDeviceType type, std::uint64_t bytes, bool display = true, bool compute = true)
{
    return { "adapter", type, bytes, compute, display };
}

// An environment variable set for one scope.
struct ScopedEnvironment
{
    ScopedEnvironment (const char* variable, const char* value) : name (variable)
    {
        // The old value is copied before setenv, which may invalidate the pointer getenv returned.
        if (const char* old = std::getenv (variable))
            previous = old;

        setenv (variable, value, 1);
    }

    ~ScopedEnvironment()
    {
        if (previous.has_value())
            setenv (name, previous->c_str(), 1);
        else
            unsetenv (name);
    }

    // Only the pointer is kept, so the variable's name must outlive this object, as a string
    // literal does.
    const char* name;
    std::optional<std::string> previous;
};
} // namespace

TEST (ComputeDevice, AdapterChoice)
{
    struct Case
    {
        const char* what;
        std::vector<AdapterFacts> adapters;
        bool allowCpu, requireDisplay;
        int chosen;
    };

    // An index of -1 means no adapter qualifies. The virtual GPU cases pin the memory limit to the
    // byte: gib - 1 is refused, gib accepted.
    const Case cases[] {
        { "none", {}, false, false, -1 },
        { "CPU and integrated only", { adapter (cpu, 8 * gib), adapter (integrated, 2 * gib) }, false, false, -1 },
        { "CPU device under the override", { adapter (integrated, 2 * gib), adapter (cpu, 8 * gib) }, true, false, 1 },
        { "equal memory keeps the first", { adapter (discrete, 4 * gib), adapter (discrete, 4 * gib) }, false, false, 0 },
        { "more memory wins", { adapter (discrete, 4 * gib), adapter (discrete, 8 * gib) }, false, false, 1 },
        { "no output when one is required", { adapter (discrete, 8 * gib, false), adapter (discrete, 2 * gib) }, false, true, 1 },
        { "no output, none required", { adapter (discrete, 8 * gib, false), adapter (discrete, 2 * gib) }, false, false, 0 },
        { "unknown type below 1 GiB", { adapter (virtualGpu, gib - 1) }, false, false, -1 },
        { "unknown type with 1 GiB", { adapter (virtualGpu, gib) }, false, false, 0 },
        { "no compute queue", { adapter (discrete, 8 * gib, true, false) }, false, false, -1 },
    };

    for (const auto& c : cases)
    {
        const auto choice = chooseAdapter (c.adapters, c.allowCpu, c.requireDisplay);
        EXPECT_EQ (choice.index, c.chosen) << c.what;
        // The count includes refused adapters: the CPU and integrated case gives index -1 but
        // count 2.
        EXPECT_EQ (choice.count, (int) c.adapters.size()) << c.what;
    }
}

TEST (ComputeDevice, FormatsResultsAsEightHexDigits)
{
    EXPECT_EQ (formatResult (VK_SUCCESS), "00000000");
    // The code is -3, which is FFFFFFFD as an unsigned 32-bit number.
    EXPECT_EQ (formatResult (VK_ERROR_INITIALIZATION_FAILED), "FFFFFFFD");
}

// This machine has no GPU: Mesa's CPU device is enumerated and refused without the test override.
TEST (ComputeDevice, UnavailableWithoutAGpu)
{
    // With the override set, a CPU device could be accepted and the checks below would not apply.
    ASSERT_EQ (std::getenv ("VRX_TEST_ALLOW_CPU_DEVICE"), nullptr);
    EXPECT_FALSE (isGpuAvailable());
    EXPECT_TRUE (std::regex_match (getGpuUnavailableReason(), std::regex (R"(no discrete adapter \(adapters=\d+\))")))
        << getGpuUnavailableReason();
    EXPECT_EQ (getGpuAdapterName(), "");

    // The result is final: the same object, not tried again.
    EXPECT_EQ (&ComputeDevice::getInstance(), &ComputeDevice::getInstance());
}

TEST (ComputeDevice, UnavailableWithoutTheVulkanLoader)
{
    ComputeDeviceOptions options;
    options.loaderName = "libvulkan-absent.so.1";
    // Admits CPU devices, so that having no GPU cannot be the reason for the failure.
    options.allowCpuDevice = true;
    ComputeDevice device (options);
    EXPECT_FALSE (device.ok);
    EXPECT_EQ (device.lastError, "Vulkan loader not found (libvulkan-absent.so.1)");
    EXPECT_EQ (device.createBuffer (64, GpuBufferKind::device).exists(), false);
}

TEST (ComputeDevice, UnavailableWithoutADriver)
{
    // Vulkan loaders differ in which of these two variables they read, so both name a missing file
    // before the device is built.
    const ScopedEnvironment drivers ("VK_DRIVER_FILES", "/nonexistent/icd.json");
    const ScopedEnvironment legacyDrivers ("VK_ICD_FILENAMES", "/nonexistent/icd.json");
    ComputeDeviceOptions options;
    options.allowCpuDevice = true;
    const ComputeDevice device (options);
    EXPECT_FALSE (device.ok);
    EXPECT_EQ (device.lastError, "no discrete adapter (adapters=0)");
}
