/*
 * Checks the events that describe processor, firmware and graphics, mostly against a made-up /proc
 * and /sys tree. The plain tests compare what systemEvents() and graphicsEvents() return; those on
 * LoggedSystemInfo follow the same facts through the logger's queue and a forced writer pass into
 * the log file. A FakeMachine owns its temporary tree, so a test can change or remove files and
 * ask again with the same roots. The logger is one shared object, so it is stopped and reset
 * around each logged test. The last test reads the real machine and expects only what does not
 * depend on its hardware.
 */
#include <gtest/gtest.h>

#include "diagnostics/DiagnosticsLogger.h"
#include "diagnostics/SystemInfo.h"
#include "support/TestHome.h"

#include <unistd.h>

#include <vector>

namespace
{
// Stands in all six identifying files of the fake machine, so finding it in an event or the log
// proves that one of them was read.
constexpr const char* secret = "SECRET-7f3a";

// A /proc and /sys tree of a made-up machine: two processors, firmware with serial numbers and UUIDs that
// must never be read, display adapters in card0, card1 and card3 (card2 missing), a connector entry and a
// fifth card that is not reported.
class FakeMachine
{
public:
    FakeMachine()
    {
        root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getNonexistentChildFile ("amalgora-fake-machine-" + juce::String (::getpid()), "", false);

        // The second processor has another name and microcode, so a reader that let later blocks
        // overwrite the first would be noticed.
        write ("proc/cpuinfo", "processor\t: 0\n"
                               "vendor_id\t: AuthenticAMD\n"
                               "cpu family\t: 25\n"
                               "model\t\t: 33\n"
                               "model name\t: Fake 16-Core Test Processor\n"
                               "stepping\t: 0\n"
                               "microcode\t: 0x0000012a\n"
                               "cpu MHz\t\t: 3700.612\n"
                               "flags\t\t: fpu vme de\n"
                               "\n"
                               "processor\t: 1\n"
                               "vendor_id\t: AuthenticAMD\n"
                               "model name\t: Second Processor\n"
                               "microcode\t: 0x99\n"
                               "\n");
        write ("proc/sys/kernel/osrelease", "6.1.0-fake-amd64\n");

        const char* dmi[][2] { { "bios_vendor", "Fake BIOS Inc." }, { "bios_version", "F12" },
                               { "bios_date", "03/14/2023" },       { "board_vendor", "Board Maker" },
                               { "board_name", "X570 FAKE" },       { "product_name", "Fake Desktop" } };

        for (const auto& [name, value] : dmi)
            write (juce::String ("sys/class/dmi/id/") + name, juce::String (value) + "\n");

        for (const char* name : { "product_serial", "product_uuid", "board_serial", "chassis_serial",
                                  "board_asset_tag", "chassis_asset_tag" })
            write (juce::String ("sys/class/dmi/id/") + name, juce::String (secret) + "\n");

        addCard (0, "0x1002", "0x73bf", "amdgpu");
        addCard (1, "0x8086", "0x9bc5", "i915");
        addCard (3, "0x10de", "0x2684", "nvidia");
        addCard (4, "0x10de", "0x1c82", "nvidia");
        // Only nvidia has a version file here; for amdgpu and i915 the expected driver version is
        // the kernel release written above.
        write ("sys/module/nvidia/version", "535.104.05\n");
        root.getChildFile ("sys/class/drm/card0-DP-1").createDirectory();
    }

    ~FakeMachine() { root.deleteRecursively(); }

    HardwareFacts::Roots roots() const { return { root.getChildFile ("proc"), root.getChildFile ("sys") }; }

    void write (const juce::String& relativePath, const juce::String& text) const
    {
        const auto file = root.getChildFile (relativePath);
        file.getParentDirectory().createDirectory();
        // Writes the bytes as given. replaceWithText() would by default turn each line end into
        // CRLF, which /proc and /sys do not have.
        file.replaceWithData (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }

    void remove (const juce::String& relativePath) const { root.getChildFile (relativePath).deleteRecursively(); }

private:
    // The index must be a single digit to give a well-formed PCI address: 3 becomes 0000:03:00.0.
    // Calls may share a driver, as cards 3 and 4 do, because creating an existing folder succeeds.
    void addCard (int index, const char* vendor, const char* device, const char* driver) const
    {
        // As in sysfs: the card's device folder holds the PCI ids and a link to the bound driver.
        const auto deviceFolder = root.getChildFile ("sys/devices/pci0000:00/0000:0" + juce::String (index) + ":00.0");
        write (deviceFolder.getRelativePathFrom (root) + "/vendor", juce::String (vendor) + "\n");
        write (deviceFolder.getRelativePathFrom (root) + "/device", juce::String (device) + "\n");

        const auto driverFolder = root.getChildFile ("sys/bus/pci/drivers").getChildFile (driver);
        driverFolder.createDirectory();
        // createSymbolicLink() is called on the target and is given the link. The driver's name is
        // then the last part of where the link points, such as amdgpu.
        driverFolder.createSymbolicLink (deviceFolder.getChildFile ("driver"), true);

        const auto card = root.getChildFile ("sys/class/drm/card" + juce::String (index));
        card.createDirectory();
        deviceFolder.createSymbolicLink (card.getChildFile ("device"), true);
    }

    juce::File root;
};

juce::String detailOf (const std::vector<SystemInfo::Event>& events, const juce::String& category)
{
    for (const auto& event : events)
        if (event.category == category)
            return event.detail;

    return "<missing>";
}

juce::StringArray categoriesOf (const std::vector<SystemInfo::Event>& events)
{
    juce::StringArray categories;

    for (const auto& event : events)
        categories.add (event.category);

    return categories;
}

// A logging run whose writer pass the test runs itself; stopped and reset again afterwards.
class LoggedSystemInfo : public ::testing::Test
{
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }

    static void reset()
    {
        auto& logger = DiagnosticsLogger::getInstance();
        // Stopped first so that no writer is at work while the state is reset and the log files
        // are deleted.
        logger.stop();
        logger.resetForTesting();
        TestHome::wipe();
    }

    juce::String writtenLog()
    {
        // The tests start the logger without its writer thread, so this pass is what moves the
        // queued events to the file; the file is read only afterwards.
        logger.runWriterPassForTesting (true);
        return logger.getCurrentLogFile().loadFileAsString();
    }

    DiagnosticsLogger& logger = DiagnosticsLogger::getInstance();
};
} // namespace

TEST (SystemInfo, ProcessorAndFirmwareFromTheFakeMachine)
{
    FakeMachine machine;
    const auto events = SystemInfo::systemEvents (machine.roots());

    EXPECT_EQ (categoriesOf (events), juce::StringArray ("cpuInfo", "firmware"));
    // Here 0x0000012a loses its leading zeros, 3700.612 MHz rounds to 3701 and AuthenticAMD
    // becomes AMD64.
    EXPECT_EQ (detailOf (events, "cpuInfo"),
               "name=Fake 16-Core Test Processor;id=AMD64 Family 25 Model 33 Stepping 0;microcode=0x12a;"
               "prevMicrocode=?;updateStatus=;mhz=3701");
    EXPECT_EQ (detailOf (events, "firmware"),
               "bios=Fake BIOS Inc. F12;biosDate=03/14/2023;board=Board Maker X570 FAKE;system=Fake Desktop");

    for (const auto& event : events)
        EXPECT_FALSE (event.detail.contains (secret)) << event.detail;
}

TEST (SystemInfo, MissingOrOddValuesGiveEmptyTextOrAQuestionMark)
{
    struct Case
    {
        const char* name;
        juce::String cpuinfo;
        const char* expected;
    };

    // What cannot be read as a number gives ? for the microcode and nothing for the speed. Ten hex
    // digits do not fit a 32-bit revision, so 0x1234567890 gives ? too, while 0x0 is a real value
    // and stays. The identifier stays empty when its fields are absent.
    const Case cases[] {
        { "no cpuinfo", {}, "name=;id=;microcode=?;prevMicrocode=?;updateStatus=;mhz=" },
        { "upper-case microcode", "model name\t: A\nmicrocode\t: 0x0A0011D1\n", "name=A;id=;microcode=0xa0011d1;prevMicrocode=?;updateStatus=;mhz=" },
        { "microcode zero", "microcode\t: 0x0\n", "name=;id=;microcode=0x0;prevMicrocode=?;updateStatus=;mhz=" },
        { "microcode not a number", "microcode\t: n/a\ncpu MHz\t: 1,5\n", "name=;id=;microcode=?;prevMicrocode=?;updateStatus=;mhz=" },
        { "microcode too long", "microcode\t: 0x1234567890\n", "name=;id=;microcode=?;prevMicrocode=?;updateStatus=;mhz=" },
        { "Intel identifier", "vendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t: 158\nstepping\t: 10\ncpu MHz\t: 2903.999\n",
          "name=;id=Intel64 Family 6 Model 158 Stepping 10;microcode=?;prevMicrocode=?;updateStatus=;mhz=2904" },
    };

    for (const auto& cpuCase : cases)
    {
        SCOPED_TRACE (cpuCase.name);
        FakeMachine machine;
        machine.remove ("proc/cpuinfo");

        if (cpuCase.cpuinfo.isNotEmpty())
            machine.write ("proc/cpuinfo", cpuCase.cpuinfo);

        EXPECT_EQ (detailOf (SystemInfo::systemEvents (machine.roots()), "cpuInfo"), cpuCase.expected);
    }

    // Without the speed in cpuinfo the highest cpufreq speed stands in.
    FakeMachine machine;
    machine.write ("proc/cpuinfo", "model name\t: B\n");
    // cpufreq gives kHz, so 4400000 becomes 4400 MHz.
    machine.write ("sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "4400000\n");
    EXPECT_TRUE (detailOf (SystemInfo::systemEvents (machine.roots()), "cpuInfo").endsWith (";mhz=4400"));

    // Control characters cannot reach the log line; a firmware without DMI gives empty values.
    machine.write ("sys/class/dmi/id/bios_vendor", "Evil\r\n\tEVENT,1.0,forged\r\n");
    // The run \r\n\t shrinks to one space and the trailing line end goes. Commas stay at this
    // stage; the logger replaces them on the way to the file.
    EXPECT_TRUE (detailOf (SystemInfo::systemEvents (machine.roots()), "firmware").startsWith ("bios=Evil EVENT,1.0,forged F12;"));

    machine.remove ("sys/class/dmi");
    // The space that joins vendor and version, or vendor and name, remains when both are empty.
    EXPECT_EQ (detailOf (SystemInfo::systemEvents (machine.roots()), "firmware"), "bios= ;biosDate=;board= ;system=");
}

TEST (SystemInfo, RevisionText)
{
    // A revision of zero is known and differs from an unknown one. The largest value shows that
    // the number is treated as unsigned.
    const std::pair<std::optional<std::uint32_t>, const char*> cases[] {
        { std::nullopt, "?" }, { 0u, "0x0" }, { 0x12au, "0x12a" }, { 0xffffffffu, "0xffffffff" }, { 0x0a0011d1u, "0xa0011d1" }
    };

    for (const auto& [revision, text] : cases)
        EXPECT_EQ (SystemInfo::formatRevision (revision), text);
}

TEST (SystemInfo, GraphicsReportsTheFirstFourCardsAndTheLoadedLibraries)
{
    FakeMachine machine;
    const juce::StringArray loaded { "libc.so.6", "libvulkan.so.1", "libGLX_mesa.so.0", "libGL.so.1",
                                     "libGLX_nvidia_fake.so", "libEGL_mesa.so.0" };
    const auto events = SystemInfo::graphicsEvents (machine.roots(), loaded);

    // Card numbers 0 to 3 are reported, which makes three events because 2 is absent; card 4 is
    // left out though only three were found.
    EXPECT_EQ (categoriesOf (events), juce::StringArray ("gpu", "gpu", "gpu", "gfxModules"));
    ASSERT_EQ (events.size(), 4u);
    EXPECT_EQ (events[0].detail, "idx=0;desc=PCI 1002:73bf (amdgpu);driver=6.1.0-fake-amd64;vendor=AMD");
    EXPECT_EQ (events[1].detail, "idx=1;desc=PCI 8086:9bc5 (i915);driver=6.1.0-fake-amd64;vendor=Intel");
    // idx is the card's own number, 3, not its position in the list.
    EXPECT_EQ (events[2].detail, "idx=3;desc=PCI 10de:2684 (nvidia);driver=535.104.05;vendor=NVIDIA");
    // The order is not that of the loaded list, version suffixes are cut off, and names such as
    // libc.so.6 and libEGL_mesa.so.0 are left out.
    EXPECT_EQ (events[3].detail, "libGL.so libvulkan.so libGLX_mesa.so");

    // Nothing loaded and no cards: only the module event, saying so.
    machine.remove ("sys/class/drm");
    const auto bare = SystemInfo::graphicsEvents (machine.roots(), { "libc.so.6" });
    EXPECT_EQ (categoriesOf (bare), juce::StringArray ("gfxModules"));
    EXPECT_EQ (detailOf (bare, "gfxModules"), "(none)");
}

TEST (SystemInfo, CardWithoutIdsOrDriverWritesNothing)
{
    FakeMachine machine;
    machine.remove ("sys/class/drm");
    machine.write ("sys/class/drm/card0/uevent", "MAJOR=226\n");  // a card whose device is unknown
    // The links went with the removed folder, so device is a plain folder here and holds no driver
    // link.
    machine.write ("sys/class/drm/card1/device/vendor", "0x1af4\n");  // ids without a bound driver
    machine.write ("sys/class/drm/card1/device/device", "0x1050\n");

    const auto events = SystemInfo::graphicsEvents (machine.roots(), {});
    EXPECT_EQ (categoriesOf (events), juce::StringArray ("gpu", "gfxModules"));
    // card0 gives no event. card1 gives one without a driver name in brackets, and driver= stays
    // empty although the kernel release is available.
    EXPECT_EQ (detailOf (events, "gpu"), "idx=1;desc=PCI 1af4:1050;driver=;vendor=Red Hat");
}

TEST_F (LoggedSystemInfo, ReportsReachTheLogOnlyWhileLoggingIsOn)
{
    FakeMachine machine;
    // The libraries are passed as a function, so the count shows whether the loaded ones were
    // looked up at all, not merely whether they were logged.
    int moduleLookups = 0;
    auto modules = [&moduleLookups]
    {
        ++moduleLookups;
        return juce::StringArray { "libvulkan.so.1" };
    };

    // Off: nothing is looked at and nothing is queued.
    ASSERT_FALSE (logger.enabled.load());
    SystemInfo::logSystemInfo (logger, machine.roots());
    SystemInfo::logGraphicsInfo (logger, machine.roots(), modules);
    EXPECT_EQ (moduleLookups, 0);

    logger.startWithoutWriterThreadForTesting();
    ASSERT_TRUE (logger.enabled.load());
    SystemInfo::logSystemInfo (logger, machine.roots());
    SystemInfo::logGraphicsInfo (logger, machine.roots(), modules);
    const auto log = writtenLog();

    EXPECT_EQ (moduleLookups, 1);
    EXPECT_TRUE (log.contains (",cpuInfo,")) << log;
    EXPECT_TRUE (log.contains ("name=Fake 16-Core Test Processor;id=AMD64 Family 25 Model 33 Stepping 0;"));
    EXPECT_TRUE (log.contains (",firmware,"));
    EXPECT_TRUE (log.contains ("idx=3;desc=PCI 10de:2684 (nvidia)"));
    EXPECT_TRUE (log.contains (",gfxModules,libvulkan.so"));
    EXPECT_FALSE (log.contains ("idx=2;"));
    EXPECT_FALSE (log.contains ("idx=4;"));
    EXPECT_FALSE (log.contains (secret));
    EXPECT_FALSE (log.contains ("Second Processor"));
}

TEST_F (LoggedSystemInfo, RealMachineSmokeTest)
{
    logger.startWithoutWriterThreadForTesting();
    ASSERT_TRUE (logger.enabled.load());

    logger.logSystemInfo();
    SystemInfo::logGraphicsInfo (logger);
    const auto log = writtenLog();

    juce::StringArray lines;
    lines.addLines (log);
    // One of each is expected whatever the machine: missing DMI values still leave a firmware
    // event with empty fields, and no graphics library gives (none).
    int cpuEvents = 0, firmwareEvents = 0, moduleEvents = 0;

    for (const auto& line : lines)
    {
        cpuEvents += line.contains (",cpuInfo,name=") ? 1 : 0;
        firmwareEvents += line.contains (",firmware,bios=") ? 1 : 0;
        moduleEvents += line.contains (",gfxModules,") ? 1 : 0;
    }

    EXPECT_EQ (cpuEvents, 1) << log;
    EXPECT_EQ (firmwareEvents, 1);
    EXPECT_EQ (moduleEvents, 1);

    // The processor's name as the kernel reports it, where it does.
    const auto processor = HardwareFacts::readProcessor ({});
    // Without a name from the kernel both sides are empty and name=; is still found.
    EXPECT_TRUE (log.contains ("name=" + processor.name + ";"));

    // Identifying files, where this machine has them and they can be read, never reach the log.
    for (const char* name : { "product_serial", "product_uuid", "board_serial", "chassis_serial" })
    {
        const auto value = HardwareFacts::readSmallTextFile (juce::File ("/sys/class/dmi/id").getChildFile (name)).trim();

        // A very short value, such as a lone 0, could occur in the log by chance, so its presence
        // would prove nothing.
        if (value.length() >= 4)
        {
            EXPECT_FALSE (log.contains (value)) << name;
        }
    }
}
