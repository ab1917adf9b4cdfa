#pragma once

#include <juce_core/juce_core.h>

#include "platform/HardwareFacts.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class DiagnosticsLogger;

// The machine's identity as text events of the diagnostics log: the processor ("cpuInfo"), the firmware
// and board ("firmware"), the first four display adapters ("gpu") and the graphics libraries loaded in
// the process ("gfxModules"). Serial numbers and UUIDs are never read.
namespace SystemInfo
{
struct Event
{
    juce::String category;
    juce::String detail;
};

// The graphics libraries looked for, in the order they are reported.
const juce::StringArray& graphicsModuleNames();

std::vector<Event> systemEvents (const HardwareFacts::Roots& roots);
std::vector<Event> graphicsEvents (const HardwareFacts::Roots& roots, const juce::StringArray& loadedModules);

// "0x" and lower-case hexadecimal digits without leading zeros; "?" when the revision is unknown.
juce::String formatRevision (std::optional<std::uint32_t> revision);

// Both read nothing while the logger is off.
void logSystemInfo (DiagnosticsLogger& logger, const HardwareFacts::Roots& roots = {});
void logGraphicsInfo (DiagnosticsLogger& logger, const HardwareFacts::Roots& roots = {},
                      const std::function<juce::StringArray()>& loadedModules = HardwareFacts::loadedModuleNames);
}
