#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace AmalgoraHost
{
enum class Precision
{
    singleFloat,
    doubleFloat
};

// The main-bus layouts a host offers the plug-in.
enum class ChannelLayout
{
    monoToMono,
    monoToStereo,
    stereoToStereo
};

int numInputChannels (ChannelLayout layout);
int numOutputChannels (ChannelLayout layout);
juce::AudioProcessor::BusesLayout toBusesLayout (ChannelLayout layout);

// Parses "1", "2", "1to2" (and the long names "mono", "stereo", "mono-stereo"); false when unknown.
bool parseChannelLayout (const juce::String& text, ChannelLayout& result);
juce::String toString (ChannelLayout layout);

// One host parameter as a VST3 host sees it.
struct ParameterInfo
{
    int index = 0;
    juce::String id;          // the VST3 parameter id, as decimal text
    juce::uint32 vstId = 0;
    juce::String name;
    juce::String label;
    float defaultValue = 0.0f; // normalised
    float currentValue = 0.0f; // normalised
    juce::String defaultText;
    juce::String currentText;
    int numSteps = 0;
    bool isDiscrete = false;
    bool isMeta = false;
    bool isAutomatable = false;
    bool isBypass = false;
};

// One program list as the plug-in's unit interface publishes it; a program whose name cannot be read
// has an empty name.
struct ProgramListInfo
{
    int id = 0;
    juce::String name;
    std::vector<juce::String> programNames;
};

struct BusInfo
{
    juce::String name;
    juce::String layout;
    int numChannels = 0;
    bool isEnabled = false;
};

struct PluginInfo
{
    juce::String name, vendor, version, category, format, identifier;
    bool isInstrument = false;
    bool acceptsMidi = false;
    bool producesMidi = false;
    bool supportsDoublePrecision = false;
    int latencySamples = 0;
    juce::uint32 tailSamples = 0;
    double tailSeconds = 0.0;
    int numPrograms = 0;
    int numParameters = 0;
    std::vector<BusInfo> inputBuses, outputBuses;
};

struct ProcessSetup
{
    double sampleRate = 48000.0;
    int maxBlockSize = 512;
    Precision precision = Precision::singleFloat;
    ChannelLayout layout = ChannelLayout::stereoToStereo;
    bool offline = false;
    // Like some hosts, break the rule that no block exceeds the prepared maximum: the plan's sizes are
    // sent as they are.
    bool exceedMaxBlockSize = false;
    // Like some hosts, answer a latency change by re-activating the plug-in (inactive, then active again)
    // from the message thread, while a render on the audio thread goes on.
    bool reactivateOnLatencyChange = false;
};

// The block sizes of a render, used in turn and repeated until the signal ends. Each size is limited
// to the prepared maximum unless the set-up says otherwise; a 0 sends an empty block, as some hosts do.
using BlockPlan = std::vector<int>;

// A change the message thread makes while a render runs on the audio thread: made once the audio thread
// has processed `atSample` samples.
struct TimedChange
{
    int atSample = 0;
    std::function<void()> apply;
};

// Hosts one VST3 plug-in instance the way a DAW would: load, describe, automate, prepare, process and
// save its state. Every call must come from the message thread (the thread that initialised JUCE).
class PluginHost
{
public:
    PluginHost();
    ~PluginHost();

    // Scans the bundle and creates its first effect synchronously.
    juce::Result load (const juce::File& bundle);
    void unload();
    bool isLoaded() const noexcept { return instance != nullptr; }

    juce::AudioPluginInstance* getInstance() const noexcept { return instance.get(); }
    const juce::PluginDescription& getDescription() const noexcept { return description; }

    PluginInfo describe();
    std::vector<ParameterInfo> listParameters();
    std::vector<ProgramListInfo> listPrograms();
    ParameterInfo describeParameter (int index);

    // The VST3 parameter id a JUCE plug-in derives from a parameter's text id.
    static juce::uint32 vstParameterIdFor (const juce::String& textId);

    // Finds a parameter by its text id, its VST3 id (decimal) or its display name.
    juce::AudioProcessorParameter* findParameter (const juce::String& key) const;

    juce::Result setParameter (const juce::String& key, float normalisedValue);
    juce::Result setParameterText (const juce::String& key, const juce::String& text);
    // "key=value": the value is read as the parameter's own text; "key=@0.25" sets it normalised.
    juce::Result applyAssignment (const juce::String& assignment);

    // What the plug-in answers when offered this main-bus layout (input, output); a disabled set stands
    // for a disabled bus. Only while not prepared.
    bool isLayoutAccepted (const juce::AudioChannelSet& input, const juce::AudioChannelSet& output);

    juce::Result prepare (const ProcessSetup& setup);
    void release();
    bool isPrepared() const noexcept { return prepared; }

    // The VST3 component's own deactivation and activation, past the hosting layer's guard against a
    // concurrent render: what a host does on a latency change without stopping its audio thread.
    void reactivate();

    // While set, blocks go through the host's own bypass (processBlockBypassed, which a VST3 host turns
    // into the plug-in's bypass parameter) instead of processBlock.
    void setBypassedByHost (bool shouldBeBypassed) noexcept { bypassedByHost = shouldBeBypassed; }
    const ProcessSetup& getSetup() const noexcept { return currentSetup; }

    // Renders the input through the plug-in. The input holds the layout's input channels, the result its
    // output channels; the blocks follow the plan (the maximum block size when it is empty).
    juce::AudioBuffer<float> process (const juce::AudioBuffer<float>& input, const BlockPlan& plan = {});
    juce::AudioBuffer<double> process (const juce::AudioBuffer<double>& input, const BlockPlan& plan = {});

    // The same render on a thread of its own, as a DAW's audio thread runs it, while the calling (message)
    // thread runs its message loop (latency changes, posted results, parameter flushes) and makes the
    // changes as the render passes their positions. The audio thread runs at most `maxLead` samples past a
    // change before it waits for the change to be made, so every change overlaps the processing.
    juce::AudioBuffer<float> processOnAudioThread (const juce::AudioBuffer<float>& input, const BlockPlan& plan = {},
                                                   const std::vector<TimedChange>& changes = {}, int maxLead = 4096);
    juce::AudioBuffer<double> processOnAudioThread (const juce::AudioBuffer<double>& input, const BlockPlan& plan = {},
                                                    const std::vector<TimedChange>& changes = {}, int maxLead = 4096);

    juce::MemoryBlock getState();
    void setState (const juce::MemoryBlock& state);

    // The plug-in's own block inside the host's state (what its IComponent writes), and a restore of a
    // given block of that kind the way the host restores a whole state.
    juce::MemoryBlock getComponentState();
    void setComponentState (const juce::MemoryBlock& componentState);

    // Latency and tail as the plug-in reports them now; pumps the message loop first, because a VST3
    // plug-in's latency change reaches the host through a posted message.
    int getLatencySamples();
    juce::uint32 getTailSamples();
    // The tail in seconds at the prepared rate; unprepared, at the 44.1 kHz that a VST3 plug-in assumes
    // before its first processing set-up.
    double getTailSeconds();

    // Runs the message loop for a while, so that messages posted by the plug-in arrive.
    static void pumpMessages (int milliseconds = 50);
    // Runs the message loop until the condition holds or the time is up; returns the condition.
    static bool pumpMessagesUntil (const std::function<bool()>& condition, int timeoutMilliseconds);

    static constexpr double unpreparedVst3SampleRate = 44100.0;

private:
    // Calls `afterBlock` with the number of samples processed so far after every block.
    template <typename Sample>
    juce::AudioBuffer<Sample> processBuffer (const juce::AudioBuffer<Sample>& input, const BlockPlan& plan,
                                             const std::function<void (int)>& afterBlock = {});
    template <typename Sample>
    juce::AudioBuffer<Sample> processBufferOnAudioThread (const juce::AudioBuffer<Sample>& input, const BlockPlan& plan,
                                                          const std::vector<TimedChange>& changes, int maxLead);

    juce::VST3PluginFormat format;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    ProcessSetup currentSetup;
    double lastPreparedRate = 0.0;
    bool prepared = false;
    std::atomic<bool> bypassedByHost { false };
};
} // namespace AmalgoraHost
