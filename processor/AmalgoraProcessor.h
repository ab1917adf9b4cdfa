#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "models/ModelWorker.h"
#include "processor/BlockStatistics.h"
#include "processor/RawParameters.h"

#include "engine/CompensationDelay.h"
#include "engine/HysteresisStage.h"
#include "engine/LatencyAlignment.h"
#include "engine/LoudnessMeasurement.h"
#include "engine/WowModulator.h"
#include "models/ToneModels.h"

// Process-wide flags picking the engine build per block; written by every processor constructor.
extern std::atomic<bool> useAvx512Engine;
extern std::atomic<bool> useAvx2Engine;

// Numbers the instances in the order of their first preparation (the key of their diagnostics status line).
extern std::atomic<int> nextDiagnosticsInstanceId;

// Process-wide: the "Professional Mode" notice was shown; saved and restored with every instance's state.
extern std::atomic<bool> proWarningShown;

// The plug-in's audio processor: owner of all state of one plug-in instance. The engine, the models, the
// editor and diagnostics reach that state through the public members below.
class AmalgoraProcessor : public juce::AudioProcessor,
                          public juce::AudioProcessorValueTreeState::Listener,
                          public ToneModels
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

    //==============================================================================================
    // Signal-processing engine (engine/): block entry, alignment of an oversampling order, and the
    // low-pass cutoff the editor draws.
    void processBlockDispatch (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    void processBlockDispatch (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi);
    void applyOversamplingAlignment (int order);
    double getLpfCutoffHz (double sampleRate) const;

    //==============================================================================================
    // Update check (UpdateCheck.cpp): at most once per process and once a day, on a thread of its own.
    void startUpdateCheck();
    static void runUpdateCheck (AmalgoraProcessor* processor, std::shared_ptr<std::atomic<bool>> alive,
                                juce::File stampFile);
    static void writeLastCheckStamp (const juce::File& stampFile);
    void deliverUpdateResult (const juce::String& latest, const juce::String& url);

    //==============================================================================================
    // Block statistics, status line and GPU fallback (BlockStatistics.cpp). The sessions are passed in
    // because the processor holds none yet; an absent session is skipped.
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

        AmalgoraProcessor& owner;
        std::atomic<std::uint32_t> pendingRows { 0 };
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
    LinkedBypassAnnouncer linkedBypassAnnouncer { *this }; // stops before the tree it reads is destroyed

    std::atomic<bool> activeAbSlot { false };
    juce::ValueTree abSlotA, abSlotB;
    juce::String abPresetNameA, abPresetNameB;

    // GPU path
    std::atomic<bool> gpuRequested { false };
    std::atomic<bool> gpuActive { false };
    std::atomic<int> gpuSessionVariant { -1 };
    int gpuSessionOrder = -1;
    std::atomic<int> gpuSessionLatency { 0 };
    int pendingGpuLatency = 0;
    int underrunWindowHits = 0;
    double underrunWindowSeconds = 0.0;
    double underrunGraceSeconds = 0.0;
    int lastUnderrunTotal = 0;
    std::atomic<bool> gpuFallbackTriggered { false };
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
    double preparedSampleRate = 0.0; // 0 until the first preparation
    double oversampledRate = 44100.0;
    int maxOversampleIndex = 2;
    int maxLpfScaleIndex = 2;
    int processedChannels = 2;
    int oversamplingLatency = 0;
    double currentOversamplerLatency = 0.0;
    std::atomic<int> totalLatency { 0 };
    int lastPostedLatency = -1;
    bool lastBypassState = false;

    //==============================================================================================
    // Engine state (engine/). Oversamplers of every order and both sample types, the alignment of each
    // order, the latency-compensation and pad delay lines, and the chain memories an alignment clears.
    std::array<std::unique_ptr<juce::dsp::Oversampling<float>>, 3> floatOversamplers;
    std::array<std::unique_ptr<juce::dsp::Oversampling<double>>, 3> doubleOversamplers;
    juce::dsp::Oversampling<float>* currentFloatOversampler = nullptr;
    juce::dsp::Oversampling<double>* currentDoubleOversampler = nullptr;
    std::array<OversamplingAlignment, 3> alignment {};
    CorrectionFilter clipperCorrection, curveCorrection;
    int finalAlignmentLength = 0;
    int padDelaySamples = 0;
    CompensationDelayPair bypassDelay { 8192 }, idleDelay { 8192 }, dryDelay { 8192 };
    CompensationDelayPair padDelay { 64 };
    PrecisionTwins<juce::AudioBuffer<float>, juce::AudioBuffer<double>> dryBuffer;

    using CorrectionHistory = std::array<double, 63>;
    std::array<std::array<CorrectionHistory, 2>, 2> clipperCorrectionHistory {};  // [placement set][channel]
    std::array<std::array<double, 2>, 2> clipperAdaaPrevious {};                 // [placement set][channel]
    std::array<CorrectionHistory, 2> tubeCorrectionHistory {}, transCorrectionHistory {};
    std::array<AlignmentRegister<32>, 2> clipBypassDelay {}, tubeAlignmentDelay {}, transAlignmentDelay {};
    std::array<AlignmentRegister<7>, 2> finalAlignmentDelay {};
    std::array<float, 2> tubeAdaaPrevious {}, transAdaaPrevious {};

    // Model residual gates of the two stages and the largest residual of the previous block.
    bool tubeResidualGate = true, transResidualGate = true;
    float tubeResidualPeak = 0.0f, transResidualPeak = 0.0f;

    // Transformer-core hysteresis and bloom, and the base-rate delay modulation ("Amplitude LFO").
    HysteresisStage hysteresisStage;
    bool hysteresisSignalPresent = false;
    std::array<float, 2> hysteresisBlend {};
    WowModulator wowModulator;

    // Compensate gain and loudness match.
    LoudnessMeasurement loudness;

    // The tone models (LSTM, FiLMHybrid, static curves), their loaded flags and norm factors, the fixed
    // filter specs and the expansion table come with the ToneModels base (models/ToneModels.h).

    // Base-rate low-pass, high-pass at the oversampled and at the base rate, and their last designs.
    std::array<juce::dsp::IIR::Filter<double>, 2> lpfFilters, hpfFiltersOversampled, hpfFiltersBaseRate;

    // The low and high shelves at the oversampled rate; a last gain of -999 forces the next redesign.
    std::array<juce::dsp::IIR::Filter<double>, 2> lowShelfFilters, highShelfFilters;
    float lastLowShelfGain = -999.0f, lastHighShelfGain = -999.0f;
    std::atomic<bool> hpfTightActive { false };
    float lastLpfResonance = -1.0f, lastHpfResonance = -1.0f;
    int lastLpfScale = -1;

    // Ramps: 5 ms at the rate of the section each runs in.
    juce::SmoothedValue<double, juce::ValueSmoothingTypes::Multiplicative> inputGainSmoother { 1.0 };
    juce::SmoothedValue<float> dryWetSmoother, outputGainSmoother;
    juce::SmoothedValue<float> tubeMixSmoother, transMixSmoother, expansionSmoother, hysteresisSmoother,
        chainOutputGainSmoother;
    std::array<juce::SmoothedValue<double>, 6> clipperSmoothers;

    // Meters, read by the editor without locks (it sets the peaks back to 0 after reading).
    std::array<std::atomic<float>, 2> inputRms {}, outputRms {}, inputPeak {}, outputPeak {}, clipGainReduction {};
    double meterCoefficient = 0.0;
    std::array<double, 4> meterMeanSquares {};  // input 0, input 1, output 0, output 1

    // Click-free switching (engine/SwitchMuting.h) and the delta monitor's ramp.
    int deltaToggleSet = -1;
    float deltaRamp = 1.0f;
    int modelSwitchCountdown = 0;
    bool switchFadeOutPending = false;
    bool switchMuteToDry = false;
    bool resetRequested = false;
    std::array<float, 2> switchHoldSamples {};
    bool modelResetRequested = false;
    std::uint32_t engineConfig = 0xffffffffu;

    // The engine's per-block parameter reads; see RawParameters.h for the index order.
    RawParameterValues rawParameterValues {};

private:
    static const juce::StringArray& listenedParameterIds();
    static const juce::StringArray& unlistenedOnTeardownIds();

    void registerWithDiagnostics();
    void unregisterFromDiagnostics();
    void applyLatency (int latency);
    void updateBlockStatistics (int numSamples, int numChannels);

    // Start-up steps that fill in once presets and the update check exist.
    void loadUserDefaultAtStartup();
    void installFactoryPresetFile();
    void startUpdateCheckAsync();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AmalgoraProcessor)
};
