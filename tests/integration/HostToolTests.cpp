// The command-line host, run as a user runs it.

#include "BundleUnderTest.h"
#include "Signals.h"
#include "support/TestHome.h"

namespace
{
// What one finished run of the tool left behind: its exit code and the text of the one stream that
// was captured.
struct Run
{
    // Stays -1 when the process cannot be started, a code no test here expects, so a tool that
    // never ran fails the exit code check.
    int exitCode = -1;
    juce::String output;
};

// Runs amalgora-host; the output is stdout, or stderr when asked for.
Run runHost (const juce::StringArray& arguments, bool wantErrors = false)
{
    // Each element reaches the tool as one argument, so paths with spaces and settings such as
    // "Tube Drive=62.5" need no quoting.
    juce::StringArray command { AMALGORA_HOST_EXECUTABLE };
    command.addArray (arguments);

    juce::ChildProcess process;
    Run run;

    // Only one stream is captured: JSON from stdout must parse without messages mixed in, and the
    // tests of reasons and latency read stderr.
    if (! process.start (command, wantErrors ? juce::ChildProcess::wantStdErr : juce::ChildProcess::wantStdOut))
        return run;

    // Reading comes before waiting: it drains the pipe until the tool closes it. Waiting first
    // could stall a tool that fills the pipe. The exit code is read last, once the process has
    // ended.
    run.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (120000);
    run.exitCode = (int) process.getExitCode();
    return run;
}

juce::String bundlePath()
{
    return BundleUnderTest::bundle().getFullPathName();
}

// Builds the path only and creates nothing. Tests that pass the same name share one file.
juce::File scratchFile (const juce::String& name)
{
    return TestHome::folder().getChildFile (name);
}

// Each parameter's name and text in a state file, as `state show --json` prints them; empty when it fails.
std::map<juce::String, juce::String> parameterTextsIn (const juce::File& state)
{
    const auto show = runHost ({ "state", "show", bundlePath(), "--in", state.getFullPathName(), "--json" });
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. After a failure the parsing goes on, and output that is no JSON array gives
    // an empty map.
    EXPECT_EQ (show.exitCode, 0);

    const auto json = juce::JSON::parse (show.output);
    std::map<juce::String, juce::String> texts;

    if (const auto* parameters = json.getArray())
        for (const auto& p : *parameters)
            texts[p["name"].toString()] = p["text"].toString();

    return texts;
}

TEST (HostTool, InfoAsJsonListsThePluginAndItsParameters)
{
    const auto run = runHost ({ "info", bundlePath(), "--json" });
    ASSERT_EQ (run.exitCode, 0);

    const auto json = juce::JSON::parse (run.output);
    EXPECT_EQ (json["name"].toString(), "VRX-707 Amalgora");
    EXPECT_EQ (json["vendor"].toString(), "Orvelle");
    // Compared as a var rather than cast to int, so an absent key fails instead of reading as 0.
    EXPECT_EQ (json["latencySamples"], juce::var (0));
    EXPECT_TRUE ((bool) json["layouts"]["mono-stereo"]);
    EXPECT_FALSE ((bool) json["layouts"]["stereo-mono"]);

    const auto* parameters = json["parameters"].getArray();
    // These two checks guard the indexing below, which reads entries 0 and 39. The positions are
    // part of what is tested: inserting or moving a parameter changes them.
    ASSERT_NE (parameters, nullptr);
    ASSERT_EQ (parameters->size(), 54);
    EXPECT_EQ ((*parameters)[0]["name"].toString(), "Input Trim");
    EXPECT_EQ ((*parameters)[0]["id"].toString(), juce::String (AmalgoraHost::PluginHost::vstParameterIdFor ("inputTrim")));
    EXPECT_TRUE ((bool) (*parameters)[39]["bypass"]);
}

TEST (HostTool, RendersAGeneratedSignalToFloatWav)
{
    struct Case
    {
        const char* channels;
        const char* precision;
        int outputChannels;
    };

    // "1to2" feeds one channel and expects two in the file; the other two cases keep their channel
    // count.
    const Case cases[] { { "1", "float", 1 }, { "1to2", "double", 2 }, { "2", "float", 2 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.channels) + " " + c.precision);
        // The channel text is in the name, so each case writes a file of its own.
        const auto out = scratchFile (juce::String ("render-") + c.channels + ".wav");

        const auto run = runHost ({ "render", bundlePath(), "--signal", "noise:-6:3", "--length", "0.25", "--rate", "44100",
                                    "--blocks", "64,17,512", "--channels", c.channels, "--precision", c.precision,
                                    "--set", "oversample=1x", "--set", "lpfBypass=@1", "--set", "hpfBypass=@1",
                                    "--set", "clipBypass=@1", "--set", "tubeBypass=@1", "--set", "transBypass=@1",
                                    "--out", out.getFullPathName() });
        ASSERT_EQ (run.exitCode, 0);

        juce::AudioBuffer<double> rendered;
        double rate = 0.0;
        ASSERT_TRUE (AmalgoraHost::readAudioFile (out, rendered, rate).wasOk());
        EXPECT_EQ (rate, 44100.0);
        ASSERT_EQ (rendered.getNumChannels(), c.outputChannels);

        // At 1x with every stage and filter off the plug-in passes the signal through, so the file holds the
        // generated signal rounded to float.
        AmalgoraHost::SignalShape shape;
        ASSERT_TRUE (AmalgoraHost::parseSignal ("noise:-6:3", shape).wasOk());
        // 0.25 s at 44100 Hz is 11025 samples. One channel is enough, since every rendered channel
        // is compared with it, both sides of the stereo cases included.
        const auto expected = AmalgoraHost::generateSignal (shape, 1, 11025, 44100.0);
        ASSERT_EQ (rendered.getNumSamples(), expected.getNumSamples());

        for (int channel = 0; channel < rendered.getNumChannels(); ++channel)
            for (int i = 0; i < expected.getNumSamples(); ++i)
                ASSERT_EQ ((float) rendered.getSample (channel, i), (float) expected.getSample (0, i))
                    << "channel " << channel << " sample " << i;
    }
}

TEST (HostTool, StateWrittenByRenderRestoresItsSettings)
{
    const auto state = scratchFile ("render.state");
    // The settings take three forms: an id with a display text, a display name with a number, and
    // an id with a normalised value after "@". So dryWet=@0.25 must come back as "25.0 %".
    const auto render = runHost ({ "render", bundlePath(), "--signal", "sine:440", "--length", "0.1",
                                   "--set", "oversample=4x", "--set", "Tube Drive=62.5", "--set", "dryWet=@0.25",
                                   "--out", scratchFile ("state.wav").getFullPathName(),
                                   "--state-out", state.getFullPathName() });
    ASSERT_EQ (render.exitCode, 0);

    // Not const, because the map's [] inserts what it does not find. A missing parameter then
    // reads as an empty text and fails its comparison.
    auto texts = parameterTextsIn (state);

    EXPECT_EQ (texts["Oversampling"], "4x");
    EXPECT_EQ (texts["Tube Drive"], "62.5 %");
    EXPECT_EQ (texts["Dry/Wet"], "25.0 %");
}

TEST (HostTool, ChangesMadeDuringAnAudioThreadRenderReachThePlugin)
{
    const auto state = scratchFile ("changes.state");
    // Both changes fall inside the 0.3 s render. The saved state must show them, not the 4x set at
    // the start.
    const auto render = runHost ({ "render", bundlePath(), "--signal", "sine:440", "--length", "0.3", "--audio-thread",
                                   "--set", "oversample=4x", "--change", "0.1:oversample=1x",
                                   "--change", "0.2:Tube Drive=40", "--out", scratchFile ("changes.wav").getFullPathName(),
                                   "--state-out", state.getFullPathName() }, true);
    ASSERT_EQ (render.exitCode, 0) << render.output;

    // At 1x with the tube bypassed (the default) nothing delays the signal.
    EXPECT_TRUE (render.output.contains ("latency 0 samples")) << render.output;

    auto texts = parameterTextsIn (state);

    EXPECT_EQ (texts["Oversampling"], "1x");
    EXPECT_EQ (texts["Tube Drive"], "40.0 %");
}

TEST (HostTool, RefusesBadRequestsWithAReason)
{
    // The reason is a fragment that must occur in stderr, so the wording around it may change
    // freely.
    struct Case
    {
        juce::StringArray arguments;
        int exitCode;
        const char* reason;
    };

    const auto out = scratchFile ("never.wav").getFullPathName();
    // The exit code depends on where a request is refused: noSuchThing gives 1 through --set but 2
    // through --change, while the value 8x gives 1 through either. The timed 8x lies at 0.1 s of a
    // 0.2 s render, so the change falls within it.
    const Case cases[] {
        { { "render", bundlePath(), "--signal", "square:100", "--out", out }, 2, "Unknown signal" },
        { { "render", bundlePath(), "--signal", "sine:1000", "--channels", "3", "--out", out }, 2, "--channels" },
        { { "render", bundlePath(), "--signal", "sine:1000" }, 2, "Missing --out" },
        { { "render", bundlePath(), "--signal", "sine:1000", "--set", "noSuchThing=1", "--out", out }, 1, "Unknown parameter" },
        { { "render", bundlePath(), "--signal", "sine:1000", "--set", "Oversampling=8x", "--out", out }, 1,
          "Not a value of Oversampling: 8x" },
        { { "render", bundlePath(), "--signal", "sine:1000", "--change", "0.1:oversample=4x", "--out", out }, 2,
          "--change needs --audio-thread" },
        { { "render", bundlePath(), "--signal", "sine:1000", "--audio-thread", "--change", "0.1:noSuchThing=1",
            "--out", out }, 2, "--change names no parameter" },
        { { "render", bundlePath(), "--signal", "sine:1000", "--audio-thread", "--change", "soon:oversample=4x",
            "--out", out }, 2, "--change takes seconds:id=value" },
        { { "render", bundlePath(), "--signal", "sine:1000", "--length", "0.2", "--audio-thread", "--change",
            "0.1:Oversampling=8x", "--out", out }, 1, "Not a value of Oversampling: 8x" },
        { { "info", scratchFile ("missing.vst3").getFullPathName() }, 1, "No plug-in" },
        { { "frobnicate" }, 2, "Unknown command" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto run = runHost (c.arguments, true);
        EXPECT_EQ (run.exitCode, c.exitCode);
        EXPECT_TRUE (run.output.contains (c.reason)) << run.output;
    }

    // All cases that name an output share this path, so one check at the end covers them all: no
    // refused request may leave a file, not even the one whose bad value comes during the render.
    EXPECT_FALSE (juce::File (out).exists());
}
} // namespace
