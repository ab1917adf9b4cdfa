// amalgora-host: loads a VST3 bundle and drives it like a DAW, without one.
//
//   amalgora-host info <bundle> [--json] [--set id=value ...] [--state-in file]
//   amalgora-host render <bundle> (--in file | --signal <signal>) --out file.wav [options]
//   amalgora-host state save <bundle> --out file [--set id=value ...] [--state-in file]
//   amalgora-host state show <bundle> --in file [--json]
//   amalgora-host window <bundle> [--do action ...] [--screenshot file.png] [options]

#include "EditorWindow.h"
#include "HostEnvironment.h"
#include "PluginHost.h"
#include "Signals.h"

#include <algorithm>
#include <iostream>

namespace
{
using namespace AmalgoraHost;

// The command line was understood but the work failed, for example on an unreadable file or a
// refused parameter value; main returns it for every std::exception.
constexpr int exitFailure = 1;
// The command line itself was wrong. main returns it for a UsageError, and run returns it when
// there are no arguments at all.
constexpr int exitUsage = 2;

const char* const usageText =
    "usage:\n"
    "  amalgora-host info <bundle> [--json] [--set id=value ...] [--state-in file]\n"
    "  amalgora-host render <bundle> (--in file | --signal <signal>) --out out.wav\n"
    "        [--length seconds] [--rate hz] [--block n | --blocks n,n,...] [--precision float|double]\n"
    "        [--channels 1|2|1to2] [--offline] [--set id=value ...] [--state-in file] [--state-out file]\n"
    "        [--audio-thread [--change seconds:id=value ...]]\n"
    "  amalgora-host state save <bundle> --out file [--set id=value ...] [--state-in file]\n"
    "  amalgora-host state show <bundle> --in file [--json]\n"
    "  amalgora-host window <bundle> [--at x,y] [--size WxH] [--audio] [--closed] [--do action ...]\n"
    "        [--screenshot file.png] [--hold seconds] [--set id=value ...] [--state-in file] [--state-out file]\n"
    "\n"
    "  --set id=value    value as the parameter shows it (\"-6.0\", \"4x\", \"On\"); id=@0.25 sets it normalised;\n"
    "                    id is the parameter's id, its VST3 number or its display name; a switch or choice\n"
    "                    takes only one of its states' names\n"
    "  --audio-thread    renders on a thread of its own while the main thread runs the message loop, as a\n"
    "                    DAW does; each --change sets a parameter from the main thread once the render has\n"
    "                    passed that many seconds\n"
    "  --signal          sine:<Hz>[:<dBFS>]  sweep:<Hz>:<Hz>[:<dBFS>]  noise[:<dBFS>[:<seed>]]\n"
    "                    impulse[:<dBFS>]  silence  drums[:<dBFS>]  chord[:<dBFS>]   (default length 2 s)\n"
    "  window            opens the plug-in's own view in a window at screen position --at (default 20,20);\n"
    "                    --audio plays a quiet sine through it; --closed leaves it closed until an action\n"
    "                    opens it (the sine already playing); each --do runs in order (x,y in the view):\n"
    "                    move:x,y click:x,y rightclick:x,y ctrlclick:x,y doubleclick:x,y drag:x1,y1,x2,y2\n"
    "                    wheel:x,y,up|down key:<xdotool key, e.g. Escape> wait:ms waitsize:w,h waitfile:path\n"
    "                    waitcolour:x,y,RRGGBB settle resize:w,h screenshot:file.png size set:id=value\n"
    "                    param:id waitlatency:samples cpu:ms forks close close:view open; needs an X display,\n"
    "                    xdotool and ImageMagick's import\n";

// Thrown for a mistake in the command line. It does not derive from std::exception, so main can
// tell it from a failure at run time and answer with the usage text and exitUsage.
struct UsageError
{
    juce::String message;
};

// Command-line arguments after the subcommand: options with values, repeatable "--set", flags.
class Arguments
{
public:
    // Sorts the words in one pass. A word starting with "--" that is not in flagNames takes the
    // next word as its value, so a new flag has to be listed by its subcommand or it swallows the
    // argument after it. For example, with --json as a flag, "a.vst3 --set gain=0.5 --json" gives
    // the positional a.vst3, the assignment gain=0.5 and the flag --json.
    Arguments (const juce::StringArray& args, const juce::StringArray& flagNames)
    {
        for (int i = 0; i < args.size(); ++i)
        {
            const auto& arg = args[i];

            if (! arg.startsWith ("--"))
            {
                positional.add (arg);
                continue;
            }

            if (flagNames.contains (arg))
            {
                flags.add (arg);
                continue;
            }

            if (i + 1 >= args.size())
                throw UsageError { "Missing value after " + arg };

            // Steps over the value as well, so it is taken as it stands even when it begins with
            // "--".
            const auto value = args[++i];

            // The three repeatable options keep each value in the order given. Any other option
            // goes into a map, where a later value replaces an earlier one of the same name.
            if (arg == "--set")
                assignments.add (value);
            else if (arg == "--do")
                actions.add (value);
            else if (arg == "--change")
                changes.add (value);
            else
                options.set (arg, value);
        }
    }

    juce::String get (const juce::String& name, const juce::String& fallback = {}) const
    {
        return options.getValue (name, fallback);
    }

    // Answers for plain options and flags. The repeatable --set, --do and --change are not found
    // here; look at their arrays instead.
    bool has (const juce::String& name) const { return options.containsKey (name) || flags.contains (name); }

    juce::StringArray positional, assignments, actions, changes, flags;

private:
    // The false makes the names case-sensitive, as the flags' exact comparison is.
    juce::StringPairArray options { false };
};

// Accepts digits with optional space around them, so a sign or a decimal point is refused. Zero
// passes, which screen positions need; a caller that cannot use zero has to test for it, as
// runRender does for block sizes.
int parseInteger (const juce::String& text, const juce::String& what)
{
    if (text.trim().isEmpty() || ! text.trim().containsOnly ("0123456789"))
        throw UsageError { "Not a positive whole number for " + what + ": " + text };

    return text.getIntValue();
}

// The permitted characters leave out the minus sign, so a negative number or a negative exponent
// such as 1e-3 is refused. An empty text gets through containsOnly but reads as 0, which the
// second test turns down.
double parsePositive (const juce::String& text, const juce::String& what)
{
    const auto value = text.getDoubleValue();

    if (! text.trim().containsOnly ("0123456789.eE+") || ! (value > 0.0))
        throw UsageError { "Not a positive number for " + what + ": " + text };

    return value;
}

// Turns a failed Result into an exception, so the subcommands can run their steps in a row and
// leave by unwinding at the first failure. main prints the message and returns exitFailure.
void check (const juce::Result& result)
{
    if (result.failed())
        throw std::runtime_error (result.getErrorMessage().toStdString());
}

// Resolves a relative path against the working directory, because juce::File itself expects
// absolute ones. getChildFile returns an absolute path unchanged.
juce::File fileArgument (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

// Has to run before anything that reads or sets parameters. Only the first positional argument is
// used, as the bundle.
void loadPlugin (PluginHost& host, const Arguments& args)
{
    if (args.positional.isEmpty())
        throw UsageError { "Missing the bundle path" };

    check (host.load (fileArgument (args.positional[0])));
}

// The state goes in first and the assignments after it, so --set overrides single values of a
// loaded state. Assignments run in command-line order: with two for the same parameter the later
// one stands, and the first that fails ends the run.
void applyStateAndAssignments (PluginHost& host, const Arguments& args)
{
    if (args.has ("--state-in"))
    {
        juce::MemoryBlock state;

        if (! fileArgument (args.get ("--state-in")).loadFileAsData (state))
            throw std::runtime_error ("Cannot read the state file " + args.get ("--state-in").toStdString());

        host.setState (state);
    }

    for (const auto& assignment : args.assignments)
        check (host.applyAssignment (assignment));
}

// Fetches the plug-in's state at the moment of the call, so callers place it after the last change
// that should be in the file.
void saveState (PluginHost& host, const juce::String& path)
{
    const auto state = host.getState();

    if (! fileArgument (path).replaceWithData (state.getData(), state.getSize()))
        throw std::runtime_error ("Cannot write the state file " + path.toStdString());
}

//==================================================================================================
juce::var toJson (const BusInfo& bus)
{
    // The unique_ptr owns the object while it is filled; release then hands it to the returned
    // var, which keeps it alive by reference counting.
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty ("name", bus.name);
    object->setProperty ("layout", bus.layout);
    object->setProperty ("channels", bus.numChannels);
    object->setProperty ("enabled", bus.isEnabled);
    return object.release();
}

// Both "info --json" and "state show --json" use this, so a parameter looks the same in either
// output. The default and the current value each appear twice, as a number and as the plug-in's
// text.
juce::var toJson (const ParameterInfo& parameter)
{
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty ("index", parameter.index);
    object->setProperty ("id", parameter.id);
    object->setProperty ("name", parameter.name);
    object->setProperty ("label", parameter.label);
    object->setProperty ("default", parameter.defaultValue);
    object->setProperty ("defaultText", parameter.defaultText);
    object->setProperty ("value", parameter.currentValue);
    object->setProperty ("text", parameter.currentText);
    object->setProperty ("steps", parameter.numSteps);
    object->setProperty ("discrete", parameter.isDiscrete);
    object->setProperty ("automatable", parameter.isAutomatable);
    object->setProperty ("meta", parameter.isMeta);
    object->setProperty ("bypass", parameter.isBypass);
    return object.release();
}

// Asks the host about a fixed set of bus layouts and records a yes or no for each. The JSON and
// the plain text of info both take their answers from here, so a layout added to the table shows
// up in both.
juce::var layoutsToJson (PluginHost& host)
{
    auto object = std::make_unique<juce::DynamicObject>();

    // Each name reads input-output, and the pair holds the sets in that order; "disabled-stereo"
    // is the case without an input.
    const std::pair<const char*, std::pair<juce::AudioChannelSet, juce::AudioChannelSet>> layouts[] {
        { "mono-mono", { juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono() } },
        { "mono-stereo", { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo() } },
        { "stereo-stereo", { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo() } },
        { "stereo-mono", { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono() } },
        { "5.1-5.1", { juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1() } },
        { "disabled-stereo", { juce::AudioChannelSet::disabled(), juce::AudioChannelSet::stereo() } },
    };

    for (const auto& [name, sets] : layouts)
        object->setProperty (name, host.isLayoutAccepted (sets.first, sets.second));

    return object.release();
}

// Builds the whole document for "info --json" from separate queries to the host: the description,
// the parameters, the program lists and the layouts.
juce::var describeToJson (PluginHost& host)
{
    const auto info = host.describe();
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty ("name", info.name);
    object->setProperty ("vendor", info.vendor);
    object->setProperty ("version", info.version);
    object->setProperty ("category", info.category);
    object->setProperty ("format", info.format);
    object->setProperty ("acceptsMidi", info.acceptsMidi);
    object->setProperty ("producesMidi", info.producesMidi);
    object->setProperty ("doublePrecision", info.supportsDoublePrecision);
    object->setProperty ("latencySamples", info.latencySamples);
    // The cast selects var's 64-bit integer type.
    object->setProperty ("tailSamples", (juce::int64) info.tailSamples);
    object->setProperty ("tailSeconds", info.tailSeconds);
    object->setProperty ("programs", info.numPrograms);

    juce::Array<juce::var> inputs, outputs, parameters;

    for (const auto& bus : info.inputBuses)
        inputs.add (toJson (bus));

    for (const auto& bus : info.outputBuses)
        outputs.add (toJson (bus));

    for (const auto& parameter : host.listParameters())
        parameters.add (toJson (parameter));

    juce::Array<juce::var> programLists;

    for (const auto& list : host.listPrograms())
    {
        auto listObject = std::make_unique<juce::DynamicObject>();
        juce::Array<juce::var> names;

        for (const auto& name : list.programNames)
            names.add (name);

        // A var made from an array copies it, so the names have to be complete before they are
        // stored.
        listObject->setProperty ("id", list.id);
        listObject->setProperty ("name", list.name);
        listObject->setProperty ("programs", names);
        programLists.add (listObject.release());
    }

    // These arrays are copied into the object too; anything added to them after this point would
    // not reach the output.
    object->setProperty ("programLists", programLists);
    object->setProperty ("inputBuses", inputs);
    object->setProperty ("outputBuses", outputs);
    object->setProperty ("layouts", layoutsToJson (host));
    object->setProperty ("parameters", parameters);
    return object.release();
}

// Prints one row per parameter, for info and for "state show" without --json. Padding never cuts
// text off, so an id or name longer than its column pushes the rest of its row to the right.
void printParameterTable (PluginHost& host)
{
    std::cout << "  #  id          name                           default              value                label\n";

    for (const auto& p : host.listParameters())
    {
        auto flags = juce::String();

        if (p.isBypass)
            flags << " [bypass]";

        if (p.isMeta)
            flags << " [meta]";

        if (! p.isAutomatable)
            flags << " [not automatable]";

        // Numbers start at 1 here, while the JSON gives the index as it is. A value is its text
        // followed by the number to four places: "0.0 dB" at 0.5 prints as "0.0 dB (0.5000)", 15
        // characters padded to 20.
        std::cout << juce::String (p.index + 1).paddedLeft (' ', 3) << "  " << p.id.paddedRight (' ', 10) << "  "
                  << p.name.paddedRight (' ', 30) << " "
                  << (p.defaultText + " (" + juce::String (p.defaultValue, 4) + ")").paddedRight (' ', 20) << " "
                  << (p.currentText + " (" + juce::String (p.currentValue, 4) + ")").paddedRight (' ', 20) << " "
                  << p.label << flags << "\n";
    }
}

void printInfo (PluginHost& host)
{
    const auto info = host.describe();
    auto yesNo = [] (bool b) { return b ? "yes" : "no"; };

    std::cout << "name:        " << info.name << "\n"
              << "vendor:      " << info.vendor << "\n"
              << "version:     " << info.version << "\n"
              << "category:    " << info.category << "\n"
              << "format:      " << info.format << "\n"
              << "midi in/out: " << yesNo (info.acceptsMidi) << " / " << yesNo (info.producesMidi) << "\n"
              << "64-bit:      " << yesNo (info.supportsDoublePrecision) << "\n"
              << "latency:     " << info.latencySamples << " samples\n"
              << "tail:        " << (juce::int64) info.tailSamples << " samples (" << info.tailSeconds << " s)\n"
              << "programs:    " << info.numPrograms << "\n";

    // Programs are numbered from 0 within their own list, so the number means something only
    // together with the list's name.
    for (const auto& list : host.listPrograms())
        for (size_t i = 0; i < list.programNames.size(); ++i)
            std::cout << "program:     " << list.name << " " << (int) i << " \"" << list.programNames[i] << "\"\n";

    for (const auto& bus : info.inputBuses)
        std::cout << "input bus:   " << bus.name << ", " << bus.layout << (bus.isEnabled ? "" : " (disabled)") << "\n";

    for (const auto& bus : info.outputBuses)
        std::cout << "output bus:  " << bus.name << ", " << bus.layout << (bus.isEnabled ? "" : " (disabled)") << "\n";

    // Reuses the JSON object as the table of answers. getDynamicObject only lends a pointer, so
    // this var has to live until the loop is done.
    const auto layouts = layoutsToJson (host);

    if (auto* object = layouts.getDynamicObject())
        for (const auto& property : object->getProperties())
            std::cout << "layout:      " << property.name.toString() << " "
                      << ((bool) property.value ? "accepted" : "refused") << "\n";

    std::cout << "parameters:  " << info.numParameters << "\n";
    printParameterTable (host);
}

//==================================================================================================
int runInfo (const juce::StringArray& rest)
{
    const Arguments args (rest, { "--json" });
    PluginHost host;
    loadPlugin (host, args);
    // Comes before either output, so the values printed are those after --state-in and --set.
    applyStateAndAssignments (host, args);

    if (args.has ("--json"))
        std::cout << juce::JSON::toString (describeToJson (host)) << "\n";
    else
        printInfo (host);

    return 0;
}

// "seconds:id=value" -> a parameter change the message thread makes once the render passes that time. A
// change naming no parameter fails before the render; one its parameter refuses is added to `failures`.
std::vector<TimedChange> timedChanges (PluginHost& host, const juce::StringArray& texts, double sampleRate,
                                       juce::StringArray& failures)
{
    std::vector<TimedChange> changes;

    for (const auto& text : texts)
    {
        // Splits at the first colon only, so the value may contain more of them. At 48000 Hz
        // "1.5:gain=-6.0" becomes the assignment "gain=-6.0" due at sample 72000.
        const auto assignment = text.fromFirstOccurrenceOf (":", false, false);
        const auto seconds = text.upToFirstOccurrenceOf (":", false, false).trim();

        // Without a colon the whole text would land in seconds, hence the separate test for one.
        // The permitted characters rule out negative times; 0 is allowed.
        if (! text.contains (":") || seconds.isEmpty() || ! seconds.containsOnly ("0123456789."))
            throw UsageError { "--change takes seconds:id=value, not " + text };

        // Looking the parameter up now catches a mistyped name early. The value is not examined
        // until the change is applied.
        const auto key = assignment.upToFirstOccurrenceOf ("=", false, false).trim();

        if (! assignment.contains ("=") || host.findParameter (key) == nullptr)
            throw UsageError { "--change names no parameter: " + text };

        // The callback refers to the host and to the failure list, so both must outlive the
        // returned vector. The assignment is copied because it ends with this pass of the loop. A
        // refusal is collected rather than thrown, so it does not unwind through the render that
        // calls it.
        changes.push_back ({ juce::roundToInt (seconds.getDoubleValue() * sampleRate), [&host, &failures, assignment]
        {
            if (const auto result = host.applyAssignment (assignment); result.failed())
                failures.add (result.getErrorMessage());
        } });
    }

    return changes;
}

// Settles the options and the input signal first and loads the plug-in only then, so most mistakes
// in the command line show up before any plug-in code runs. The rate and the layout may both come
// from the input file, so the steps that depend on them have to stay below the reading of it.
int runRender (const juce::StringArray& rest)
{
    const Arguments args (rest, { "--offline", "--audio-thread" });

    // The two sides are equal when both options are given and also when neither is, so one test
    // covers both mistakes.
    if (args.has ("--in") == args.has ("--signal"))
        throw UsageError { "Give exactly one of --in and --signal" };

    if (! args.has ("--out"))
        throw UsageError { "Missing --out" };

    if (args.has ("--block") && args.has ("--blocks"))
        throw UsageError { "Give --block or --blocks, not both" };

    const bool onAudioThread = args.has ("--audio-thread");

    // Only processOnAudioThread is handed the changes; a plain render has no way to make them.
    if (! args.changes.isEmpty() && ! onAudioThread)
        throw UsageError { "--change needs --audio-thread" };

    ProcessSetup setup;
    setup.offline = args.has ("--offline");

    const auto precision = args.get ("--precision", "float");

    if (precision == "float")
        setup.precision = Precision::singleFloat;
    else if (precision == "double")
        setup.precision = Precision::doubleFloat;
    else
        throw UsageError { "--precision is float or double, not " + precision };

    // Stays empty with --block, where maxBlockSize alone carries the size.
    BlockPlan plan;

    if (args.has ("--blocks"))
    {
        for (const auto& size : juce::StringArray::fromTokens (args.get ("--blocks"), ",", ""))
            plan.push_back (parseInteger (size, "--blocks"));

        // The plug-in is prepared for the largest block of the plan: "64,512,128" gives a maximum
        // of 512.
        setup.maxBlockSize = *std::max_element (plan.begin(), plan.end());
    }
    else
    {
        setup.maxBlockSize = parseInteger (args.get ("--block", "512"), "--block");
    }

    // parseInteger lets 0 through, so a --block of 0 is stopped here.
    if (setup.maxBlockSize <= 0)
        throw UsageError { "Block sizes must be above 0" };

    // The input is held in double whatever --precision says; a float render converts it just
    // before processing.
    juce::AudioBuffer<double> input;
    // Remembered separately because the 48000 Hz default must not count as a demand: a file at
    // 44100 Hz is fine without --rate but is refused with "--rate 48000".
    const bool rateGiven = args.has ("--rate");
    setup.sampleRate = rateGiven ? parsePositive (args.get ("--rate"), "--rate") : 48000.0;

    if (args.has ("--in"))
    {
        double fileRate = 0.0;
        check (readAudioFile (fileArgument (args.get ("--in")), input, fileRate));

        if (rateGiven && fileRate != setup.sampleRate)
            throw std::runtime_error ("The input file runs at " + juce::String (fileRate).toStdString()
                                      + " Hz; this host does not resample");

        // From here on the file's rate replaces the default, for preparing the plug-in, timing the
        // changes and writing the output.
        setup.sampleRate = fileRate;

        // One channel selects mono and any other number stereo. A file with six channels therefore
        // gets the stereo layout here and is turned away by the channel check below.
        if (! args.has ("--channels"))
            setup.layout = input.getNumChannels() == 1 ? ChannelLayout::monoToMono : ChannelLayout::stereoToStereo;
    }

    // Runs after the file has had its say, so an explicit --channels decides the layout.
    if (args.has ("--channels") && ! parseChannelLayout (args.get ("--channels"), setup.layout))
        throw UsageError { "--channels is 1, 2 or 1to2, not " + args.get ("--channels") };

    // Needs the final layout, so it cannot move above the choice of channels.
    const auto inputChannels = numInputChannels (setup.layout);

    if (args.has ("--signal"))
    {
        SignalShape shape;

        if (const auto parsed = parseSignal (args.get ("--signal"), shape); parsed.failed())
            throw UsageError { parsed.getErrorMessage() };

        // The length is rounded to whole samples; the default of 2 seconds at 48000 Hz gives
        // 96000. The signal is made with the channel count the layout takes, so it needs no
        // fitting afterwards.
        const auto seconds = parsePositive (args.get ("--length", "2"), "--length");
        input = generateSignal (shape, inputChannels, juce::roundToInt (seconds * setup.sampleRate), setup.sampleRate);
    }
    else if (input.getNumChannels() < inputChannels)
    {
        // A mono file feeds both inputs of a stereo layout.
        juce::AudioBuffer<double> widened (inputChannels, input.getNumSamples());

        for (int channel = 0; channel < inputChannels; ++channel)
            widened.copyFrom (channel, 0, input, 0, 0, input.getNumSamples());

        input = std::move (widened);
    }
    else if (input.getNumChannels() > inputChannels)
    {
        // Surplus channels end the run instead of being dropped or mixed down, for example a
        // stereo file with "--channels 1".
        throw std::runtime_error ("The input file has " + std::to_string (input.getNumChannels())
                                  + " channels; the " + toString (setup.layout).toStdString() + " layout takes "
                                  + std::to_string (inputChannels));
    }

    PluginHost host;
    loadPlugin (host, args);
    // State and assignments go in before prepare, so the plug-in is prepared with the settings it
    // will render with.
    applyStateAndAssignments (host, args);
    check (host.prepare (setup));

    // Declared before the changes, whose callbacks write to it, so that it outlives them.
    juce::StringArray failedChanges;
    const auto changes = timedChanges (host, args.changes, setup.sampleRate, failedChanges);
    const auto outFile = fileArgument (args.get ("--out"));

    // A change that could not be made fails the render before anything is written.
    auto render = [&] (const auto& samples)
    {
        // The lambda is generic because samples is a float or a double buffer, depending on the
        // precision. Only the path with the audio thread takes the changes.
        auto output = onAudioThread ? host.processOnAudioThread (samples, plan, changes) : host.process (samples, plan);

        if (! failedChanges.isEmpty())
            throw std::runtime_error (failedChanges.joinIntoString ("; ").toStdString());

        return output;
    };

    // Both branches write a float WAV; the precision decides only what the plug-in processes.
    // render is evaluated as an argument, so when it throws, writeFloatWav is not entered.
    if (setup.precision == Precision::doubleFloat)
    {
        check (writeFloatWav (outFile, render (input), setup.sampleRate));
    }
    else
    {
        juce::AudioBuffer<float> floatInput;
        floatInput.makeCopyOf (input);
        check (writeFloatWav (outFile, render (floatInput), setup.sampleRate));
    }

    // Read while the host is still prepared, for the summary line below.
    const auto latency = host.getLatencySamples();
    host.release();

    // Saved after the render, so values set by --change are part of the state.
    if (args.has ("--state-out"))
        saveState (host, args.get ("--state-out"));

    // The summary goes to stderr, which leaves stdout free for the output of the other commands.
    std::cerr << "rendered " << input.getNumSamples() << " samples at " << setup.sampleRate << " Hz ("
              << toString (setup.layout) << ", " << precision << "), latency " << latency << " samples -> "
              << outFile.getFullPathName() << "\n";
    return 0;
}

int runState (const juce::StringArray& rest)
{
    // Guarantees that rest[0] exists and that the slice after it has a valid length, which may be
    // 0.
    if (rest.isEmpty())
        throw UsageError { "state needs save or show" };

    const auto action = rest[0];
    const Arguments args (juce::StringArray (rest.begin() + 1, rest.size() - 1), { "--json" });
    PluginHost host;
    loadPlugin (host, args);

    if (action == "save")
    {
        if (! args.has ("--out"))
            throw UsageError { "Missing --out" };

        // With --state-in and --set together this edits a state: the old one is loaded, single
        // values are replaced and the result is written to --out.
        applyStateAndAssignments (host, args);
        saveState (host, args.get ("--out"));
        return 0;
    }

    if (action == "show")
    {
        if (! args.has ("--in"))
            throw UsageError { "Missing --in" };

        juce::MemoryBlock state;

        if (! fileArgument (args.get ("--in")).loadFileAsData (state))
            throw std::runtime_error ("Cannot read the state file " + args.get ("--in").toStdString());

        // Show prints the parameters as the plug-in holds them after taking the file in, not the
        // file's raw contents. Unlike save it reads the file from --in and applies no assignments.
        host.setState (state);

        if (args.has ("--json"))
        {
            // The output is a bare array of parameters, not the object with a "parameters" entry
            // that "info --json" prints.
            juce::Array<juce::var> parameters;

            for (const auto& parameter : host.listParameters())
                parameters.add (toJson (parameter));

            std::cout << juce::JSON::toString (parameters) << "\n";
        }
        else
        {
            printParameterTable (host);
        }

        return 0;
    }

    throw UsageError { "Unknown state action: " + action };
}

// Serves both positions and sizes through the separator: "20,20" with a comma, "800x600" with an
// x. Each half goes through parseInteger, so negative coordinates are refused.
juce::Point<int> parsePoint (const juce::String& text, const juce::String& what, const juce::String& separator)
{
    const auto parts = juce::StringArray::fromTokens (text, separator, "");

    if (parts.size() != 2)
        throw UsageError { what + " needs two numbers separated by " + separator + ": " + text };

    return { parseInteger (parts[0], what), parseInteger (parts[1], what) };
}

// Runs its steps in a fixed order: open, resize, start the audio, run the actions, take the
// screenshot, hold. Each step that fails throws, which skips the ones after it.
int runWindow (const juce::StringArray& rest)
{
    const Arguments args (rest, { "--audio", "--closed" });

    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        throw std::runtime_error ("window needs an X display (run it under xvfb-run)");

    // A DAW's own windows are up before it opens a plug-in's, and with them what JUCE starts for its window
    // system: "forks" counts what the plug-in does after that.
    juce::Desktop::getInstance();

    PluginHost host;
    loadPlugin (host, args);
    applyStateAndAssignments (host, args);

    // The host is prepared only when there is audio to play, which is why the release further down
    // asks isPrepared first.
    if (args.has ("--audio"))
        check (host.prepare ({}));

    {
        // The window keeps a reference to the host, and this block ends its life before the host
        // is released and its state saved.
        EditorWindow window (host, parsePoint (args.get ("--at", "20,20"), "--at", ","));

        if (! args.has ("--closed"))
            check (window.perform ("open"));

        if (args.has ("--size"))
        {
            const auto size = parsePoint (args.get ("--size"), "--size", "x");
            check (window.perform ("resize:" + juce::String (size.x) + "," + juce::String (size.y)));
        }

        // Starts after the resize and before the actions, so these run with audio playing. It uses
        // the rate and block size the host was prepared with.
        if (args.has ("--audio"))
            window.startAudio (host.getSetup().sampleRate, host.getSetup().maxBlockSize);

        for (const auto& action : args.actions)
            check (window.perform (action));

        if (args.has ("--screenshot"))
            check (window.screenshot (fileArgument (args.get ("--screenshot"))));

        // Pumps the message loop instead of sleeping, so the view goes on painting and reacting.
        // 1.5 seconds becomes 1500 ms.
        if (args.has ("--hold"))
            PluginHost::pumpMessages (juce::roundToInt (1000.0 * parsePositive (args.get ("--hold"), "--hold")));

        // The audio thread has to be finished before host.release below takes away what it
        // processes with.
        window.stopAudio();
    }

    if (host.isPrepared())
        host.release();

    // The view has gone by now, and the state includes whatever the actions changed.
    if (args.has ("--state-out"))
        saveState (host, args.get ("--state-out"));

    return 0;
}

// Picks the subcommand and hands it the remaining words. Calling with no arguments prints the same
// help as --help but returns exitUsage, so a script notices the empty call.
int run (const juce::StringArray& args)
{
    if (args.isEmpty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help")
    {
        std::cout << usageText;
        return args.isEmpty() ? exitUsage : 0;
    }

    const auto command = args[0];
    const juce::StringArray rest (args.begin() + 1, args.size() - 1);

    if (command == "info")
        return runInfo (rest);

    if (command == "render")
        return runRender (rest);

    if (command == "state")
        return runState (rest);

    if (command == "window")
        return runWindow (rest);

    throw UsageError { "Unknown command: " + command };
}
} // namespace

// The first two calls have to stay ahead of the JUCE initialiser: Xlib needs its thread support
// before a display is opened, and forks are counted only from the call onwards.
int main (int argc, char** argv)
{
    AmalgoraHost::prepareXlibForThreads();
    AmalgoraHost::countForks();

    juce::StringArray args;

    // Starts at 1 to skip the program's own name. The words are decoded as UTF-8, so paths and
    // parameter names may hold characters outside ASCII.
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    int result = 0;

    {
        // Makes this thread JUCE's message thread until the block ends. The exceptions are caught
        // inside the block, so a plug-in host or window being unwound is destroyed while JUCE is
        // still running.
        const juce::ScopedJuceInitialiser_GUI juce;

        try
        {
            result = run (args);
        }
        catch (const UsageError& error)
        {
            // The usage text follows only this kind of error; a failure at run time prints its
            // message alone, as the command line was not at fault.
            std::cerr << "amalgora-host: " << error.message << "\n\n" << usageText;
            result = exitUsage;
        }
        catch (const std::exception& error)
        {
            std::cerr << "amalgora-host: " << error.what() << "\n";
            result = exitFailure;
        }
    }

    return result;
}
