/*
 * Builds and tears down one plug-in instance and answers the host's questions about its name,
 * tail, bypass, bus layouts and editor. Audio comes in through the two processBlock overloads,
 * which run the same steps for float and double samples. The constructor binds the parameters and
 * initialises the engine before it registers listeners and loads the user default. Calls posted to
 * the message thread carry their own reference to aliveFlag, since they can arrive after the
 * processor is gone.
 */
#include "processor/AmalgoraProcessor.h"

#include "diagnostics/DiagnosticsLogger.h"
#include "editor/AmalgoraEditor.h"
#include "editor/WindowSettings.h"
#include "engine/EnginePreparation.h"
#include "engine/InstructionSetSelection.h"
#include "processor/PluginInfo.h"

std::atomic<int> nextDiagnosticsInstanceId { 1 };

// EngineState is a base class and so is constructed before the member worker: its constructor may
// keep the reference but must not use the object yet.
AmalgoraProcessor::AmalgoraProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      EngineState (worker, *this),
      aliveFlag (std::make_shared<std::atomic<bool>> (true)),
      parameters (*this, &undoManager, "Parameters", createParameterLayout())
{
    runInstructionSetTest();

    loadEmbeddedModels();

    bindParameters (parameters);
    gpuRoute = &gpuRouteHandler;

    EnginePreparation::initialise (*this);

    for (const auto& id : listenedParameterIds())
        if (parameters.getParameter (id) != nullptr)
            parameters.addParameterListener (id, this);

    addListener (&linkedBypassGuard);

    loadUserDefaultAtStartup();
    installFactoryPresetFile();

    // Comes after the user default, so the last window size and layout win where both set them.
    if (hasLastWindowSettings.load())
    {
        editorScale.exchange (lastWindowSizePercent.load());
        row2Expanded.exchange (lastExtendedLayout.load());
    }

    juce::MessageManager::callAsync ([this, alive = aliveFlag]
    {
        if (alive->load())
            startUpdateCheckAsync();
    });
}

// The threads work on this object through a raw pointer, so they have to end before its members
// are destroyed. The flag falls before the update threads are joined, so a call they have posted
// finds it false.
AmalgoraProcessor::~AmalgoraProcessor()
{
    joinGpuWarmup();
    unregisterFromDiagnostics();
    worker.stop();
    aliveFlag->exchange (false);

    // Destroying a std::thread that is still joinable would terminate the process.
    for (auto& thread : updateThreads)
        if (thread.joinable())
            thread.join();

    for (const auto& id : unlistenedOnTeardownIds())
        parameters.removeParameterListener (id, this);

    // The listener list belongs to the AudioProcessor base, which outlives the guard, a member of
    // this class.
    removeListener (&linkedBypassGuard);
}

const juce::StringArray& AmalgoraProcessor::listenedParameterIds()
{
    static const juce::StringArray ids { "bypassLinked", "tubeLink", "transLink", "expansionLink", "filterLink",
                                         "clipLink", "lpfLink", "lowShelfLink", "highShelfLink", "tubeBypass",
                                         "transBypass", "expansionBypass", "clipBypass", "hpfBypass", "lpfBypass",
                                         "lowShelfBypass", "highShelfBypass", "gpuProcessing", "transPattern",
                                         "modelMode", "oversample" };
    return ids;
}

const juce::StringArray& AmalgoraProcessor::unlistenedOnTeardownIds()
{
    // The four engine parameters stay registered: the tree that holds their listener list dies with us.
    static const juce::StringArray ids { "bypassLinked", "tubeLink", "transLink", "expansionLink", "filterLink",
                                         "clipLink", "lpfLink", "lowShelfLink", "highShelfLink", "tubeBypass",
                                         "transBypass", "expansionBypass", "clipBypass", "hpfBypass", "lpfBypass",
                                         "lowShelfBypass", "highShelfBypass" };
    return ids;
}

//==================================================================================================
const juce::String AmalgoraProcessor::getName() const
{
    return PluginInfo::name;
}

double AmalgoraProcessor::getTailLengthSeconds() const
{
    // The VST3 client sets a sample rate before any preparation, so the base's rate cannot tell whether
    // this instance was ever prepared; the rate our own preparation stored can.
    const double rate = preparedSampleRate;

    // The latency is in samples: 48 samples at 48000 Hz give 0.001 s, plus the fixed 5 ms, so
    // 0.006 s.
    if (rate > 0.0)
        return currentOversamplerLatency / rate + 0.005;

    return 0.01;
}

juce::AudioProcessorParameter* AmalgoraProcessor::getBypassParameter() const
{
    return parameters.getParameter ("bypass");
}

juce::AudioProcessorEditor* AmalgoraProcessor::createEditor()
{
    return new AmalgoraEditor (*this);
}

bool AmalgoraProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    if (output != mono && output != stereo)
        return false;

    if (input != mono && input != stereo)
        return false;

    // Leaves mono to mono, mono to stereo and stereo to stereo. A disabled main bus has already
    // failed the checks above.
    return ! (input == stereo && output == mono);
}

//==================================================================================================
void AmalgoraProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // A refusal marked between two blocks is answered at the start of the next one, before its
    // audio is processed.
    linkedBypassAnnouncer.answerRefusals();
    processBlockDispatch (buffer, midi);
    updateBlockStatistics (buffer.getNumSamples(), buffer.getNumChannels());
}

void AmalgoraProcessor::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi)
{
    linkedBypassAnnouncer.answerRefusals();
    processBlockDispatch (buffer, midi);
    updateBlockStatistics (buffer.getNumSamples(), buffer.getNumChannels());
}


// The call is dropped without notice if the processor has been destroyed by the time the message
// is delivered.
void AmalgoraProcessor::postToMessageThread (std::function<void()> call)
{
    juce::MessageManager::callAsync ([alive = aliveFlag, call = std::move (call)]
    {
        if (alive->load())
            call();
    });
}

void AmalgoraProcessor::setHostLatency (int samples)
{
    if (samples != getLatencySamples())
        setLatencySamples (samples);
}


// The entry point through which JUCE's plug-in wrapper creates each instance; the caller owns the
// result.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new AmalgoraProcessor();
}
