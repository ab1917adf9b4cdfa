/*
 * Gathers facts about the machine through HardwareFacts and turns them into pairs of category and
 * detail text, most of them key=value fields joined by semicolons. Collecting is separate from
 * logging: the event builders only return lists, and the log functions test the logger's enabled
 * flag before calling them, then pass the entries on in order. The roots and the module names come
 * in as arguments, so a caller can run the builders on other sources.
 */
#include "diagnostics/SystemInfo.h"

#include "diagnostics/DiagnosticsLogger.h"

namespace SystemInfo
{
namespace
{
// Limits the indexes probed, not the events written: with adapters at 0 and 5, only the first is
// reported.
constexpr int reportedAdapters = 4;

// The match is exact, so ids must be lower-case hexadecimal without a prefix. An unknown "abcd"
// comes back as "0xabcd", while an empty id stays empty instead of becoming a bare "0x".
juce::String vendorName (const juce::String& pciVendorId)
{
    struct KnownVendor
    {
        const char* id;
        const char* name;
    };

    static constexpr KnownVendor vendors[] { { "10de", "NVIDIA" },    { "1002", "AMD" },     { "1022", "AMD" },
                                             { "8086", "Intel" },     { "1af4", "Red Hat" }, { "1234", "QEMU" },
                                             { "15ad", "VMware" },    { "1414", "Microsoft" },
                                             { "80ee", "Oracle" },    { "1a03", "ASPEED" },  { "102b", "Matrox" },
                                             { "5143", "Qualcomm" } };

    for (const auto& vendor : vendors)
        if (pciVendorId == vendor.id)
            return vendor.name;

    return pciVendorId.isEmpty() ? juce::String() : "0x" + pciVendorId;
}

// What the adapter is: its PCI ids and the driver bound to it ("PCI 1002:73bf (amdgpu)").
juce::String adapterDescription (const HardwareFacts::DisplayAdapter& adapter)
{
    juce::String description;

    // One id without the other is dropped. If the driver is missing too, the result is empty,
    // which makes graphicsEvents skip the adapter.
    if (adapter.vendorId.isNotEmpty() && adapter.deviceId.isNotEmpty())
        description << "PCI " << adapter.vendorId << ":" << adapter.deviceId;

    if (adapter.kernelDriver.isNotEmpty())
        description << (description.isEmpty() ? "" : " ") << "(" << adapter.kernelDriver << ")";

    return description;
}

// A loaded library matches a name when it is that file or a versioned form of it ("libGL.so.1").
bool isLoaded (const juce::String& name, const juce::StringArray& loadedModules)
{
    // The added dot stops a name from matching a longer one that merely begins with it: "libGL.so"
    // accepts "libGL.so.1" but not "libGL.sox".
    for (const auto& module : loadedModules)
        if (module == name || module.startsWith (name + "."))
            return true;

    return false;
}
} // namespace

const juce::StringArray& graphicsModuleNames()
{
    // Built on the first call, which C++ makes thread-safe, and kept until the process exits, so
    // the returned reference stays valid for callers.
    static const juce::StringArray names { "libGL.so",          "libGLX.so",           "libEGL.so",
                                           "libvulkan.so",      "libGLX_mesa.so",      "libGLX_nvidia.so",
                                           "libnvidia-glcore.so", "libvulkan_lvp.so", "libvulkan_radeon.so",
                                           "libvulkan_intel.so" };
    return names;
}

juce::String formatRevision (std::optional<std::uint32_t> revision)
{
    if (! revision.has_value())
        return "?";

    // Widening to 64 bits keeps a revision with its top bit set positive. A revision of 222 gives
    // "0xde".
    return "0x" + juce::String::toHexString (static_cast<juce::int64> (*revision));
}

std::vector<Event> systemEvents (const HardwareFacts::Roots& roots)
{
    const auto processor = HardwareFacts::readProcessor (roots);
    const auto firmware = HardwareFacts::readFirmware (roots);

    // The kernel keeps no record of the revision before the last microcode update, nor its status.
    const std::optional<std::uint32_t> previousMicrocode;
    // Left empty on purpose so that both keys still appear, as "prevMicrocode=?" and
    // "updateStatus=".
    const juce::String updateStatus;

    juce::String cpu;
    cpu << "name=" << processor.name << ";id=" << processor.identifier
        << ";microcode=" << formatRevision (processor.microcode)
        << ";prevMicrocode=" << formatRevision (previousMicrocode) << ";updateStatus=" << updateStatus
        << ";mhz=" << processor.mhz;

    juce::String board;
    board << "bios=" << firmware.biosVendor << " " << firmware.biosVersion << ";biosDate=" << firmware.biosDate
          << ";board=" << firmware.boardVendor << " " << firmware.boardName << ";system=" << firmware.productName;

    return { { "cpuInfo", cpu }, { "firmware", board } };
}

std::vector<Event> graphicsEvents (const HardwareFacts::Roots& roots, const juce::StringArray& loadedModules)
{
    std::vector<Event> events;

    for (int index = 0; index < reportedAdapters; ++index)
    {
        const auto adapter = HardwareFacts::readDisplayAdapter (roots, index);

        // A gap in the numbering does not end the search, and "idx" keeps the probed index, so
        // events may read 0 and 2.
        if (! adapter.has_value())
            continue;

        const auto description = adapterDescription (*adapter);

        if (description.isEmpty())
            continue;

        juce::String detail;
        detail << "idx=" << index << ";desc=" << description << ";driver=" << adapter->driverVersion
               << ";vendor=" << vendorName (adapter->vendorId);
        events.push_back ({ "gpu", detail });
    }

    juce::String modules;

    // Walking the fixed names rather than the loaded modules keeps the order stable and lists a
    // name once even if two versions of it are loaded.
    for (const auto& name : graphicsModuleNames())
        if (isLoaded (name, loadedModules))
            modules << name << " ";

    modules = modules.trim();
    // The event is written even when nothing matched, so "(none)" can be told apart from a report
    // that never ran.
    events.push_back ({ "gfxModules", modules.isEmpty() ? juce::String ("(none)") : modules });
    return events;
}

void logSystemInfo (DiagnosticsLogger& logger, const HardwareFacts::Roots& roots)
{
    if (! logger.enabled.load())
        return;

    for (const auto& event : systemEvents (roots))
        logger.logEvent (event.category, event.detail);
}

void logGraphicsInfo (DiagnosticsLogger& logger, const HardwareFacts::Roots& roots,
                      const std::function<juce::StringArray()>& loadedModules)
{
    if (! logger.enabled.load())
        return;

    // The module names arrive through a callable, so the process's libraries are enumerated only
    // after the enabled check has passed.
    for (const auto& event : graphicsEvents (roots, loadedModules()))
        logger.logEvent (event.category, event.detail);
}
} // namespace SystemInfo
