#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "engine/EngineHost.h"
#include "engine/EngineState.h"
#include "engine/InstructionSetSelection.h"
#include "gpu/GpuSession.h"
#include "models/ModelWorker.h"
#include "processor/BlockStatistics.h"
#include "processor/GpuRoute.h"

// Numbers the instances in the order of their first preparation (the key of their diagnostics status line).
extern std::atomic<int> nextDiagnosticsInstanceId;

// Process-wide: the "Professional Mode" notice was shown; saved and restored with every instance's state.
extern std::atomic<bool> proWarningShown;

// The plug-in's audio processor: owner of all state of one plug-in instance. The engine's state (with the
// tone models) is its EngineState base; the processor answers the engine's questions about the host
// through its EngineHost base. The editor and diagnostics reach that state through the public members.
class AmalgoraProcessor : public juce::AudioProcessor,
                          public juce::AudioProcessorValueTreeState::Listener,
                          private EngineHost,
                          public EngineState
{
public:
    using ParameterList = std::vector<std::unique_ptr<juce::RangedAudioParameter>>;

    AmalgoraProcessor();
    ~AmalgoraProcessor() override;

    //==============================================================================================
    // Host-facing overrides
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    bool supportsDoublePrecisionProcessing() const override { return true; }
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    // A validator scanning the program list refuses an unnamed program.
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    //==============================================================================================
    // Parameter layout
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
    static void addStageBypassAndLink (ParameterList& list, const juce::String& idPrefix,
                                       const juce::String& namePrefix);

    //==============================================================================================
    // Worker thread for the second channel of block-based models
    void submitWorkerJob (ModelWorker::Job job) { worker.submit (std::move (job)); }
    void waitWorkerJob() { worker.wait(); }

    //==============================================================================================
    // GPU path (GpuLifecycle.cpp): one pipelined session per FiLMHybrid stage, built for the current family
    // and oversampling order, warmed up on a thread of its own and switched on by activateGpu on the message
    // thread. Creation and release run during preparation or under the callback lock.
    bool createGpuSessions (double sampleRate, int blockSize);
    bool createGpuSession (std::unique_ptr<GpuSession>& slot, const GpuNetDescription& description,
                           const std::vector<float>& weights, int maxFrames, int chunk);
    void releaseGpuSessions();
    void startGpuWarmup();
    void joinGpuWarmup();
    static void gpuWarmupThread (AmalgoraProcessor* processor, std::shared_ptr<std::atomic<bool>> alive,
                                 int generation);
    void activateGpu();
    void restartUnderrunWatch() noexcept;

    //==============================================================================================
    // Update check (UpdateCheck.cpp): at most once per process and once a day, on a thread of its own.
    void startUpdateCheck();
    static void runUpdateCheck (AmalgoraProcessor* processor, std::shared_ptr<std::atomic<bool>> alive,
                                juce::File stampFile);
    static void writeLastCheckStamp (const juce::File& stampFile);
    void deliverUpdateResult (const juce::String& latest, const juce::String& url);

    //==============================================================================================
    // Block statistics, status line and GPU fallback (BlockStatistics.cpp). The sessions are passed in
    // (an absent one is skipped), so the statistics can be tested without a GPU.
    void updateBlockStatistics (int numSamples, int numChannels, GpuSessionStatistics* tubeSession,
                                GpuSessionStatistics* transSession);
    juce::String buildStatusLine();
    void fallBackToCpu();

    BlockStats blockStats;
    LastBlockInfo lastBlockInfo;
    double lastBusySeconds = 0.0;
    std::atomic<int> reportedUnderrunTotal { 0 };

    //==============================================================================================
    // Link coupling of the stage bypasses and the GPU rebuild (ParameterReactions.cpp).
    void enforceLinkedBypasses();
    void rebuildGpuPath();

    // Keeps a linked stage bypassed while the master link is on (see ParameterReactions.cpp for why this
    // is a processor listener); registered by the constructor before anyone else can listen.
    struct LinkedBypassGuard : juce::AudioProcessorListener
    {
        explicit LinkedBypassGuard (AmalgoraProcessor& processor) : owner (processor) {}
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue) override;
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

        AmalgoraProcessor& owner;
    };

    LinkedBypassGuard linkedBypassGuard { *this };

    // Tells the host, later and from the message thread, the stage bypasses that the coupling wrote (see
    // ParameterReactions.cpp for why); one bit per link-table row, set lock-free from any thread.
    struct LinkedBypassAnnouncer : private juce::Timer
    {
        explicit LinkedBypassAnnouncer (AmalgoraProcessor& processor);
        ~LinkedBypassAnnouncer() override;
        void markWritten (size_t row) noexcept { pendingRows.fetch_or (1u << row); }
        void timerCallback() override;

        // Polling keeps the audio thread free of posted messages; the host hears a coupling within tens of ms.
        static constexpr int ticksPerSecond = 30;

        // A linked stage's way back that the coupling refuses, answered later by answerRefusals; any thread.
        void markRefused (size_t row) noexcept { refusedRows.fetch_or (1u << row); }
        void answerRefusals();

        AmalgoraProcessor& owner;
        std::atomic<std::uint32_t> pendingRows { 0 }, refusedRows { 0 }, parameterChanges { 0 };
        std::uint32_t changesAtLastTick = 0;
    };

    // Saved state pieces (SavedState.cpp), reused by the preset files.
    void writeEditorSettings (juce::ValueTree& tree) const;
    void readEditorSettings (const juce::ValueTree& tree);
    void writeMutes (juce::ValueTree& tree) const;
    void readMutes (const juce::ValueTree& tree);
    static void appendSlotChild (juce::ValueTree& state, const juce::ValueTree& slot,
                                 const juce::Identifier& elementName);
    static juce::ValueTree takeSlotChild (juce::ValueTree& tree, const juce::Identifier& elementName);

    // A/B comparison slots (AbSlots.cpp); message thread.
    void switchAbSlot (bool targetSlotB);
    void copyAToB();
    void copyBToA();
    void setActiveSlotPresetName (const juce::String& name);
    juce::String getSlotPresetName (bool slotB);

    // Preset files and the user default (PresetFiles.cpp). loadPresetFile returns false, changing
    // nothing, when the file cannot be read or is not a preset.
    static juce::File getPresetFolder();
    void saveUserDefaultPreset();
    void savePresetWithChooser();
    void loadPresetWithChooser();
    bool loadPresetFile (const juce::File& file);
    juce::XmlElement createPresetXml();

    // Factory presets (FactoryPresets.cpp): resets all but the model mode and oversampling, then applies
    // the given (id, plain value) pairs in order.
    void applyParameterPreset (const std::vector<std::pair<juce::String, float>>& values);

    //==============================================================================================
    // Members, in the order their lifetimes require.
    std::atomic<bool> presetListChanged { false };
    std::shared_ptr<std::atomic<bool>> aliveFlag;

    std::atomic<bool> mutesChanged { false };
    std::atomic<bool> loadingState { false };
    juce::SpinLock abLock;
    bool diagnosticsRegistered = false;

    // Editor-written settings, saved with the state.
    std::atomic<bool> row2Expanded { false };
    std::atomic<int> editorScale { 100 };
    std::atomic<bool> helpMode { false }, proPlusEnabled { false }, editWhileBypassed { false },
        showValues { false };
    std::atomic<bool> updateAvailable { false };
    juce::String latestVersion, updateUrl;

    juce::UndoManager undoManager;
    juce::AudioProcessorValueTreeState parameters;
    LinkedBypassAnnouncer linkedBypassAnnouncer { *this }; // stops before the tree it reads is destroyed

    std::atomic<bool> activeAbSlot { false };
    juce::ValueTree abSlotA, abSlotB;
    juce::String abPresetNameA, abPresetNameB;

    // GPU path
    std::atomic<bool> gpuRequested { false };
    std::atomic<int> gpuSessionVariant { -1 };
    int gpuSessionOrder = -1;
    int underrunWindowHits = 0;
    double underrunWindowSeconds = 0.0;
    double underrunGraceSeconds = 0.0;
    int lastUnderrunTotal = 0;
    std::atomic<bool> gpuFallbackTriggered { false };
    int diagnosticsInstanceId = 0;
    std::thread warmupThread;
    std::atomic<bool> warmupCancel { false };
    std::atomic<int> sessionGeneration { 0 };
    // Destroyed in reverse order: the transformer's session before the tube's.
    std::unique_ptr<GpuSession> tubeGpuSession, transGpuSession;
    GpuRoute gpuRouteHandler { *this };

    ModelWorker worker;
    std::vector<std::thread> updateThreads;

private:
    // The host facts the engine asks for (engine/EngineHost.h).
    int getInputChannelCount() const noexcept override { return getTotalNumInputChannels(); }
    int getOutputChannelCount() const noexcept override { return getTotalNumOutputChannels(); }
    bool isRenderingOffline() const noexcept override { return isNonRealtime(); }
    double getHostSampleRate() const noexcept override { return getSampleRate(); }
    juce::AudioPlayHead* getHostPlayHead() const noexcept override { return getPlayHead(); }
    void postToMessageThread (std::function<void()> call) override;
    void setHostLatency (int samples) override;
    juce::AudioProcessorValueTreeState& getParameterTree() noexcept override { return parameters; }

    static const juce::StringArray& listenedParameterIds();
    static const juce::StringArray& unlistenedOnTeardownIds();

    void registerWithDiagnostics();
    void unregisterFromDiagnostics();
    void updateBlockStatistics (int numSamples, int numChannels);

    // The passes of updateBlockStatistics: the block's facts for the status line, the sessions' counters,
    // the GPU's busy share of the block and the underrun watch that falls back to the CPU.
    void recordBlockFacts (double sampleRate, int numSamples, int numChannels, bool offline);
    void publishSessionStatistics (const SessionCounters& counters, GpuSessionStatistics* tubeSession,
                                   GpuSessionStatistics* transSession);
    void countBusyShare (double busySeconds, double blockSeconds);
    void watchUnderruns (int underrunTotal, double blockSeconds);

    // Start-up steps that fill in once presets and the update check exist.
    void loadUserDefaultAtStartup();
    void installFactoryPresetFile();
    void startUpdateCheckAsync();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AmalgoraProcessor)
};
