#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/AnalogClipper.h"
#include "engine/Biquad.h"
#include "engine/CompensationDelay.h"
#include "engine/DryGainRamp.h"
#include "engine/EngineHost.h"
#include "engine/GlidingBiquad.h"
#include "engine/HalfBandOversampler.h"
#include "engine/HysteresisStage.h"
#include "engine/LatencyAlignment.h"
#include "engine/LoudnessMeasurement.h"
#include "engine/RawParameters.h"
#include "engine/ToneStageState.h"
#include "engine/RecentPeak.h"
#include "engine/ShelfDesign.h"
#include "engine/WowModulator.h"
#include "models/ToneModels.h"

// All state of one instance's engine: the tone models (the ToneModels base), the settings the engine reads
// each block, the oversamplers and alignment, the chain's memories, filters, ramps and meters. The
// processor inherits it; the engine reaches the plug-in around it only through the EngineHost.
class EngineState : public ToneModels
{
public:
    EngineState (ModelWorker& worker, EngineHost& host);

    // Caches the atomic values of the parameters the engine reads (RawParameters.h); a missing one reads
    // as its fallback.
    void bindParameters (juce::AudioProcessorValueTreeState& tree);

    // Block entry: cuts a host block into prepared-size pieces and runs the engine build this processor
    // supports on each (BlockDispatch.cpp).
    void processBlockDispatch (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    void processBlockDispatch (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi);

    // At a host block's end: its peaks join the meters' running peaks (see blockInputPeak below).
    void publishBlockPeaks() noexcept;

    // Latency (LatencyAlignment.cpp): the oversampling latency when oversampling, plus the GPU latency;
    // the compensation delay lines; the alignment of an order; the low-pass cutoff the editor draws.
    int computeTotalLatency (int gpuLatency) const;

    // Frames of one GPU submission at the oversampled rate: the larger of 256 and the block. Each FiLMHybrid
    // stage lags by 2 of them on the GPU path, so the GPU adds 4 x max(256, block) at the base rate,
    // whatever the order; the compensation lines are sized for that at preparation.
    static int gpuChunkFrames (int blockSize, int order) noexcept { return juce::jmax (256, blockSize) << order; }
    static int largestGpuLatency (int blockSize) noexcept { return 4 * juce::jmax (256, blockSize); }

    // The base-rate delay of the stages' GPU alignment rings at the order in use: what the sessions' latency
    // really is when they were built for another order and the blocks run on the CPU.
    int alignedGpuLatency() const noexcept;
    void setLatencyCompensation (int samples);
    void applyOversamplingAlignment (int order);
    double getLpfCutoffHz (double sampleRate) const;

    EngineHost& engineHost;

    //==============================================================================================
    // Settings the editor writes and the engine reads each block.
    std::atomic<bool> muteExpansion { false }, muteLfo { false }, muteHyst { false }, muteBloom { false },
        muteClipCh { false }, muteClipSym { false }, muteDryWet { false };
    std::atomic<bool> clipBiasMode { false }, bounceAutoOS { false };
    std::atomic<int> bounceModel { 0 };
    std::atomic<int> refLevel { 1 };
    std::atomic<bool> editorOpen { false };

    // What the engine reports back: the smoothed processing load, and the timing facts the diagnostics
    // records of a block.
    std::atomic<float> cpuLoad { 0.0f };
    double lastBlockStartTime = 0.0;
    int lastAudioCore = -1;

    // The GPU path as the engine sees it: active, and the latency its sessions add.
    std::atomic<bool> gpuActive { false };
    std::atomic<int> gpuSessionLatency { 0 };
    int pendingGpuLatency = 0;
    // The GPU state the previous block ran with; a change is muted like a model change (followGpuPath).
    bool lastGpuActive = false;
    int lastGpuLatency = 0;

    //==============================================================================================
    // Engine settings
    int oversamplingOrder = 0;
    std::array<int, 2> lastModelMode { -1, -1 };
    juce::int64 lastPlayheadSample = -1;
    // The block the buffers are sized for: the host's maximum, but no more than largestPreparedBlock;
    // longer host blocks run in pieces of this size (BlockDispatch).
    int preparedBlockSize = 512;
    static constexpr int largestPreparedBlock = 8192;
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
    // Oversamplers of every order and both sample types, the alignment of each order, the
    // latency-compensation and pad delay lines, and the chain memories an alignment clears.
    std::array<std::unique_ptr<HalfBandOversampler<float>>, 3> floatOversamplers;
    std::array<std::unique_ptr<HalfBandOversampler<double>>, 3> doubleOversamplers;
    HalfBandOversampler<float>* currentFloatOversampler = nullptr;
    HalfBandOversampler<double>* currentDoubleOversampler = nullptr;
    std::array<OversamplingAlignment, 3> alignment {};
    CorrectionFilter curveCorrection;
    int finalAlignmentLength = 0;
    int padDelaySamples = 0;
    CompensationDelayPair bypassDelay { 8192 }, idleDelay { 8192 }, dryDelay { 8192 };
    CompensationDelayPair padDelay { 64 };
    PrecisionTwins<juce::AudioBuffer<float>, juce::AudioBuffer<double>> dryBuffer;
    std::array<AlignmentRegister<7>, 2> finalAlignmentDelay {};
    AnalogClipper::State clipper;

    // The base-rate safety clamp's limits (positive, negative magnitude). They glide to the limits wanted,
    // a falling one only after the chain's ramps and the section's delay have passed, so the clamp never
    // steps the output and never cuts into a ramp still on its way out.
    struct SafetyClampLimits
    {
        std::array<float, 2> limit {}, wanted {}, step {};
        std::array<int, 2> holdSamples {};
        bool valid = false;  // false until a block applies the clamp again after preparation or a pause
    };

    SafetyClampLimits safetyClamp;

    // The tube and the transformer stage's memories and residual gates.
    ToneStageState tubeStage, transStage;

    // The residual gates, the hysteresis signal-present flag and the LSTM limits follow the recent peaks of
    // the chain's input, the transformer's input and each stage's residual, sample by sample.
    // chainInputPeaks holds the chain input's recent peak at each frame of the block.
    RecentPeak chainInputPeak, transInputPeak;
    std::vector<float> chainInputPeaks;

    // Transformer-core hysteresis and bloom, and the base-rate delay modulation ("Amplitude LFO").
    HysteresisStage hysteresisStage;
    bool hysteresisSignalPresent = false;
    std::array<float, 2> hysteresisBlend {};
    WowModulator wowModulator;
    bool lfoRunning = false;  // the modulation ran in the last block
    PrecisionTwins<juce::AudioBuffer<float>, juce::AudioBuffer<double>> lfoBuffer;  // its start or stop

    // Compensate gain and loudness match.
    LoudnessMeasurement loudness;

    // The tone models (LSTM, FiLMHybrid, static curves), their loaded flags and norm factors, the fixed
    // filter specs and the expansion table come with the ToneModels base (models/ToneModels.h).

    // Base-rate low-pass, high-pass at the oversampled and at the base rate, and their last designs.
    std::array<Biquad, 2> hpfFiltersOversampled, hpfFiltersBaseRate;
    // The low-pass at the base rate. Its resonance peaks near the top of the band, where a design changed
    // at once rings, so a move glides.
    GlidingBiquadPair lpfFilters;

    // The low and high shelves at the oversampled rate; a last gain of -999 forces the next redesign.
    GlidingBiquadPair lowShelfFilters, highShelfFilters;
    float lastLowShelfGain = -999.0f, lastHighShelfGain = -999.0f;
    std::atomic<bool> hpfTightActive { false };
    float lastLpfResonance = -1.0f, lastHpfResonance = -1.0f;
    int lastLpfScale = -1;

    // Ramps: 5 ms at the rate of the section each runs in.
    juce::SmoothedValue<double, juce::ValueSmoothingTypes::Multiplicative> inputGainSmoother { 1.0 };
    juce::SmoothedValue<float> dryWetSmoother, outputGainSmoother;
    // The output gain of the dry signal in the dry/wet mix and the delta monitor: it ramps as the wet
    // signal's gain reaches the output, so moving the output trim never steps the dry part or the difference.
    DryGainRamp dryGain;
    juce::SmoothedValue<float> tubeMixSmoother, transMixSmoother, expansionSmoother, hysteresisSmoother,
        chainOutputGainSmoother;

    // Meters, read by the editor without locks (it sets the peaks back to 0 after reading).
    std::array<std::atomic<float>, 2> inputRms {}, outputRms {}, inputPeak {}, outputPeak {}, clipGainReduction {};
    double meterCoefficient = 0.0;
    std::array<double, 4> meterMeanSquares {};  // input 0, input 1, output 0, output 1

    // A host block's peaks are gathered here and raised into inputPeak and outputPeak together once the
    // block is done, so the editor never sees the input of a block without its output. peakPublications
    // is odd while they are being raised, and grows by 2 with each block.
    std::array<float, 2> blockInputPeak {}, blockOutputPeak {};
    std::atomic<std::uint32_t> peakPublications { 0 };

    // Click-free switching (engine/SwitchMuting.h) and the delta monitor's ramp.
    int deltaToggleSet = -1;
    float deltaRamp = 1.0f;
    int modelSwitchCountdown = 0;
    bool switchFadeOutPending = false;
    bool switchMuteToDry = false;
    int switchDrySamplesLeft = 0;  // the dry style's start-up, counted in samples
    int switchCrossfadeLength = 0, switchCrossfadePosition = 0;
    bool switchBypassFadeInPending = false;  // the next bypassed block fades in
    bool resetRequested = false;
    std::array<float, 2> switchHoldSamples {};
    // Fades last at least a minimum number of samples: one longer than its block goes on in the next
    // blocks, so a host's tiny blocks cannot turn a fade into a step.
    int switchFadePosition = 0, switchFadeLength = 0;     // the hold-fade or crossfade to dry of a switch
    std::array<float, 2> switchFadeFrom {};               // the values that hold-fade starts from
    bool switchFadeFromHold = false;  // the processed signal restarted: a crossfade to dry starts from the held values
    int switchMutedSamplesLeft = 0;   // the silent part lasts at least this many more samples
    int switchFadeInPosition = 0, switchFadeInLength = 0; // the processed or bypassed signal's fade-in
    int switchTailPosition = 0, switchTailLength = 0;     // an engaging bypass's hold-fade, under the fade-in
    std::array<float, 2> switchTailFrom {};
    bool modelResetRequested = false;
    std::uint32_t engineConfig = 0xffffffffu;

    // The engine's per-block parameter reads; see RawParameters.h for the index order.
    RawParameterValues rawParameterValues {};

    // "Expansion Bypass" is not among the cached reads above; the chain reads it through this pointer.
    std::atomic<float>* expansionBypassValue = nullptr;

    JUCE_DECLARE_NON_COPYABLE (EngineState)
};
