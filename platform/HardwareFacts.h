#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

// What the machine says about its processor, firmware and display adapters, read from the kernel's
// files: /proc/cpuinfo, /sys/class/dmi/id and /sys/class/drm. Only the named description files are read;
// serial numbers, UUIDs and asset tags never are. Every missing file gives an empty value.
namespace HardwareFacts
{
// Where the kernel's file systems are mounted; tests point these at a tree of their own.
struct Roots
{
    juce::File proc { "/proc" };
    juce::File sys { "/sys" };
};

struct Processor
{
    juce::String name;        // "model name"
    juce::String identifier;  // architecture, family, model and stepping, e.g. "AMD64 Family 25 Model 33 Stepping 0"
    std::optional<std::uint32_t> microcode;
    juce::String mhz;         // whole megahertz
};

struct Firmware
{
    juce::String biosVendor, biosVersion, biosDate;
    juce::String boardVendor, boardName;
    juce::String productName;
};

struct DisplayAdapter
{
    juce::String vendorId;      // four lower-case hexadecimal digits, empty for a device without PCI ids
    juce::String deviceId;
    juce::String kernelDriver;  // the bound driver's name
    juce::String driverVersion; // the driver module's version, or the kernel release for built-in drivers
};

Processor readProcessor (const Roots& roots);
Firmware readFirmware (const Roots& roots);

// The adapter behind /sys/class/drm/card<index>, or nothing when there is no such card.
std::optional<DisplayAdapter> readDisplayAdapter (const Roots& roots, int index);

// Whether a connector of the display adapter at the PCI address ("0000:01:00.0") reports a connected display.
bool hasConnectedDisplay (const Roots& roots, const juce::String& pciAddress);

// The file names of the shared objects loaded in this process. Only looks; never loads anything.
juce::StringArray loadedModuleNames();

// Reads at most maxBytes of a file as text. Works for the kernel's files, which report a size of 0.
juce::String readSmallTextFile (const juce::File& file, size_t maxBytes = 4096);
}
