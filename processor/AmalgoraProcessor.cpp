#include "processor/AmalgoraProcessor.h"

#include "diagnostics/DiagnosticsLogger.h"
#include "editor/WindowSettings.h"
#include "processor/PluginInfo.h"

std::atomic<bool> useAvx512Engine { false };
std::atomic<bool> useAvx2Engine { false };
std::atomic<int> nextDiagnosticsInstanceId { 1 };

AmalgoraProcessor::AmalgoraProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      aliveFlag (std::make_shared<std::atomic<bool>> (true)),
      parameters (*this, &undoManager, "Parameters", createParameterLayout())
{
    // Both builds stay off until the vectorised engine builds exist; the baseline build serves every CPU.
    useAvx512Engine.store (false);
    useAvx2Engine.store (false);

    loadEmbeddedModels();

    for (size_t i = 0; i < rawParameterValues.size(); ++i)
        rawParameterValues[i] = parameters.getRawParameterValue (RawParam::ids[i]);

    for (const auto& id : listenedParameterIds())
        if (parameters.getParameter (id) != nullptr)
            parameters.addParameterListener (id, this);

    loadUserDefaultAtStartup();
    installFactoryPresetFile();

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

AmalgoraProcessor::~AmalgoraProcessor()
{
    joinGpuWarmup();
    unregisterFromDiagnostics();
    worker.stop();
    aliveFlag->exchange (false);

    for (auto& thread : updateThreads)
        if (thread.joinable())
            thread.join();

    for (const auto& id : unlistenedOnTeardownIds())
        parameters.removeParameterListener (id, this);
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
    const double rate = getSampleRate();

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
    return new juce::GenericAudioProcessorEditor (*this);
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

    return ! (input == stereo && output == mono);
}

//==================================================================================================
void AmalgoraProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processPassThrough (buffer);
    updateBlockStatistics (buffer.getNumSamples(), buffer.getNumChannels());
}

void AmalgoraProcessor::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&)
{
    processPassThrough (buffer);
    updateBlockStatistics (buffer.getNumSamples(), buffer.getNumChannels());
}

void AmalgoraProcessor::processPassThrough (juce::AudioBuffer<float>& buffer)
{
    // A mono input feeding a stereo output is heard on both sides.
    if (getTotalNumInputChannels() == 1 && buffer.getNumChannels() > 1)
        buffer.copyFrom (1, 0, buffer, 0, 0, buffer.getNumSamples());
}

void AmalgoraProcessor::processPassThrough (juce::AudioBuffer<double>& buffer)
{
    if (getTotalNumInputChannels() == 1 && buffer.getNumChannels() > 1)
        buffer.copyFrom (1, 0, buffer, 0, 0, buffer.getNumSamples());
}

// Block statistics and the status line come with the GPU sessions they watch; until then there is
// nothing to count and the status line is empty (the logger writes nothing for it).
void AmalgoraProcessor::updateBlockStatistics (int, int) {}
juce::String AmalgoraProcessor::buildStatusLine() { return {}; }

// Reactions to the linked bypasses and the engine parameters; none are in place yet.
void AmalgoraProcessor::parameterChanged (const juce::String&, float) {}

//==================================================================================================
void AmalgoraProcessor::joinGpuWarmup()
{
    warmupCancel.store (true);

    if (warmupThread.joinable())
        warmupThread.join();

    warmupCancel.store (false);
}

void AmalgoraProcessor::releaseGpuSessions()
{
    joinGpuWarmup();
    sessionGeneration.fetch_add (1);
    gpuSessionVariant = -1;
    gpuSessionOsOrder = -1;
    gpuSessionLatency = 0;
    gpuActive = false;
}

bool AmalgoraProcessor::createGpuSessions (double, int)
{
    // No compute device is available on this platform, so nothing is built and the CPU path runs.
    releaseGpuSessions();
    return false;
}

int AmalgoraProcessor::computeTotalLatency (int gpuLatency) const
{
    return (oversamplingOrder > 0 ? oversamplingLatency : 0) + gpuLatency;
}

// The compensation delay lines arrive with the engine; until then every path has zero latency.
void AmalgoraProcessor::setLatencyCompensation (int) {}

//==================================================================================================
// Start-up steps whose subsystems are not in place yet. Until they are, no model data is loaded (every
// loaded flag stays clear and the engine treats the models as absent), no preset file is read or written
// and no update check runs.
void AmalgoraProcessor::loadEmbeddedModels() {}
void AmalgoraProcessor::loadUserDefaultAtStartup() {}
void AmalgoraProcessor::installFactoryPresetFile() {}
void AmalgoraProcessor::startUpdateCheckAsync() {}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new AmalgoraProcessor();
}
