/*
 * Turns the kernel's text files and links into short facts fit for a log line. File contents come
 * in through readSmallTextFile, which gives empty text for a file it cannot open, and the parsers
 * keep that emptiness, so a missing fact travels as an empty value and not as an error. Paths are
 * built from the Roots the caller passes; only loadedModuleNames looks elsewhere, asking the
 * dynamic loader. Nothing is cached, so each call reads afresh.
 */
#include "platform/HardwareFacts.h"

#include <link.h>

#include <cmath>
#include <fstream>
#include <vector>

namespace HardwareFacts
{
namespace
{
// A description value ends up in a log line; control characters and overlong text are not wanted there.
constexpr int maxValueLength = 128;

juce::String cleanValue (const juce::String& raw)
{
    // Runs of blanks and control characters become one blank.
    juce::String result;
    // Starting as true drops leading blanks: "\n a\t\tb\n" becomes "a b " in the loop, and the
    // trim at the end takes the last blank.
    bool lastWasBlank = true;

    for (auto c : raw)
    {
        const bool blank = c <= 0x20 || c == 0x7f;

        if (! (blank && lastWasBlank))
            result += blank ? juce::juce_wchar (' ') : c;

        lastWasBlank = blank;
    }

    // Cutting comes before trimming, so a cut that lands just after a blank leaves no blank at the
    // end.
    return result.substring (0, maxValueLength).trim();
}

juce::String readValue (const juce::File& file)
{
    return cleanValue (readSmallTextFile (file, 1024));
}

// Key-value pairs of the first processor in /proc/cpuinfo.
juce::StringPairArray firstProcessorBlock (const juce::File& cpuinfo)
{
    juce::StringPairArray pairs;
    // The limit may cut the list short on a machine with many processors, which does no harm
    // because only the first block is used.
    const auto text = readSmallTextFile (cpuinfo, 65536);
    juce::StringArray lines;
    lines.addLines (text);

    for (const auto& line : lines)
    {
        if (line.trim().isEmpty())
        {
            // Blank lines before the first pair are skipped; the first one after a pair ends the
            // processor's block.
            if (pairs.size() > 0)
                break;

            continue;
        }

        const auto colon = line.indexOfChar (':');

        // The split is at the first colon, so a value may hold further colons. A line without a
        // colon (-1) or starting with one (0) has no key and is passed over.
        if (colon > 0)
        {
            const auto key = line.substring (0, colon).trim();

            if (! pairs.containsKey (key))
                pairs.set (key, line.substring (colon + 1).trim());
        }
    }

    return pairs;
}

std::optional<std::uint32_t> parseRevision (const juce::String& text)
{
    auto digits = text.trim();

    if (digits.startsWithIgnoreCase ("0x"))
        digits = digits.substring (2);

    // Eight digits are the most that fit in 32 bits, so the cast below loses nothing: "0x1f" gives
    // 31, while nine digits give no value. Emptiness needs its own test because containsOnly
    // accepts an empty string.
    if (digits.isEmpty() || digits.length() > 8 || ! digits.containsOnly ("0123456789abcdefABCDEF"))
        return std::nullopt;

    return static_cast<std::uint32_t> (digits.getHexValue64());
}

juce::String architectureName (const juce::String& vendorId)
{
    if (vendorId == "GenuineIntel")
        return "Intel64";

    if (vendorId == "AuthenticAMD" || vendorId == "HygonGenuine")
        return "AMD64";

    // An unlisted vendor stands for itself, and an empty one stays empty; readProcessor trims the
    // blank that would then lead the identifier.
    return vendorId;
}

juce::String wholeMegahertz (const juce::String& text)
{
    // JUCE reads numbers without regard to the process locale.
    const auto value = text.getDoubleValue();

    // getDoubleValue stops quietly at the first stray character, so text such as "3.4 GHz" is
    // refused here by its characters. Empty text passes that test but reads as 0 and fails the
    // range. The upper bound keeps the rounding within an int; "3593.248" gives "3593".
    if (! text.containsOnly ("0123456789.") || ! std::isfinite (value) || value <= 0.0 || value > 1.0e6)
        return {};

    return juce::String (juce::roundToInt (value));
}

juce::String pciId (const juce::File& file)
{
    auto text = readValue (file).toLowerCase();

    if (text.startsWith ("0x"))
        text = text.substring (2);

    // The kernel writes ids with a prefix, so "0x1A2b" arrives here as "1a2b"; anything but four
    // digits counts as no id.
    if (text.length() != 4 || ! text.containsOnly ("0123456789abcdef"))
        return {};

    return text;
}

int collectModule (dl_phdr_info* info, size_t, void* userData)
{
    auto& names = *static_cast<juce::StringArray*> (userData);

    // The program itself is reported with an empty name and is left out. Some names, such as
    // linux-vdso.so.1, are not absolute paths, which the ordinary File constructor does not
    // accept, hence the unchecked one.
    if (info->dlpi_name != nullptr && info->dlpi_name[0] != 0)
        names.add (juce::File::createFileWithoutCheckingPath (juce::String::fromUTF8 (info->dlpi_name)).getFileName());

    // Zero tells dl_iterate_phdr to go on to the next object.
    return 0;
}
} // namespace

juce::String readSmallTextFile (const juce::File& file, size_t maxBytes)
{
    std::ifstream stream (file.getFullPathName().toStdString(), std::ios::binary);

    if (! stream)
        return {};

    std::vector<char> buffer (maxBytes);
    stream.read (buffer.data(), static_cast<std::streamsize> (maxBytes));
    // A file shorter than maxBytes leaves the stream in a failed state, but gcount still tells how
    // many bytes arrived.
    const auto count = static_cast<size_t> (stream.gcount());
    return juce::String::fromUTF8 (buffer.data(), static_cast<int> (count));
}

Processor readProcessor (const Roots& roots)
{
    const auto pairs = firstProcessorBlock (roots.proc.getChildFile ("cpuinfo"));
    Processor facts;
    facts.name = cleanValue (pairs["model name"]);

    const auto family = cleanValue (pairs["cpu family"]);
    const auto model = cleanValue (pairs["model"]);
    const auto stepping = cleanValue (pairs["stepping"]);

    // The identifier is made only when all three numbers are there, so a log never shows a
    // half-filled one.
    if (family.isNotEmpty() && model.isNotEmpty() && stepping.isNotEmpty())
        facts.identifier = (architectureName (cleanValue (pairs["vendor_id"])) + " Family " + family + " Model " + model
                            + " Stepping " + stepping).trim();

    facts.microcode = parseRevision (pairs["microcode"]);
    facts.mhz = wholeMegahertz (pairs["cpu MHz"]);

    if (facts.mhz.isEmpty())
    {
        // Some machines leave the speed out of cpuinfo; cpufreq gives the highest in kilohertz.
        const auto kilohertz = readValue (roots.sys.getChildFile ("devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"));

        // Division drops the remainder, unlike the rounding of the cpuinfo value: 4950195 kHz
        // gives "4950".
        if (kilohertz.containsOnly ("0123456789") && kilohertz.isNotEmpty())
            facts.mhz = juce::String (kilohertz.getLargeIntValue() / 1000);
    }

    return facts;
}

Firmware readFirmware (const Roots& roots)
{
    const auto dmi = roots.sys.getChildFile ("class/dmi/id");
    Firmware facts;
    facts.biosVendor = readValue (dmi.getChildFile ("bios_vendor"));
    facts.biosVersion = readValue (dmi.getChildFile ("bios_version"));
    facts.biosDate = readValue (dmi.getChildFile ("bios_date"));
    facts.boardVendor = readValue (dmi.getChildFile ("board_vendor"));
    facts.boardName = readValue (dmi.getChildFile ("board_name"));
    facts.productName = readValue (dmi.getChildFile ("product_name"));
    return facts;
}

std::optional<DisplayAdapter> readDisplayAdapter (const Roots& roots, int index)
{
    const auto card = roots.sys.getChildFile ("class/drm").getChildFile ("card" + juce::String (index));

    // Only a missing card directory gives nothing; a card whose ids or driver cannot be read still
    // yields an adapter with those fields empty.
    if (! card.isDirectory())
        return std::nullopt;

    const auto device = card.getChildFile ("device");
    DisplayAdapter adapter;
    adapter.vendorId = pciId (device.getChildFile ("vendor"));
    adapter.deviceId = pciId (device.getChildFile ("device"));

    const auto driverLink = device.getChildFile ("driver");

    // The link leads to the driver's own folder, so the last part of its target is the driver's
    // name, which also names the folder under module below.
    if (driverLink.isSymbolicLink())
        adapter.kernelDriver = cleanValue (driverLink.getLinkedTarget().getFileName());

    if (adapter.kernelDriver.isNotEmpty())
    {
        adapter.driverVersion = readValue (roots.sys.getChildFile ("module").getChildFile (adapter.kernelDriver)
                                               .getChildFile ("version"));

        if (adapter.driverVersion.isEmpty())
            adapter.driverVersion = readValue (roots.proc.getChildFile ("sys/kernel/osrelease"));
    }

    return adapter;
}

bool hasConnectedDisplay (const Roots& roots, const juce::String& pciAddress)
{
    // Connectors are listed beside the cards as card<index>-<connector>, each with a status file.
    for (const auto& entry : roots.sys.getChildFile ("class/drm").findChildFiles (juce::File::findDirectories, false, "card*-*"))
    {
        // Cutting at the first dash turns "card1-HDMI-A-1" into "card1", whose device link ends in
        // the PCI address.
        const auto card = entry.getParentDirectory().getChildFile (entry.getFileName().upToFirstOccurrenceOf ("-", false, false));
        const auto device = card.getChildFile ("device");
        const auto address = device.isSymbolicLink() ? device.getLinkedTarget().getFileName() : juce::String();

        if (address == pciAddress && readValue (entry.getChildFile ("status")) == "connected")
            return true;
    }

    return false;
}

juce::StringArray loadedModuleNames()
{
    juce::StringArray names;
    // The walk ends before this call returns, so handing out the address of a local is fine.
    dl_iterate_phdr (collectModule, &names);
    return names;
}
} // namespace HardwareFacts
