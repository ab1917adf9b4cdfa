#pragma once

#include "models/FiLMNetSet.h"
#include "models/FilterAndExpansion.h"
#include "models/GpuNetDescription.h"
#include "models/LstmNetSet.h"
#include "models/ModelKernels.h"
#include "models/ModelKind.h"
#include "models/ModelWorker.h"
#include "models/StaticCurves.h"

#include <atomic>
#include <functional>
#include <memory>

// The GPU side of the FiLMHybrid stages, asked once per block. Absent while no compute device exists: every
// block then runs on the CPU and nothing is delayed.
class FiLMGpuRoute
{
public:
    virtual ~FiLMGpuRoute() = default;

    // The sessions' latency is in force: both paths delay the stage's samples by its align length.
    virtual bool isLatencyInForce() const noexcept = 0;

    // The GPU path is active and its sessions were built for this kind and the oversampling order in use.
    virtual bool acceptsBlock (ModelKind kind) const noexcept = 0;

    // The stage's session exists, is ready and has not failed.
    virtual bool isSessionUsable (bool transformerStage) const noexcept = 0;

    // Runs one block on the stage's session (inputs already divided by the input scale). True only when the
    // outputs hold the GPU's result; a block the session declined or could not complete is computed on the CPU.
    virtual bool processOnSession (bool transformerStage, const float* const* inputs, float* const* outputs,
                                   const float* const* conditioning, int numChannels, int numFrames) noexcept = 0;
};

// All tone-model data and state of one processor: the LSTM models, the FiLMHybrid nets, the static curves,
// the fixed filter constants and the expansion table, loaded once from the built-in resources, plus the
// per-block entry points the engine calls. Loaded data never changes after loadEmbeddedModels, so the audio
// thread, the worker thread and the GPU set-up read it without locks.
class ToneModels
{
public:
    using Json = ModelJson::Json;
    using ResourceReader = std::function<Json (const char* identifier)>;

    // Creates every model object (channel 0, then 1: LSTM 32, 64, 96 for tube, A, B; then the 16-, 24- and
    // 8-channel nets), all empty and unloaded. The worker computes the second channel of FiLMHybrid blocks.
    explicit ToneModels (ModelWorker& worker);
    ~ToneModels();

    //==============================================================================================
    // Loading (once, on the constructing thread)

    // Loads everything from the built-in resources, in the fixed order. Never throws for bad data.
    void loadEmbeddedModels();

    // The same from another source of resources (tests, tools).
    void loadModels (const ResourceReader& readResource);

    // The parsed resource, or an empty object when it is missing, has 2 bytes or fewer or does not parse.
    static Json parseEmbeddedJson (const char* identifier) noexcept;

    void loadFilterSpecs (const Json& value);

    void loadFiLM16Tube (const Json& value);
    void loadFiLM16Trans (const Json& valueA, const Json& valueB);
    void loadFiLM24Tube (const Json& value);
    void loadFiLM24Trans (const Json& valueA, const Json& valueB);
    void loadFiLM8Tube (const Json& value);
    void loadFiLM8Trans (const Json& valueA, const Json& valueB);

    //==============================================================================================
    // Preparation (message thread, while no block is processed)

    // The model steps of the processor's preparation: resets every loaded LSTM group, primes the LSTM
    // models with the stages' conditioning values and sizes the FiLMHybrid buffers for 4 x the block size.
    // When the buffers cannot be allocated they are left empty and the FiLMHybrid stages skip their blocks.
    void prepareModels (int maximumBlockSize, float tubeConditioning, float transConditioning);

    void resetLoadedLstmModels() noexcept;

    // Priming leaves each model as reset() followed by 512 steps of (0, conditioning). The state a group's
    // first model reaches is kept with its conditioning and a key of its weights and head, and restored
    // while both match; the second model copies the first when their weights and head are the same.
    void primeLstm32Models (float tubeConditioning, float transConditioning) noexcept;
    void primeLstm64And96Models (float tubeConditioning, float transConditioning) noexcept;

    void prepareFiLM16Nets (int frames);
    void prepareFiLM24Nets (int frames);
    void prepareFiLM8Nets (int frames);

    //==============================================================================================
    // Audio thread

    // The instruction-set build whose model bodies the steps, the priming and the FiLMHybrid layers run in
    // (the engine's build, set per block); the baseline until set. Every build gives the same bits.
    void useModelKernels (const ModelKernels& kernels) noexcept { modelKernels = &kernels; }
    const ModelKernels& getModelKernels() const noexcept { return *modelKernels; }

    // The LSTM step of a stage's models, bound to the build in use (set the build first).
    template <int H>
    LstmStageStep lstmStepFor (LstmPair<H>& pair, bool bothInOnePass) const noexcept
    {
        return LstmStageStep (*modelKernels, pair, bothInOnePass);
    }

    // Clear the layer histories of the six nets of a configuration.
    void resetFiLM16Nets();
    void resetFiLM24Nets();
    void resetFiLM8Nets();

    // FiLMHybrid stage blocks: run the stage over numSamples oversampled frames of 1 or 2 channels (channel 1
    // on the worker), leaving the head outputs in the set's tubeOutput / transOutput. The samples may be
    // delayed in place while the GPU latency is in force. inputScale is the reference-level factor; the
    // file's norm factor is applied here. conditioningFrames, when given, holds one conditioning value per
    // frame (the stage's drive gliding to conditioning, its last value): the nets follow it frame by frame.
    void processFiLM16Tube (float* const* channelData, int numSamples, int numChannels, float inputScale, float conditioning, const float* conditioningFrames = nullptr);
    void processFiLM16Tube (double* const* channelData, int numSamples, int numChannels, float inputScale, float conditioning, const float* conditioningFrames = nullptr);
    void processFiLM16Trans (float* const* channelData, int numSamples, int numChannels, float inputScale, float conditioning, bool transformerB, const float* conditioningFrames = nullptr);
    void processFiLM16Trans (double* const* channelData, int numSamples, int numChannels, float inputScale, float conditioning, bool transformerB, const float* conditioningFrames = nullptr);
    void processFiLM24Tube (float* const* channelData, int numSamples, int numChannels, float inputScale, float conditioning, const float* conditioningFrames = nullptr);
    void processFiLM24Tube (double* const* channelData, int numSamples, int numChannels, float inputScale, float conditioning, const float* conditioningFrames = nullptr);
    void processFiLM24Trans (float* const* channelData, int numSamples, int numChannels, float inputScale, float conditioning, bool transformerB, const float* conditioningFrames = nullptr);
    void processFiLM24Trans (double* const* channelData, int numSamples, int numChannels, float inputScale, float conditioning, bool transformerB, const float* conditioningFrames = nullptr);
    void processFiLM8Tube (float* const* channelData, int numSamples, int numChannels, float inputScale, float conditioning, const float* conditioningFrames = nullptr);
    void processFiLM8Tube (double* const* channelData, int numSamples, int numChannels, float inputScale, float conditioning, const float* conditioningFrames = nullptr);
    void processFiLM8Trans (float* const* channelData, int numSamples, int numChannels, float inputScale, float conditioning, bool transformerB, const float* conditioningFrames = nullptr);
    void processFiLM8Trans (double* const* channelData, int numSamples, int numChannels, float inputScale, float conditioning, bool transformerB, const float* conditioningFrames = nullptr);

    // Hands a block to the stage's session; true when the session computed it.
    template <typename Sample>
    bool runFiLMBlockOnGpu (bool transformerStage, float* const* outputs, Sample* const* channelData, int numSamples,
                            int numChannels, float inputScale, float conditioning,
                            const float* conditioningFrames = nullptr) noexcept;

    // Delays the channels in place by length frames through the rings (a ring shorter than length leaves
    // its channel undelayed).
    template <typename Sample>
    static void delayForGpuAlignment (std::array<std::vector<float>, 2>& rings, std::array<int32_t, 2>& positions,
                                      int32_t length, Sample* const* channelData, int numSamples, int numChannels) noexcept;

    // While the GPU's latency is in force every path through a stage is delayed by the stage's align length,
    // also a block in which the stage does not run (bypassed, mixed out, another model family).
    template <typename Sample>
    void delayStageForGpuLatency (bool transformerStage, Sample* const* channelData, int numSamples,
                                  int numChannels) noexcept;

    //==============================================================================================
    // GPU set-up: the flat weight vector and description of a net with its stage's head.
    static void describeFiLM16ForGpu (const FiLMHybridNet16& net, const std::vector<float>& headWeights, float headBias,
                                      GpuNetDescription& description, std::vector<float>& weights);
    static void describeFiLM24ForGpu (const FiLMHybridNet24& net, const std::vector<float>& headWeights, float headBias,
                                      GpuNetDescription& description, std::vector<float>& weights);
    static void describeFiLM8ForGpu (const FiLMHybridNet8& net, const std::vector<float>& headWeights, float headBias,
                                     GpuNetDescription& description, std::vector<float>& weights);

    //==============================================================================================
    // LSTM sizes (hidden 32, 64, 96)
    LstmNetSet<32> lstm32;
    LstmNetSet<64> lstm64;
    LstmNetSet<96> lstm96;

    // Calls function with each LSTM size's set, smallest first.
    template <typename Function>
    void forEachLstmSet (Function&& function)
    {
        function (lstm32);
        function (lstm64);
        function (lstm96);
    }

    // Calls function with the set of that hidden size; false for a size there is none of.
    template <typename Function>
    bool withLstmSet (int hiddenSize, Function&& function)
    {
        switch (hiddenSize)
        {
            case 32: function (lstm32); return true;
            case 64: function (lstm64); return true;
            case 96: function (lstm96); return true;
            default: return false;
        }
    }

    // FiLMHybrid configurations
    FiLMNetSet<FiLMHybridNet16> film16;
    FiLMNetSet<FiLMHybridNet24> film24;
    FiLMNetSet<FiLMHybridNet8> film8;

    // Static curves, their per-curve normalisation and the engine's working tables
    StaticCurveFamily curvesTube, curvesTransA, curvesTransB;
    std::vector<float> curveNormsTube, curveNormsTransA, curveNormsTransB;
    StaticCurveTable tubeCurveTable, transCurveTable;
    // The tables before the last rebuild, which the output fades from.
    StaticCurveTable tubeCurveTablePrevious, transCurveTablePrevious;
    float tubeCurveGain = 0.0f, transCurveGain = 0.0f;
    bool transCurveUsesB = false;

    ExpansionDiffTable expansionTable;
    FilterSpec tubeLpfSpec { 37951.57f, 1.1986277f, 1.1986277f };
    FilterSpec xfmrHpfSpec { 5.0f, 1.254925f, 1.254925f };
    FilterSpec tubeHpfSpec { 5.46875f, 1.2223367f, 1.2223367f };

    // FiLMHybrid stage routing: GPU staging (sized by the GPU set-up), alignment rings and the path markers
    // (0 none since the last read, 1 CPU, 2 GPU) that the status line exchanges with 0.
    std::array<std::vector<float>, 2> gpuStagingInput, gpuStagingConditioning;
    std::array<std::vector<float>, 2> tubeAlignRing, transAlignRing;
    std::array<int32_t, 2> tubeAlignPos { 0, 0 }, transAlignPos { 0, 0 };
    int32_t tubeAlignLength = 0, transAlignLength = 0;
    std::atomic<int32_t> tubeFiLMPath { 0 }, transFiLMPath { 0 };

    // Set by the GPU backend when it exists; null means CPU only.
    FiLMGpuRoute* gpuRoute = nullptr;

private:
    template <int H>
    void primeLstmSet (LstmNetSet<H>& set, float tubeConditioning, float transConditioning) noexcept;
    template <typename Set>
    void loadFiLMTube (Set& set, const Json& value, const char* tag);
    template <typename Set>
    void loadFiLMTrans (Set& set, const Json& valueA, const Json& valueB, const char* tag);
    template <typename Set>
    void prepareFiLMNets (Set& set, int frames);
    template <typename Set>
    static void releaseFiLMBuffers (Set& set) noexcept;
    template <typename Set>
    static void resetFiLMNets (Set& set);
    template <typename Set, typename Sample>
    void processFiLMStage (Set& set, ModelKind kind, bool transformerStage, bool transformerB, Sample* const* channelData,
                           int numSamples, int numChannels, float inputScale, float conditioning,
                           const float* conditioningFrames);

    ModelWorker& channelWorker;
    const ModelKernels* modelKernels = &ModelKernelBuilds::Baseline::build;

    // The primed states of the nine LSTM groups, created with the models.
    struct PrimedStates;
    std::unique_ptr<PrimedStates> primedStates;

    JUCE_DECLARE_NON_COPYABLE (ToneModels)
};
