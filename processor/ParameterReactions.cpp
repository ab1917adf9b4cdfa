#include "processor/AmalgoraProcessor.h"

namespace
{
struct LinkRow
{
    const char* link;
    const char* bypass;
};

// The stages whose bypass follows the master link switch, in the order every loop visits them.
// The hysteresis pair is deliberately absent: it is never coupled.
constexpr std::array<LinkRow, 8> linkTable { {
    { "tubeLink", "tubeBypass" },
    { "transLink", "transBypass" },
    { "expansionLink", "expansionBypass" },
    { "clipLink", "clipBypass" },
    { "filterLink", "hpfBypass" },
    { "lpfLink", "lpfBypass" },
    { "lowShelfLink", "lowShelfBypass" },
    { "highShelfLink", "highShelfBypass" },
} };

constexpr const char* masterLinkId = "bypassLinked";

bool isEngineParameter (const juce::String& id)
{
    return id == "gpuProcessing" || id == "transPattern" || id == "modelMode" || id == "oversample";
}

// Lookups by id here allocate nothing, so they are safe on the audio thread.
bool isSwitchOn (juce::AudioProcessorValueTreeState& parameters, const char* id)
{
    const auto* value = parameters.getRawParameterValue (id);
    return value != nullptr && value->load() > 0.5f;
}

// Written through the host-notifying setter so the host and the editor record the coupled change.
void writeSwitch (juce::AudioProcessorValueTreeState& parameters, const char* id, bool on)
{
    if (auto* parameter = parameters.getParameter (id))
        parameter->setValueNotifyingHost (on ? 1.0f : 0.0f);
}

// A coupled write made while the plug-in handles a change from the host is dropped by the VST3 client
// (it ignores a plug-in's changes inside the host's own parameter callback), and nothing here can tell
// whether that is the case. So every coupled write that changes a bypass is also queued for the
// announcer, which repeats it to the host from the message thread; a repeat the host already heard is
// harmless. Writes that change nothing are not queued, so the host records no needless edits.
void writeCoupledBypass (AmalgoraProcessor& processor, size_t row, bool on)
{
    const auto* bypass = linkTable[row].bypass;
    const bool changes = isSwitchOn (processor.parameters, bypass) != on;

    writeSwitch (processor.parameters, bypass, on);

    // Marked after the write, so the announcer cannot repeat the value from before it.
    if (changes)
        processor.linkedBypassAnnouncer.markWritten (row);
}

static_assert (linkTable.size() <= 32, "one bit per row of the link table");
static_assert (std::atomic<std::uint32_t>::is_always_lock_free, "marked from the audio thread");
} // namespace

void AmalgoraProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    // A bulk load applies the coupling once at its end (enforceLinkedBypasses) and rebuilds on its own.
    if (loadingState.load())
        return;

    // The GPU path and the latency are rebuilt only from the message thread; automation on the audio
    // thread reaches the engine through its per-block reading.
    if (isEngineParameter (parameterID) && juce::MessageManager::existsAndIsCurrentThread())
    {
        gpuRequested = isSwitchOn (parameters, "gpuProcessing");

        // Only an explicit change of the GPU switch lifts an earlier fallback to the CPU.
        if (parameterID == "gpuProcessing")
            gpuFallbackTriggered.store (false);

        if (preparedBlockSize > 0)
            rebuildGpuPath();
    }

    if (parameterID == masterLinkId)
    {
        const bool bypassLinkedStages = newValue > 0.5f;

        for (size_t row = 0; row < linkTable.size(); ++row)
            if (isSwitchOn (parameters, linkTable[row].link))
                writeCoupledBypass (*this, row, bypassLinkedStages);

        return;
    }

    // With the master off, links and bypasses are independent.
    if (! isSwitchOn (parameters, masterLinkId))
        return;

    if (parameterID.endsWith ("Link"))
    {
        // Unlinking a stage leaves its bypass as it is.
        if (newValue > 0.5f)
            for (size_t row = 0; row < linkTable.size(); ++row)
                if (parameterID == linkTable[row].link)
                    writeCoupledBypass (*this, row, true);

        return;
    }

    // An attempt to bring a linked stage back is answered by LinkedBypassGuard, see below.
}

// While the master is on, a linked stage cannot be brought back: the attempt is answered by switching
// its bypass on again. The guard only notes the attempt; the answer waits until the change that caused
// it is over (see answerRefusals), because a host may set many parameters in one call: a host that resets
// every parameter switches the links and the master off in the same call, after the bypasses, and must
// not be refused values that its own call made legal. Noted here, from the processor's own listener, the
// attempt is seen after the parameter has told every other listener (the host among them).
void AmalgoraProcessor::LinkedBypassGuard::audioProcessorParameterChanged (juce::AudioProcessor*, int index,
                                                                           float newValue)
{
    owner.linkedBypassAnnouncer.parameterChanges.fetch_add (1);

    if (owner.loadingState.load() || newValue >= 0.5f || ! isSwitchOn (owner.parameters, masterLinkId))
        return;

    const auto* parameter = dynamic_cast<juce::AudioProcessorParameterWithID*> (owner.getParameters()[index]);

    if (parameter == nullptr)
        return;

    for (size_t row = 0; row < linkTable.size(); ++row)
        if (parameter->paramID == linkTable[row].bypass && isSwitchOn (owner.parameters, linkTable[row].link))
            owner.linkedBypassAnnouncer.markRefused (row);
}

// Runs at the start of every processed block, after the parameter changes of the host's process call
// (so a refused stage never plays), and from the announcer's timer, so it is answered without
// processing too. Never inside the host's parameter callback, so the answer reaches the host as an edit
// of its own.
void AmalgoraProcessor::LinkedBypassAnnouncer::answerRefusals()
{
    if (refusedRows.load() == 0 || owner.loadingState.load())
        return;

    const auto rows = refusedRows.exchange (0);

    if (! isSwitchOn (owner.parameters, masterLinkId))
        return;

    for (size_t row = 0; row < linkTable.size(); ++row)
    {
        if ((rows & (1u << row)) == 0 || ! isSwitchOn (owner.parameters, linkTable[row].link)
            || isSwitchOn (owner.parameters, linkTable[row].bypass))
            continue;

        if (auto* parameter = owner.parameters.getParameter (linkTable[row].bypass))
        {
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (1.0f);
            parameter->endChangeGesture();

            // Off the message thread the host hears it again from there, like every other coupled write.
            if (! juce::MessageManager::existsAndIsCurrentThread())
                markWritten (row);
        }
    }
}

AmalgoraProcessor::LinkedBypassAnnouncer::LinkedBypassAnnouncer (AmalgoraProcessor& processor) : owner (processor)
{
    startTimerHz (ticksPerSecond);
}

AmalgoraProcessor::LinkedBypassAnnouncer::~LinkedBypassAnnouncer()
{
    stopTimer();
}

void AmalgoraProcessor::LinkedBypassAnnouncer::timerCallback()
{
    // The host may be in the middle of a batch of changes made from a thread of its own (this timer runs
    // on the plug-in's message thread, which until a host attaches its run loop is not the host's), so
    // refusals are answered from here only after a whole tick without any parameter change.
    const auto changes = parameterChanges.load();

    if (changes == changesAtLastTick)
        answerRefusals();

    changesAtLastTick = changes;

    // A bulk load notifies the host itself; what is queued waits for its end.
    if (pendingRows.load() == 0 || owner.loadingState.load())
        return;

    const auto rows = pendingRows.exchange (0);

    for (size_t row = 0; row < linkTable.size(); ++row)
    {
        if ((rows & (1u << row)) == 0)
            continue;

        // The current value, not the one written: a later change may have overtaken the coupling. The
        // value is unchanged, so the tree calls no reaction and the guard finds nothing to answer; only the
        // host and the editor hear it. The gesture frames the edit as the VST3 host expects.
        if (auto* parameter = owner.parameters.getParameter (linkTable[row].bypass))
        {
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (parameter->getValue());
            parameter->endChangeGesture();
        }
    }
}

void AmalgoraProcessor::enforceLinkedBypasses()
{
    if (! isSwitchOn (parameters, masterLinkId))
        return;

    for (const auto& row : linkTable)
        if (isSwitchOn (parameters, row.link))
            writeSwitch (parameters, row.bypass, true);
}

void AmalgoraProcessor::rebuildGpuPath()
{
    int latency = 0;

    {
        // The audio thread cannot be inside a process call while the sessions change.
        const juce::ScopedLock lock (getCallbackLock());

        if (gpuRequested)
            createGpuSessions (getSampleRate(), preparedBlockSize);
        else
            releaseGpuSessions();

        // New sessions add their latency only once they are activated after their warm-up.
        latency = computeTotalLatency (gpuSessionLatency);
        setLatencyCompensation (latency);
        totalLatency = latency;
        lastPostedLatency = latency;
    }

    // The host is told after the lock is released.
    if (latency != getLatencySamples())
        setLatencySamples (latency);
}
