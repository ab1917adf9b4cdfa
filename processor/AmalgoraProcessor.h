#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "models/ModelWorker.h"
#include "processor/RawParameters.h"

// Process-wide flags picking the engine build per block; written by every processor constructor.
extern std::atomic<bool> useAvx512Engine;
extern std::atomic<bool> useAvx2Engine;

// Numbers the instances in the order of their first preparation (the key of their diagnostics status line).
extern std::atomic<int> nextDiagnosticsInstanceId;

// The plug-in's audio processor: owner of all state of one plug-in instance. The engine, the models, the
// editor and diagnostics reach that state through the public members below.
class AmalgoraProcessor : public juce::AudioProcessor,
                          public juce::AudioProcessorValueTreeState::Listener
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
    const juce::String getProgramName (int) override { return {}; }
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
    // GPU path: sessions are created only where a compute device exists; on this platform none does yet,
    // so creation releases and reports false and every FiLMHybrid block runs on the CPU.
    bool createGpuSessions (double sampleRate, int blockSize);
    void releaseGpuSessions();
    void joinGpuWarmup();

    // Latency reported to the host: the oversampling latency when oversampling, plus active GPU sessions.
    int computeTotalLatency (int gpuLatency) const;
    void setLatencyCompensation (int samples);

    // Diagnostics status line of this instance (empty until block statistics are kept).
    juce::String buildStatusLine();

    //==============================================================================================
    // Members, in the order their lifetimes require.
    std::atomic<bool> presetListChanged { false };
    std::shared_ptr<std::atomic<bool>> aliveFlag;

    std::atomic<bool> muteExpansion { false }, muteLfo { false }, muteHyst { false }, muteBloom { false },
        muteClipCh { false }, muteClipSym { false }, muteDryWet { false };
    std::atomic<bool> mutesChanged { false };
    std::atomic<bool> loadingState { false };
    juce::SpinLock abLock;
    bool diagnosticsRegistered = false;
    double lastBlockStartTime = 0.0;
    int lastAudioCore = -1;
    std::atomic<bool> editorOpen { false };

    // Editor-written settings, saved with the state.
    std::atomic<bool> row2Expanded { false };
    std::atomic<int> editorScale { 100 };
    std::atomic<bool> helpMode { false }, proPlusEnabled { false }, editWhileBypassed { false },
        showValues { false }, clipBiasMode { false }, bounceAutoOS { false };
    std::atomic<int> bounceModel { 0 };
    std::atomic<float> cpuLoad { 0.0f };
    std::atomic<bool> updateAvailable { false };
    juce::String latestVersion, updateUrl;
    std::atomic<int> refLevel { 1 };

    juce::UndoManager undoManager;
    juce::AudioProcessorValueTreeState parameters;

    std::atomic<bool> activeAbSlot { false };
    juce::ValueTree abSlotA, abSlotB;
    juce::String abPresetNameA, abPresetNameB;

    // GPU path
    bool gpuRequested = false;
    bool gpuActive = false;
    int gpuSessionVariant = -1;
    int gpuSessionOsOrder = -1;
    int gpuSessionLatency = 0;
    int pendingGpuLatency = 0;
    int underrunWindowHits = 0;
    double underrunWindowSeconds = 0.0;
    double underrunGraceSeconds = 0.0;
    int lastUnderrunTotal = 0;
    std::atomic<bool> gpuFallbackTriggered { false };
    std::atomic<int> tubeEngineUsed { 0 }, transEngineUsed { 0 };
    int diagnosticsInstanceId = 0;
    std::thread warmupThread;
    std::atomic<bool> warmupCancel { false };
    std::atomic<int> sessionGeneration { 0 };

    ModelWorker worker;
    std::vector<std::thread> updateThreads;

    // Engine settings
    int oversamplingOrder = 0;
    std::array<int, 2> lastModelMode { -1, -1 };
    juce::int64 lastPlayheadSample = -1;
    int preparedBlockSize = 512;
    double oversampledRate = 44100.0;
    int maxOversampleIndex = 2;
    int maxLpfScaleIndex = 2;
    int processedChannels = 2;
    int oversamplingLatency = 0;
    int currentOversamplerLatency = 0;
    int totalLatency = 0;
    int lastPostedLatency = -1;
    bool lastBypassState = false;

    // The engine's per-block parameter reads; see RawParameters.h for the index order.
    RawParameterValues rawParameterValues {};

private:
    static const juce::StringArray& listenedParameterIds();
    static const juce::StringArray& unlistenedOnTeardownIds();

    void registerWithDiagnostics();
    void unregisterFromDiagnostics();
    void applyLatency (int latency);
    void processPassThrough (juce::AudioBuffer<float>& buffer);
    void processPassThrough (juce::AudioBuffer<double>& buffer);
    void updateBlockStatistics (int numSamples, int numChannels);

    // Start-up steps that fill in once presets, the update check and the models exist.
    void loadEmbeddedModels();
    void loadUserDefaultAtStartup();
    void installFactoryPresetFile();
    void startUpdateCheckAsync();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AmalgoraProcessor)
};
