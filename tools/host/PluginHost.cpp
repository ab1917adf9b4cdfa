/*
 * Hosts one VST3 plug-in through JUCE: it loads a bundle, reports what the plug-in says about
 * itself, sets parameters and state, and renders audio. Loading comes first, then a preparation
 * that fixes layout, rate, block size and precision, and only then rendering; loading another
 * bundle or unloading drops both. Both ways of rendering go through one block loop, either on the
 * calling thread or on a second thread while the message thread applies timed changes. Where
 * JUCE's copy of an answer may lag behind, the plug-in's raw interface is asked directly. Latency
 * and state calls also run the message loop, because the plug-in reports changes through messages.
 */
#include "PluginHost.h"

#include "MessageLoopWaits.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <thread>

namespace AmalgoraHost
{
namespace
{
namespace Vst = Steinberg::Vst;

// Holds one interface of the plug-in's component that JUCE's hosted instance does not expose: the raw
// IAudioProcessor answers tail and layout questions without the host-side caching JUCE adds, the raw
// IUnitInfo shows the program lists a validator reads.
template <typename Interface>
class RawInterface
{
public:
    // Fetches the component through JUCE's extension visitor, then asks it for the wanted
    // interface. If the instance is not a VST3 client or the query fails, the pointer stays null
    // and the object tests false.
    explicit RawInterface (juce::AudioPluginInstance& instance)
    {
        struct Visitor : public juce::ExtensionsVisitor
        {
            // The component is borrowed without taking a reference, so it is used only within the
            // constructor.
            void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
            Vst::IComponent* component = nullptr;
        };

        Visitor visitor;
        instance.getExtensions (visitor);

        if (visitor.component != nullptr)
        {
            // A successful query hands back a pointer that already carries a reference, so none is
            // added here.
            void* queried = nullptr;

            if (visitor.component->queryInterface (Interface::iid, &queried) == Steinberg::kResultOk)
                pointer = static_cast<Interface*> (queried);
        }
    }

    // Gives back the reference gained by the query. Keep these objects local to a call, so that
    // they are gone before the plug-in instance is unloaded.
    ~RawInterface()
    {
        if (pointer != nullptr)
            pointer->release();
    }

    // There is no null check here, so callers test the object before using the arrow.
    Interface* operator->() const noexcept { return pointer; }
    explicit operator bool() const noexcept { return pointer != nullptr; }

private:
    Interface* pointer = nullptr;

    JUCE_DECLARE_NON_COPYABLE (RawInterface)
};

using RawProcessor = RawInterface<Vst::IAudioProcessor>;

// Translates the sets this host can probe. An empty optional means "no translation", which is
// different from the empty arrangement that stands for a disabled bus.
std::optional<Vst::SpeakerArrangement> toSpeakerArrangement (const juce::AudioChannelSet& set)
{
    if (set.isDisabled())
        return Vst::SpeakerArr::kEmpty;

    if (set == juce::AudioChannelSet::mono())
        return Vst::SpeakerArr::kMono;

    if (set == juce::AudioChannelSet::stereo())
        return Vst::SpeakerArr::kStereo;

    if (set == juce::AudioChannelSet::create5point1())
        return Vst::SpeakerArr::k51;

    return std::nullopt;
}

BusInfo describeBus (const juce::AudioProcessor::Bus& bus)
{
    BusInfo info;
    info.name = bus.getName();
    info.isEnabled = bus.isEnabled();
    info.numChannels = bus.getNumberOfChannels();
    info.layout = bus.getCurrentLayout().getDescription();
    return info;
}
} // namespace

//==================================================================================================
int numInputChannels (ChannelLayout layout)
{
    // Mono to stereo counts as one input here and two outputs below; the two functions together
    // define each layout.
    return layout == ChannelLayout::stereoToStereo ? 2 : 1;
}

int numOutputChannels (ChannelLayout layout)
{
    return layout == ChannelLayout::monoToMono ? 1 : 2;
}

// Describes one input bus and one output bus, each mono or stereo, in the form JUCE's
// setBusesLayout takes.
juce::AudioProcessor::BusesLayout toBusesLayout (ChannelLayout layout)
{
    auto setFor = [] (int channels)
    {
        return channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    };

    juce::AudioProcessor::BusesLayout result;
    result.inputBuses.add (setFor (numInputChannels (layout)));
    result.outputBuses.add (setFor (numOutputChannels (layout)));
    return result;
}

// Accepts a number or a word, ignoring case and outer spaces, so " Stereo " and "2" give the same
// layout. On failure the result is left untouched.
bool parseChannelLayout (const juce::String& text, ChannelLayout& result)
{
    const auto key = text.trim().toLowerCase();

    if (key == "1" || key == "mono")
        result = ChannelLayout::monoToMono;
    else if (key == "2" || key == "stereo")
        result = ChannelLayout::stereoToStereo;
    else if (key == "1to2" || key == "mono-stereo")
        result = ChannelLayout::monoToStereo;
    else
        return false;

    return true;
}

// These names are among the spellings parseChannelLayout accepts, so a printed layout can be read
// back; keep the two in step.
juce::String toString (ChannelLayout layout)
{
    switch (layout)
    {
        case ChannelLayout::monoToMono:     return "mono";
        case ChannelLayout::monoToStereo:   return "mono-stereo";
        case ChannelLayout::stereoToStereo: return "stereo";
    }

    // Reached only by a value outside the enumeration, which gives an empty string.
    return {};
}

//==================================================================================================
PluginHost::PluginHost() = default;

PluginHost::~PluginHost()
{
    unload();
}

juce::Result PluginHost::load (const juce::File& bundle)
{
    // The old plug-in goes before the new path is even checked, so a failed load leaves nothing
    // loaded rather than the previous plug-in.
    unload();

    if (! bundle.exists())
        return juce::Result::fail ("No plug-in at " + bundle.getFullPathName());

    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());

    if (types.isEmpty())
        return juce::Result::fail ("Not a loadable VST3 bundle: " + bundle.getFullPathName());

    // Copied because the array deletes its descriptions on return. A bundle with several types is
    // represented by its first.
    description = *types.getFirst();

    juce::String error;
    // The rate and block size here only serve to create the instance; prepare sets the ones used
    // for rendering.
    instance = format.createInstanceFromDescription (description, 44100.0, 512, error);

    if (instance == nullptr)
        return juce::Result::fail ("Cannot create " + description.name + ": " + error);

    // Nothing of the previous plug-in's preparation may carry over; above all, its rate would
    // distort the new plug-in's tail in seconds.
    currentSetup = {};
    lastPreparedRate = 0.0;
    prepared = false;
    return juce::Result::ok();
}

void PluginHost::unload()
{
    if (instance == nullptr)
        return;

    // Resources must be released while the instance still exists, since release does nothing once
    // it is gone.
    release();
    instance.reset();
}

//==================================================================================================
PluginInfo PluginHost::describe()
{
    // Needs a loaded plug-in. Asking for the latency below runs the message loop, so pending
    // messages are handled during this call.
    jassert (isLoaded());

    PluginInfo info;
    info.name = description.name;
    info.vendor = description.manufacturerName;
    info.version = description.version;
    info.category = description.category;
    info.format = description.pluginFormatName;
    info.identifier = description.fileOrIdentifier;
    info.isInstrument = description.isInstrument;
    info.acceptsMidi = instance->acceptsMidi();
    info.producesMidi = instance->producesMidi();
    info.supportsDoublePrecision = instance->supportsDoublePrecisionProcessing();
    info.latencySamples = getLatencySamples();
    info.tailSamples = getTailSamples();
    info.tailSeconds = getTailSeconds();
    info.numPrograms = instance->getNumPrograms();
    info.numParameters = instance->getParameters().size();

    for (int i = 0; i < instance->getBusCount (true); ++i)
        info.inputBuses.push_back (describeBus (*instance->getBus (true, i)));

    for (int i = 0; i < instance->getBusCount (false); ++i)
        info.outputBuses.push_back (describeBus (*instance->getBus (false, i)));

    return info;
}

// Reads the program lists from the component's own unit interface. A component that does not offer
// it yields an empty result, not an error.
std::vector<ProgramListInfo> PluginHost::listPrograms()
{
    std::vector<ProgramListInfo> lists;
    RawInterface<Vst::IUnitInfo> units (*instance);

    if (! units)
        return lists;

    const auto toText = [] (const Vst::String128 text)
    {
        // The SDK and JUCE use different types for the same UTF-16 units, hence the cast. Reading
        // stops at the terminating zero.
        return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
    };

    for (Steinberg::int32 listIndex = 0; listIndex < units->getProgramListCount(); ++listIndex)
    {
        Vst::ProgramListInfo listInfo {};

        // A list that cannot be read is left out, so a position in the result may differ from the
        // plug-in's list index; the stored id identifies the list.
        if (units->getProgramListInfo (listIndex, listInfo) != Steinberg::kResultOk)
            continue;

        ProgramListInfo list;
        list.id = listInfo.id;
        list.name = toText (listInfo.name);

        for (Steinberg::int32 program = 0; program < listInfo.programCount; ++program)
        {
            Vst::String128 name {};
            // A program whose name cannot be read still gets an empty entry, so positions match
            // program indices: if the second of three fails, the names are first, empty, third.
            list.programNames.push_back (units->getProgramName (listInfo.id, program, name) == Steinberg::kResultOk
                                             ? toText (name)
                                             : juce::String());
        }

        lists.push_back (std::move (list));
    }

    return lists;
}

ParameterInfo PluginHost::describeParameter (int index)
{
    // JUCE's array returns null for an index out of range, which the assertion catches in debug
    // builds.
    auto* parameter = instance->getParameters()[index];
    jassert (parameter != nullptr);

    ParameterInfo info;
    info.index = index;

    if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
        info.id = hosted->getParameterID();

    // The hosted id is the VST3 number as decimal text. It is read as 64 bits because an id such
    // as 3000000000 does not fit a signed 32-bit integer. Without a hosted id the text is empty
    // and this becomes 0.
    info.vstId = (juce::uint32) info.id.getLargeIntValue();
    info.name = parameter->getName (1024);
    info.label = parameter->getLabel();
    info.defaultValue = parameter->getDefaultValue();
    info.currentValue = parameter->getValue();
    info.defaultText = parameter->getText (info.defaultValue, 1024);
    info.currentText = parameter->getText (info.currentValue, 1024);
    info.numSteps = parameter->getNumSteps();
    info.isDiscrete = parameter->isDiscrete();
    info.isMeta = parameter->isMetaParameter();
    info.isAutomatable = parameter->isAutomatable();
    // Compared by address; a plug-in without a bypass parameter returns null, which matches none.
    info.isBypass = parameter == instance->getBypassParameter();
    return info;
}

std::vector<ParameterInfo> PluginHost::listParameters()
{
    std::vector<ParameterInfo> result;

    for (int i = 0; i < instance->getParameters().size(); ++i)
        result.push_back (describeParameter (i));

    return result;
}

juce::uint32 PluginHost::vstParameterIdFor (const juce::String& textId)
{
    // JUCE's VST3 client hashes the id and clears the sign bit, which some hosts cannot handle.
    return (juce::uint32) textId.hashCode() & 0x7fffffffu;
}

// Tries a key as a textual id, then as a decimal VST3 id, then as an exact, case-sensitive name.
// The key "12" is first hashed to 1569 (49 * 31 + 50), then tried as id 12, then as a name. The
// first parameter that matches wins.
juce::AudioProcessorParameter* PluginHost::findParameter (const juce::String& key) const
{
    // With no plug-in loaded the search finds nothing, so the setters below report an unknown
    // parameter instead of using a null instance.
    if (instance == nullptr || key.isEmpty())
        return nullptr;

    const auto& parameters = instance->getParameters();

    auto findByVstId = [&] (juce::uint32 vstId) -> juce::AudioProcessorParameter*
    {
        for (auto* parameter : parameters)
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
                if ((juce::uint32) hosted->getParameterID().getLargeIntValue() == vstId)
                    return parameter;

        return nullptr;
    };

    if (auto* byTextId = findByVstId (vstParameterIdFor (key)))
        return byTextId;

    if (key.containsOnly ("0123456789"))
        if (auto* byVstId = findByVstId ((juce::uint32) key.getLargeIntValue()))
            return byVstId;

    for (auto* parameter : parameters)
        if (parameter->getName (1024) == key)
            return parameter;

    return nullptr;
}

juce::Result PluginHost::setParameter (const juce::String& key, float normalisedValue)
{
    auto* parameter = findParameter (key);

    if (parameter == nullptr)
        return juce::Result::fail ("Unknown parameter: " + key);

    // The finite test is needed for NaN, which passes both range comparisons because each of them
    // is false.
    if (! std::isfinite (normalisedValue) || normalisedValue < 0.0f || normalisedValue > 1.0f)
        return juce::Result::fail ("Normalised value out of 0 to 1 for " + key);

    // On the message thread the hosted parameter reaches the plug-in's controller at once.
    parameter->setValueNotifyingHost (normalisedValue);
    return juce::Result::ok();
}

// Takes the text as the plug-in displays it. Discrete parameters are matched against the text of
// each step; the others rely on the plug-in's own conversion.
juce::Result PluginHost::setParameterText (const juce::String& key, const juce::String& text)
{
    auto* parameter = findParameter (key);

    if (parameter == nullptr)
        return juce::Result::fail ("Unknown parameter: " + key);

    // The plug-in maps any text to some value (an unknown choice to the first); a switch or choice must
    // be named by one of its states, so a mistyped one is an error rather than a silent other setting.
    if (parameter->isDiscrete() && parameter->getNumSteps() > 1)
    {
        const int steps = parameter->getNumSteps();

        for (int step = 0; step < steps; ++step)
        {
            // Spreads the steps evenly over 0 to 1: three steps give 0, 0.5 and 1. The check for
            // more than one step above keeps the divisor from being zero.
            const auto value = (float) step / (float) (steps - 1);

            if (parameter->getText (value, 1024).trim().equalsIgnoreCase (text.trim()))
                return setParameter (key, value);
        }

        return juce::Result::fail ("Not a value of " + parameter->getName (1024) + ": " + text);
    }

    // Clamped because setParameter refuses values outside 0 to 1, while a plug-in's conversion may
    // overshoot slightly.
    return setParameter (key, juce::jlimit (0.0f, 1.0f, parameter->getValueForText (text)));
}

// Splits at the first equals sign, so the value may contain more of them. "mix=@0.5" sets the
// normalised value 0.5, whereas "mix=0.5" passes "0.5" as display text.
juce::Result PluginHost::applyAssignment (const juce::String& assignment)
{
    const auto key = assignment.upToFirstOccurrenceOf ("=", false, false).trim();
    const auto value = assignment.fromFirstOccurrenceOf ("=", false, false);

    // The separate search for the sign is needed because without one the whole text becomes the
    // key.
    if (key.isEmpty() || ! assignment.contains ("="))
        return juce::Result::fail ("Expected id=value, got: " + assignment);

    if (value.startsWithChar ('@'))
    {
        const auto number = value.substring (1).trim();

        // The empty test is separate because an empty string passes the character test. Letters
        // other than the exponent are refused, so "nan" and "inf" stop here.
        if (! number.containsOnly ("0123456789.eE+-") || number.isEmpty())
            return juce::Result::fail ("Not a number: " + value);

        return setParameter (key, number.getFloatValue());
    }

    return setParameterText (key, value);
}

//==================================================================================================
bool PluginHost::isLayoutAccepted (const juce::AudioChannelSet& input, const juce::AudioChannelSet& output)
{
    // The plug-in must not be prepared, since VST3 changes bus arrangements only while the
    // component is inactive.
    jassert (isLoaded() && ! prepared);

    const auto inputArrangement = toSpeakerArrangement (input);
    const auto outputArrangement = toSpeakerArrangement (output);

    if (! inputArrangement || ! outputArrangement)
        return false;

    RawProcessor processor (*instance);

    if (! processor)
        return false;

    // Read before probing, because the probe overwrites the arrangement that has to be put back.
    Vst::SpeakerArrangement previousInput = 0, previousOutput = 0;
    processor->getBusArrangement (Vst::kInput, 0, previousInput);
    processor->getBusArrangement (Vst::kOutput, 0, previousOutput);

    // The call takes pointers to non-const values, so it gets copies.
    auto requestedInput = *inputArrangement;
    auto requestedOutput = *outputArrangement;
    const auto accepted = processor->setBusArrangements (&requestedInput, 1, &requestedOutput, 1) == Steinberg::kResultTrue;

    // A refusal leaves the plug-in on its nearest layout; an acceptance on the probed one. Either way
    // the next preparation must start from the layout the host last applied.
    processor->setBusArrangements (&previousInput, 1, &previousOutput, 1);
    return accepted;
}

// Bad arguments are rejected before anything is released, so an earlier preparation survives them.
// A refused layout comes after the release and leaves the plug-in unprepared.
juce::Result PluginHost::prepare (const ProcessSetup& setup)
{
    jassert (isLoaded());

    if (setup.sampleRate <= 0.0 || setup.maxBlockSize <= 0)
        return juce::Result::fail ("Sample rate and block size must be above 0");

    if (setup.precision == Precision::doubleFloat && ! instance->supportsDoublePrecisionProcessing())
        return juce::Result::fail ("The plug-in does not process 64-bit samples");

    // The layout can change only while the plug-in is not processing, so this must precede
    // setBusesLayout.
    release();

    if (! instance->setBusesLayout (toBusesLayout (setup.layout)))
        return juce::Result::fail ("The plug-in refuses the " + toString (setup.layout) + " layout");

    // Precision and offline mode go in before prepareToPlay, which hands them to the plug-in as
    // part of its processing set-up.
    instance->setProcessingPrecision (setup.precision == Precision::doubleFloat
                                          ? juce::AudioProcessor::doublePrecision
                                          : juce::AudioProcessor::singlePrecision);
    instance->setNonRealtime (setup.offline);
    instance->prepareToPlay (setup.sampleRate, setup.maxBlockSize);

    // Recorded only once every step has succeeded; rendering takes its channel counts and block
    // limit from here.
    currentSetup = setup;
    lastPreparedRate = setup.sampleRate;
    prepared = true;
    return juce::Result::ok();
}

// May be called repeatedly. The set-up and the last rate are kept, as the tail in seconds still
// needs that rate afterwards.
void PluginHost::release()
{
    if (prepared && instance != nullptr)
        instance->releaseResources();

    prepared = false;
}

// Switches the raw component off and on instead of preparing again, so layout, rate and block size
// stay as they were.
void PluginHost::reactivate()
{
    jassert (prepared);
    RawInterface<Vst::IComponent> component (*instance);

    if (component)
    {
        component->setActive (false);
        component->setActive (true);
    }
}

// Renders a copy of the input block by block and leaves the input itself unchanged. The callback,
// if given, receives the number of samples done after each block, including blocks of zero length.
template <typename Sample>
juce::AudioBuffer<Sample> PluginHost::processBuffer (const juce::AudioBuffer<Sample>& input, const BlockPlan& plan,
                                                     const std::function<void (int)>& afterBlock)
{
    jassert (prepared);

    const auto inputs = numInputChannels (currentSetup.layout);
    const auto outputs = numOutputChannels (currentSetup.layout);
    const auto numSamples = input.getNumSamples();

    // The host's buffer carries max (inputs, outputs) channels, inputs first; a channel the input
    // lacks starts silent, as a DAW would hand it over.
    juce::AudioBuffer<Sample> work (juce::jmax (inputs, outputs), numSamples);
    // JUCE does not clear a new buffer, so channels without input would otherwise hold leftover
    // memory.
    work.clear();

    for (int channel = 0; channel < juce::jmin (inputs, input.getNumChannels()); ++channel)
        work.copyFrom (channel, 0, input, channel, 0, numSamples);

    const auto maxBlock = currentSetup.maxBlockSize;
    juce::MidiBuffer midi;
    std::vector<Sample*> channelPointers ((size_t) work.getNumChannels());
    size_t step = 0;
    // A plan that is empty or has no positive size would never advance, so such a plan gives way
    // to blocks of the maximum size. This also keeps the modulo below from dividing by zero.
    const bool planMovesOn = std::any_of (plan.begin(), plan.end(), [] (int size) { return size > 0; });

    for (int position = 0; position < numSamples;)
    {
        // The plan repeats until the input is used up. With 100 samples, a maximum of 64 and the
        // plan 0, 48, the blocks are 0, 48, 0, 48, 0 and 4.
        auto blockSize = planMovesOn ? plan[step++ % plan.size()] : maxBlock;
        // Negative sizes become 0. The prepared maximum caps the block unless the set-up asks for
        // it to be exceeded.
        blockSize = currentSetup.exceedMaxBlockSize ? juce::jmax (0, blockSize) : juce::jlimit (0, maxBlock, blockSize);
        blockSize = juce::jmin (blockSize, numSamples - position);

        for (size_t channel = 0; channel < channelPointers.size(); ++channel)
            channelPointers[channel] = work.getWritePointer ((int) channel, position);

        // This buffer only refers to the working memory, so the plug-in's output replaces the
        // input in place.
        juce::AudioBuffer<Sample> block (channelPointers.data(), (int) channelPointers.size(), blockSize);
        // The plug-in may have written MIDI of its own, which must not come back as input to the
        // next block.
        midi.clear();

        // Read anew for every block, so a switch made during a render takes effect at the next
        // block.
        if (bypassedByHost.load())
            instance->processBlockBypassed (block, midi);
        else
            instance->processBlock (block, midi);

        position += blockSize;

        if (afterBlock)
            afterBlock (position);
    }

    // The third argument keeps the rendered audio while the channel count is set to that of the
    // layout.
    work.setSize (outputs, numSamples, true);
    return work;
}

juce::AudioBuffer<float> PluginHost::process (const juce::AudioBuffer<float>& input, const BlockPlan& plan)
{
    // The sample type must match the prepared precision, because the plug-in was set up for that
    // sample size.
    jassert (currentSetup.precision == Precision::singleFloat);
    return processBuffer (input, plan);
}

juce::AudioBuffer<double> PluginHost::process (const juce::AudioBuffer<double>& input, const BlockPlan& plan)
{
    jassert (currentSetup.precision == Precision::doubleFloat);
    return processBuffer (input, plan);
}

// Renders on a second thread while this one makes the changes and runs the message loop. maxLead
// must not be negative: the render would then wait for a change that is not yet due, and neither
// thread would move on.
template <typename Sample>
juce::AudioBuffer<Sample> PluginHost::processBufferOnAudioThread (const juce::AudioBuffer<Sample>& input,
                                                                  const BlockPlan& plan,
                                                                  const std::vector<TimedChange>& changes, int maxLead)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto pending = changes;
    // Stable, so changes at the same sample are made in the order the caller gave them.
    std::stable_sort (pending.begin(), pending.end(),
                      [] (const TimedChange& a, const TimedChange& b) { return a.atSample < b.atSample; });

    // The audio thread writes the position and the end flag, the message thread the count of
    // changes made; each side only reads what the other writes.
    std::atomic<int> processed { 0 };
    std::atomic<size_t> made { 0 };
    std::atomic<bool> finished { false };
    juce::AudioBuffer<Sample> result;

    std::thread audioThread ([&]
    {
        result = processBuffer (input, plan, [&] (int position)
        {
            // Published before waiting, since the message thread needs this position to see that a
            // change is due. With a change at 1000, a maxLead of 512 and blocks of 256, the change
            // is due at 1024 and the render waits at 1536 if it is still not made.
            processed.store (position);

            // A real host's audio thread would run on; this one waits once a change the message thread has
            // not made yet is far enough behind, so that every change is made while the render still runs.
            for (auto next = made.load(); next < pending.size() && position >= pending[next].atSample + maxLead;
                 next = made.load())
                std::this_thread::sleep_for (std::chrono::microseconds (200));
        });

        finished.store (true);
    });

    // The latency as the host has heard it: the plug-in's restart request reaches the host's copy here.
    auto latencySeen = instance->getLatencySamples();

    while (! finished.load())
    {
        auto next = made.load();

        while (next < pending.size() && processed.load() >= pending[next].atSample)
        {
            pending[next].apply();
            // Counted only after the change has returned, so the audio thread cannot pass the
            // limit while it is still being made.
            made.store (++next);
        }

        // Lets messages through between changes, among them the plug-in's report of a new latency.
        pumpMessages (1);

        if (const auto latency = instance->getLatencySamples();
            currentSetup.reactivateOnLatencyChange && latency != latencySeen)
        {
            // Remembered so that one change of latency causes one reactivation, not one per turn
            // of the loop.
            latencySeen = latency;
            reactivate();
        }
    }

    // The result may be read only after this. The last block can also finish before the loop sees
    // its changes, so those are made below too.
    audioThread.join();

    // Changes placed past the end are still made, after the render, so the caller sees their effects.
    for (auto next = made.load(); next < pending.size(); ++next)
        pending[next].apply();

    return result;
}

juce::AudioBuffer<float> PluginHost::processOnAudioThread (const juce::AudioBuffer<float>& input, const BlockPlan& plan,
                                                           const std::vector<TimedChange>& changes, int maxLead)
{
    jassert (currentSetup.precision == Precision::singleFloat);
    return processBufferOnAudioThread (input, plan, changes, maxLead);
}

juce::AudioBuffer<double> PluginHost::processOnAudioThread (const juce::AudioBuffer<double>& input,
                                                            const BlockPlan& plan,
                                                            const std::vector<TimedChange>& changes, int maxLead)
{
    jassert (currentSetup.precision == Precision::doubleFloat);
    return processBufferOnAudioThread (input, plan, changes, maxLead);
}

//==================================================================================================
juce::MemoryBlock PluginHost::getState()
{
    // This is the JUCE host's own state block, with the plug-in's data wrapped inside;
    // getComponentState extracts the inner part.
    juce::MemoryBlock state;
    instance->getStateInformation (state);
    return state;
}

void PluginHost::setState (const juce::MemoryBlock& state)
{
    instance->setStateInformation (state.getData(), (int) state.getSize());

    // Changes the plug-in reports back while loading (latency, parameter values) arrive as messages.
    pumpMessages (20);
}

namespace
{
// A JUCE host keeps the plug-in's block base64-encoded in the "IComponent" element of its own state.
const char* const componentStateElement = "IComponent";
} // namespace

// Returns an empty block if the host state is not JUCE's binary XML or has no component element.
juce::MemoryBlock PluginHost::getComponentState()
{
    const auto hostState = getState();
    juce::MemoryBlock component;

    if (auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (auto* element = head->getChildByName (componentStateElement))
            component.fromBase64Encoding (element->getAllSubText());

    return component;
}

void PluginHost::setComponentState (const juce::MemoryBlock& componentState)
{
    juce::XmlElement head ("VST3PluginState");
    // JUCE's memory block encoding puts the size before the data and is not standard base64, so it
    // must be paired with fromBase64Encoding.
    head.createNewChildElement (componentStateElement)->addTextElement (componentState.toBase64Encoding());

    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (head, hostState);
    setState (hostState);
}

int PluginHost::getLatencySamples()
{
    // The plug-in's own answer is current; the host's copy follows once the change message arrives.
    RawProcessor processor (*instance);
    const auto pluginLatency = processor ? (int) processor->getLatencySamples() : instance->getLatencySamples();

    // Runs even if both values already agree, so that a change still waiting in the queue is taken
    // in first.
    pumpMessages (10);
    pumpMessagesUntil ([&] { return instance->getLatencySamples() == pluginLatency; }, 1000);
    // This is the host's copy; if the wait of one second runs out, it may still differ from the
    // plug-in's answer.
    return instance->getLatencySamples();
}

juce::uint32 PluginHost::getTailSamples()
{
    RawProcessor processor (*instance);
    // A plug-in without the raw interface counts as having no tail.
    return processor ? processor->getTailSamples() : 0;
}

double PluginHost::getTailSeconds()
{
    const auto tail = getTailSamples();

    // The infinite tail is the largest 32-bit value; divided by a rate of 44100 it would pass for
    // a finite tail of about 97391 seconds.
    if (tail == Vst::kInfiniteTail)
        return std::numeric_limits<double>::infinity();

    // The plug-in counts its tail at the rate of its last processing set-up, kept after a release.
    const auto rate = lastPreparedRate > 0.0 ? lastPreparedRate : unpreparedVst3SampleRate;
    // A tail of 22050 samples at 44100 gives 0.5 seconds.
    return (double) tail / rate;
}

//==================================================================================================
void PluginHost::pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

// The condition is checked before any message runs, so one that already holds returns at once, and
// checked a last time when the time is up.
bool PluginHost::pumpMessagesUntil (const std::function<bool()>& condition, int timeoutMilliseconds)
{
    return MessageLoopWaits::pumpUntil (condition, timeoutMilliseconds);
}
} // namespace AmalgoraHost
