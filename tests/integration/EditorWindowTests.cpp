// The plug-in's own window, hosted as a DAW hosts it: amalgora-host opens the bundle's view in a top-level X
// window, real pointer and key events arrive through the X server and screenshots come from it.

#include "BundleUnderTest.h"
#include "PrivateDisplay.h"
#include "support/StandInProgram.h"
#include "support/TestHome.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
struct WindowRun
{
    int exitCode = -1;
    juce::StringArray sizes;  // "WxH" of every "size" action, in order
    juce::StringArray params; // "<id> <normalised> <text>" of every "param" action, in order
    juce::Array<int> forks;   // the count of every "forks" action, in order
    juce::String output;

    // The normalised value the host saw at the n-th "param" action.
    float paramValue (int n) const
    {
        return juce::StringArray::fromTokens (params[n], " ", "")[1].getFloatValue();
    }
};

// The host's window on the display the tests share, or on the X display named.
WindowRun runWindow (const juce::StringArray& arguments, const juce::String& display = {})
{
    juce::StringArray command;

    if (display.isNotEmpty())
        command.addArray ({ "env", "DISPLAY=" + display });

    command.addArray ({ AMALGORA_HOST_EXECUTABLE, "window", BundleUnderTest::bundle().getFullPathName() });
    command.addArray (arguments);

    juce::ChildProcess process;
    WindowRun run;

    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return run;

    run.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (120000);
    run.exitCode = (int) process.getExitCode();

    for (const auto& line : juce::StringArray::fromLines (run.output))
        if (line.startsWith ("size "))
            run.sizes.add (line.fromFirstOccurrenceOf ("size ", false, false).trim());
        else if (line.startsWith ("param "))
            run.params.add (line.fromFirstOccurrenceOf ("param ", false, false).trim());
        else if (line.startsWith ("forks "))
            run.forks.add (line.fromFirstOccurrenceOf ("forks ", false, false).getIntValue());

    return run;
}

juce::Image loadPng (const juce::File& file)
{
    return juce::ImageFileFormat::loadFrom (file);
}

// The plug-in's own state in a state file written by the host, which keeps it base64-encoded in the
// "IComponent" element of its own.
std::unique_ptr<juce::XmlElement> pluginStateIn (const juce::File& hostStateFile)
{
    juce::MemoryBlock hostState, pluginState;

    if (! hostStateFile.loadFileAsData (hostState))
        return {};

    const auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    const auto* component = head != nullptr ? head->getChildByName ("IComponent") : nullptr;

    if (component == nullptr || ! pluginState.fromBase64Encoding (component->getAllSubText()))
        return {};

    return juce::AudioProcessor::getXmlFromBinary (pluginState.getData(), (int) pluginState.getSize());
}

// Header band of the window: the theme's panel colour.
const juce::Colour headerColour (0xff12122a);
const auto headerHex = headerColour.toDisplayString (false);

bool isHeaderColour (juce::Colour c)
{
    return std::abs (c.getRed() - headerColour.getRed()) <= 2 && std::abs (c.getGreen() - headerColour.getGreen()) <= 2
           && std::abs (c.getBlue() - headerColour.getBlue()) <= 2;
}

struct HostWindow : ::testing::Test
{
    void SetUp() override
    {
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            GTEST_SKIP() << "needs an X display (the test suite runs under xvfb-run)";
    }

    juce::File scratch (const juce::String& name) const { return TestHome::folder().getChildFile (name); }
};
} // namespace

TEST_F (HostWindow, ClickOnTheLayoutToggleGrowsTheWindowToTheExtendedLayout)
{
    const auto compact = scratch ("compact.png");
    const auto extended = scratch ("extended.png");
    // The transition takes about a dozen ticks; on a loaded machine they come late, so wait for the size, and
    // before each screenshot for the header or footer band to be painted.
    const auto run = runWindow ({ "--do", "size", "--do", "waitcolour:300,20," + headerHex, "--do",
                                  "screenshot:" + compact.getFullPathName(), "--do", "click:539,532", "--do",
                                  "waitsize:1078,850", "--do", "size", "--do", "waitcolour:300,845," + headerHex,
                                  "--screenshot", extended.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    ASSERT_EQ (run.sizes, juce::StringArray ({ "1078x590", "1078x850" })) << run.output;

    const auto before = loadPng (compact);
    const auto after = loadPng (extended);
    ASSERT_EQ (before.getWidth(), 1078);
    ASSERT_EQ (before.getHeight(), 590);
    ASSERT_EQ (after.getHeight(), 850);
    EXPECT_TRUE (isHeaderColour (before.getPixelAt (300, 20)));
    EXPECT_TRUE (isHeaderColour (after.getPixelAt (300, 845))) << "footer band at the new bottom";
    EXPECT_FALSE (isHeaderColour (before.getPixelAt (300, 300))) << "background below the header";
}

// Real pointer events on the window's controls change the parameters the host sees.
TEST_F (HostWindow, DraggingAKnobAndClickingASwitchAndAButtonChangeTheHostsParameters)
{
    const auto run = runWindow ({ "--set", "transTolerance=@0.5", "--set", "transPattern=@0", "--set", "unityMode=@0",
                                  "--do", "param:transTolerance", "--do", "param:transPattern", "--do", "param:unityMode",
                                  // the transformer knob (column 1), dragged upwards
                                  "--do", "drag:234,355,234,305", "--do", "param:transTolerance",
                                  // the "B" half of the transformer switch below it
                                  "--do", "click:267,441", "--do", "param:transPattern",
                                  // "Unity" in the left strip
                                  "--do", "click:83,233", "--do", "param:unityMode" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    ASSERT_EQ (run.params.size(), 6) << run.output;
    EXPECT_NEAR (run.paramValue (0), 0.5f, 0.01f);
    EXPECT_GT (run.paramValue (3), 0.55f) << "dragging up turns the knob up: " << run.params[3];
    EXPECT_EQ (run.paramValue (1), 0.0f);
    EXPECT_EQ (run.paramValue (4), 1.0f) << run.params[4];
    EXPECT_EQ (run.paramValue (2), 0.0f);
    EXPECT_EQ (run.paramValue (5), 1.0f) << run.params[5];
}

TEST_F (HostWindow, HostResizeScalesTheWholeWindow)
{
    const auto large = scratch ("large.png");
    // At the old scale the point lies below the header: it shows the header colour once the new scale is painted.
    const auto run = runWindow ({ "--size", "1617x885", "--audio", "--do", "waitcolour:400,58," + headerHex, "--do",
                                  "size", "--screenshot", large.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    ASSERT_EQ (run.sizes, juce::StringArray ({ "1617x885" }));

    const auto image = loadPng (large);
    ASSERT_EQ (image.getWidth(), 1617);
    EXPECT_TRUE (isHeaderColour (image.getPixelAt (400, 58)));
    EXPECT_FALSE (isHeaderColour (image.getPixelAt (400, 62))) << "the header band ends at 60 px, then the hairline";
}

TEST_F (HostWindow, SizeOutsideTheLimitsIsConstrainedByThePlugin)
{
    const auto run = runWindow ({ "--size", "400x200", "--do", "size", "--do", "resize:3000,3000", "--do", "size" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    ASSERT_EQ (run.sizes.size(), 2);
    // JUCE's constrainer fits the fixed aspect ratio within a pixel of the limits.
    EXPECT_TRUE (run.sizes[0] == "808x442" || run.sizes[0] == "808x443") << run.sizes[0];
    EXPECT_TRUE (run.sizes[1] == "1617x885" || run.sizes[1] == "1616x885") << run.sizes[1];
}

TEST_F (HostWindow, UnknownActionFailsWithAMessage)
{
    const auto run = runWindow ({ "--do", "juggle:1,2" });
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_TRUE (run.output.contains ("Unknown window action")) << run.output;
}

// A DAW closes and opens a plug-in's window while the audio goes on: the view comes back at the size it had,
// the load measurement sees the audio thread in every state (view closed, window closed, open again), and
// what needs a window fails without one. With each measurement the host tells the audio thread's blocks and
// its longest, so a share of nothing shows whether the thread was held up inside a block or not run at all.
TEST_F (HostWindow, ClosingAndOpeningTheWindowKeepsItsSizeAndTheAudio)
{
    const auto run = runWindow ({ "--audio", "--size", "1617x885", "--do", "size", "--do", "close:view", "--do",
                                  "cpu:300", "--do", "close", "--do", "cpu:300", "--do", "open", "--do", "size", "--do",
                                  "cpu:300" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (run.sizes, juce::StringArray ({ "1617x885", "1617x885" })) << run.output;

    juce::Array<double> audioShares;
    int messageLines = 0, audioBlockLines = 0;

    for (const auto& line : juce::StringArray::fromLines (run.output))
    {
        if (line.startsWith ("cpu thread ") && line.contains ("\"host audio\""))
            audioShares.add (line.fromLastOccurrenceOf (" ", false, false).getDoubleValue());

        messageLines += line.startsWith ("cpu thread ") && line.contains (" message ") ? 1 : 0;
        audioBlockLines += line.startsWith ("audio blocks ") ? 1 : 0;
    }

    ASSERT_EQ (audioShares.size(), 3) << run.output;
    EXPECT_EQ (messageLines, 3) << run.output;
    EXPECT_EQ (audioBlockLines, 3) << run.output;

    for (const auto share : audioShares)
        EXPECT_GT (share, 0.0) << run.output;

    for (const auto* closing : { "close", "close:view" })
    {
        const auto closed = runWindow ({ "--do", closing, "--do", "click:10,10" });
        EXPECT_EQ (closed.exitCode, 1) << closing;
        EXPECT_TRUE (closed.output.contains ("no editor window")) << closed.output;
    }
}

// Without a view the plug-in runs a message thread of its own, which each view stops and each closing starts
// again. Opened and closed over and over while audio runs, in both ways a DAW closes a window, the plug-in
// tells the host of every new latency (through that thread while closed, through the host's loop while
// open), and the host exits with the thread waiting idle, its last change heard: nothing may hang.
TEST_F (HostWindow, LatencyChangesReachTheHostWhileTheViewOpensAndClosesAgainAndAgain)
{
    juce::StringArray arguments { "--audio", "--set", "tubeBypass=@1" };
    const auto add = [&] (juce::StringArray actions)
    {
        for (const auto& action : actions)
            arguments.addArray ({ "--do", action });
    };

    for (int round = 0; round < 3; ++round)
    {
        for (const auto* closing : { "close", "close:view" })
        {
            add ({ closing, "set:oversample=1x", "waitlatency:0", "set:oversample=2x", "waitlatency:97" });
            add ({ "open", "set:oversample=1x", "waitlatency:0", "set:oversample=4x", "waitlatency:97" });
        }
    }

    add ({ "close", "set:oversample=1x", "waitlatency:0" });

    const auto run = runWindow (arguments);
    EXPECT_EQ (run.exitCode, 0) << run.output;
}

// The first Professional choice of the process asks first; "Cancel" keeps the mode, and the next press
// switches at once. The notice's buttons lie centred under its text (OK left, Cancel right).
TEST_F (HostWindow, TheProfessionalNoticeAsksOnceAndCancelKeepsTheMode)
{
    const auto notice = scratch ("notice.png");
    // The notice's panel colour, painted where the window's middle showed the background before.
    const auto run = runWindow ({ "--do", "param:modelMode", "--do", "click:822,20", "--do", "waitcolour:539,300,0c0c13",
                                  "--do", "screenshot:" + notice.getFullPathName(), "--do", "param:modelMode", "--do",
                                  "click:574,371", "--do", "settle", "--do", "param:modelMode", "--do",
                                  "click:822,20", "--do", "settle", "--do", "param:modelMode" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    ASSERT_EQ (run.params.size(), 4) << run.output;
    EXPECT_EQ (run.params[0], run.params[1]) << "the notice changes nothing yet";
    EXPECT_EQ (run.params[1], run.params[2]) << "Cancel keeps the mode";
    EXPECT_NE (run.params[3], run.params[2]) << "the second press switches without asking: " << run.params[3];

    const auto image = loadPng (notice);
    ASSERT_TRUE (image.isValid());
    EXPECT_FALSE (isHeaderColour (image.getPixelAt (539, 300))) << "the notice covers the window's middle";
}

// The window's own gestures through the bundle, at 100 %: a preset chosen from the preset box's menu, footer
// drags, typed entry after "Value Edit" is ticked in the settings menu, and mutes by right-click and
// Ctrl-click, which the host finds in the state it saves.
TEST_F (HostWindow, GesturesChangeWhatTheHostSeesAndMutesGoIntoTheSavedState)
{
    const auto state = scratch ("gestures.state");
    const auto run = runWindow ({
        "--set", "tubeDrive=@0.9", "--do", "param:tubeDrive",
        // the preset box, then its "Factory Default" row
        "--do", "click:264,20", "--do", "click:240,81", "--do", "param:tubeDrive",
        // the ceiling readout 40 units left, the dry/wet readout 80 units left (its vertical 5 does not count)
        "--do", "drag:640,570,600,570", "--do", "param:analogClipCeil",
        "--do", "drag:820,570,740,575", "--do", "param:dryWet",
        // the gear, "Value Edit", the gear again (closes the menu); then "50" typed into the ceiling readout
        "--do", "click:1054,20", "--do", "click:925,215", "--do", "click:1054,20",
        "--do", "doubleclick:640,570", "--do", "settle", "--do", "key:5", "--do", "key:0", "--do", "key:Return",
        "--do", "settle", "--do", "param:analogClipCeil",
        // the extended layout; mutes: Core Hysteresis by right-click, Analog Expansion by Ctrl-click, Clip
        // Symmetry twice (on and off again), the dry/wet readout by Ctrl-click
        "--do", "click:539,532", "--do", "waitsize:1078,850",
        "--do", "rightclick:234,595", "--do", "ctrlclick:83,595", "--do", "rightclick:687,709",
        "--do", "rightclick:690,712", "--do", "ctrlclick:820,830",
        "--state-out", state.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    ASSERT_EQ (run.params.size(), 5) << run.output;
    EXPECT_NEAR (run.paramValue (0), 0.9f, 0.001f);
    EXPECT_NEAR (run.paramValue (1), 0.5f, 0.001f) << "the factory default's Tube Drive: " << run.params[1];
    EXPECT_NEAR (run.paramValue (2), 0.8f, 0.006f) << run.params[2];
    EXPECT_NEAR (run.paramValue (3), 0.6f, 0.006f) << run.params[3];
    EXPECT_NEAR (run.paramValue (4), 0.5f, 0.001f) << "typed 50: " << run.params[4];

    const auto saved = pluginStateIn (state);
    ASSERT_NE (saved, nullptr);
    const std::pair<const char*, bool> mutes[] { { "muteHyst", true },     { "muteExpansion", true },
                                                 { "muteClipSym", false }, { "muteDryWet", true },
                                                 { "muteLfo", false },     { "muteBloom", false },
                                                 { "muteClipCh", false } };

    for (const auto& [key, muted] : mutes)
        EXPECT_EQ (saved->getBoolAttribute (key), muted) << key;
}

// When a process's first JUCE window opens, JUCE starts its window system (its Desktop); on X11 it asked the
// desktop's settings by forking child processes (gsettings) wherever no XSETTINGS manager answers: for the
// dark mode, and on a display with a window manager's work area for each screen's scale. A fork makes the
// whole process copy-on-write and the host's audio thread stalls on the page faults. The host's own JUCE
// (Debian's) still does it, before the plug-in opens its window: the count sees it. The plug-in's must not,
// while the audio plays.
namespace
{
struct WindowSystemCase
{
    const char* name;
    bool workArea;
    int hostForksAtLeast;
};

class FirstPluginWindow : public ::testing::TestWithParam<WindowSystemCase>
{
};

void PrintTo (const WindowSystemCase& windowSystem, std::ostream* stream)
{
    *stream << windowSystem.name;
}

std::string caseName (const ::testing::TestParamInfo<WindowSystemCase>& info)
{
    return info.param.name;
}
} // namespace

TEST_P (FirstPluginWindow, OpensWithoutForkingTheHostsProcess)
{
    PrivateDisplay display;
    ASSERT_TRUE (display.isOpen()) << "Xvfb did not start";

    if (GetParam().workArea)
        display.stateWorkArea();

    const auto run = runWindow ({ "--audio", "--closed", "--do", "forks", "--do", "open", "--do", "forks" },
                                display.getName());
    ASSERT_EQ (run.exitCode, 0) << run.output;
    ASSERT_EQ (run.forks.size(), 2) << run.output;
    EXPECT_GE (run.forks[0], GetParam().hostForksAtLeast)
        << "the count misses the forks of the host's own window system (gsettings)";
    EXPECT_EQ (run.forks[1], run.forks[0]) << "the plug-in forked while its window opened";
}

INSTANTIATE_TEST_SUITE_P (Desktops, FirstPluginWindow,
                          ::testing::Values (WindowSystemCase { "NoWindowManager", false, 1 },
                                             WindowSystemCase { "WindowManagersWorkArea", true, 2 }),
                          caseName);

// The window's buttons that start another program: the maker's page opens in the desktop's browser (xdg-open),
// the preset buttons show the desktop's file dialog (zenity). Such a click comes while the audio plays, so the
// plug-in must start the program without forking the host's process, and the program must still be started,
// with the arguments that do the job. A stand-in for it, first on the PATH, writes the arguments it was given
// into a file (whole, by renaming) and exits; a dialog cancelled, as far as the plug-in knows.
namespace
{
struct ProgramCase
{
    const char* name;
    const char* program;
    const char* click; // the button's centre in the compact view
    std::vector<const char*> leadingArguments;
};

class ProgramStartingButton : public ::testing::TestWithParam<ProgramCase>
{
};

void PrintTo (const ProgramCase& programCase, std::ostream* stream)
{
    *stream << programCase.name;
}

std::string programCaseName (const ::testing::TestParamInfo<ProgramCase>& info)
{
    return info.param.name;
}

// The stand-in records the arguments of its run whole (written aside, then renamed), so the file's appearing
// means the run is done.
class RecordingStandIn
{
public:
    RecordingStandIn (const juce::File& folder, const juce::String& name)
        : record (folder.getChildFile ("arguments.txt")),
          program (folder, name,
                   "printf '%s\\n' \"$@\" > '" + partial() + "' && mv '" + partial() + "' '" + record.getFullPathName() + "'")
    {
    }

    juce::StringArray arguments() const { return juce::StringArray::fromLines (record.loadFileAsString().trimEnd()); }

    const juce::File record;

private:
    juce::String partial() const { return record.getSiblingFile ("arguments.part").getFullPathName(); }

    const StandInProgram program;
};
} // namespace

TEST_P (ProgramStartingButton, StartsItsProgramWithoutForkingTheHostsProcess)
{
    PrivateDisplay display;
    ASSERT_TRUE (display.isOpen()) << "Xvfb did not start";
    TestHome::wipe();
    const RecordingStandIn program (TestHome::folder().getChildFile ("stand-ins"), GetParam().program);

    const auto run = runWindow ({ "--audio", "--do", "forks", "--do", juce::String ("click:") + GetParam().click,
                                  "--do", "waitfile:" + program.record.getFullPathName(), "--do", "forks" },
                                display.getName());
    ASSERT_EQ (run.exitCode, 0) << run.output;
    ASSERT_EQ (run.forks.size(), 2) << run.output;
    EXPECT_EQ (run.forks[1], run.forks[0]) << "the plug-in forked to start " << GetParam().program;

    const auto arguments = program.arguments();
    ASSERT_GE (arguments.size(), (int) GetParam().leadingArguments.size()) << arguments.joinIntoString (" ");

    for (size_t i = 0; i < GetParam().leadingArguments.size(); ++i)
        EXPECT_EQ (arguments[(int) i], GetParam().leadingArguments[i]) << arguments.joinIntoString (" ");
}

INSTANTIATE_TEST_SUITE_P (
    Buttons, ProgramStartingButton,
    ::testing::Values (
        ProgramCase { "MakersPage", "xdg-open", "23,570", { "https://www.orvelle.com/products" } },
        ProgramCase { "SavePreset", "zenity", "394,20",
                      { "--file-selection", "--title=Save Preset", "--save", "--file-filter=*.orvp" } },
        ProgramCase { "LoadPreset", "zenity", "430,20", { "--file-selection", "--title=Load Preset", "--file-filter=*.orvp" } }),
    programCaseName);
