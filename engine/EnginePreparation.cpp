/*
 * Allocates, sizes and resets the delay lines, block buffers, filters, smoothers, curve tables and
 * oversamplers kept in one EngineState, which is how the functions pass results to each other. A
 * full preparation needs prepareOversampling before prepareBaseRateState, because the delay lines
 * are sized from the oversampling latency it computes. finishPreparation follows both, since it
 * clears the memories of what they built. release drops the oversamplers, so prepareOversampling
 * has to run again before the current pair can be used. These functions replace objects that block
 * processing uses, so the caller must keep blocks out while they run.
 */
#include "engine/EnginePreparation.h"

#include "engine/AnalogClipper.h"
#include "engine/BaseRateFilters.h"
#include "engine/BlockSnapshot.h"
#include "engine/ChainSetUp.h"
#include "engine/EngineReconfiguration.h"
#include "engine/EngineState.h"
#include "engine/LatencyAlignment.h"
#include "engine/ShelfDesign.h"
#include "engine/SwitchMuting.h"

#include <cmath>

namespace EnginePreparation
{
namespace
{
constexpr int engineChannels = 2;
constexpr int compensationCapacity = 8192;

// Hands over an oversampler already initialised for blockSize base-rate samples; the caller owns
// it. Order 0 gets an object too, so code using the current pair needs no special case for it.
template <typename SampleType>
std::unique_ptr<HalfBandOversampler<SampleType>> makeOversampler (int order, int blockSize)
{
    auto oversampler = std::make_unique<HalfBandOversampler<SampleType>> (engineChannels, order);
    oversampler->initProcessing (blockSize);
    return oversampler;
}

// Visits the lines that compensate latency. padDelay is left out because it takes padDelaySamples
// instead and is prepared on its own.
template <typename Twins>
void forEachCompensationLine (EngineState& p, Twins&& action)
{
    for (auto* line : { &p.bypassDelay, &p.idleDelay, &p.dryDelay })
        action (*line);
}

void prepareDelayLines (EngineState& p, double sampleRate, int blockSize, int totalLatency)
{
    // Sessions made later (the GPU switched on, another order, model or block size) add up to the largest GPU
    // latency of this block size; a line shorter than that would clamp the delay and misalign the paths.
    const int needed = juce::jmax (p.pendingGpuLatency, EngineState::largestGpuLatency (blockSize))
                     + juce::jmax (totalLatency, p.oversamplingLatency) + 64;

    // With GPU latency at most 9000, total latency 200 and oversampling latency 60, needed is 9000
    // + 200 + 64 = 9264, so both precisions grow. With 3000 it is 3264 and no growth is requested.
    if (needed > compensationCapacity)
        forEachCompensationLine (p, [needed] (CompensationDelayPair& line)
        {
            line.f32.ensureCapacity (needed);
            line.f64.ensureCapacity (needed);
        });

    forEachCompensationLine (p, [&] (CompensationDelayPair& line) { line.f32.prepare (sampleRate, blockSize, engineChannels); });
    p.padDelay.f32.prepare (sampleRate, blockSize, engineChannels);
    p.padDelay.f32.setDelay (p.padDelaySamples);

    forEachCompensationLine (p, [&] (CompensationDelayPair& line) { line.f64.prepare (sampleRate, blockSize, engineChannels); });
    p.setLatencyCompensation (totalLatency);

    p.padDelay.f64.prepare (sampleRate, blockSize, engineChannels);
    p.padDelay.f64.setDelay (p.padDelaySamples);
}

void prepareSmoothers (EngineState& p, double sampleRate)
{
    // Five milliseconds in base-rate samples, truncated: 240 at 48000 Hz, 220 at 44100 Hz.
    const auto baseSteps = (int) (sampleRate * 0.005);
    p.inputGainSmoother.reset (baseSteps);
    p.inputGainSmoother.setCurrentAndTargetValue (1.0);
    p.dryWetSmoother.reset (baseSteps);
    p.dryWetSmoother.setCurrentAndTargetValue (1.0f);
    p.outputGainSmoother.reset (baseSteps);
    p.outputGainSmoother.setCurrentAndTargetValue (1.0f);
    // Order 0 runs the ramp at one step per base-rate sample. configure returns early when length
    // and order are unchanged and otherwise rests at the old target, so the gain must be put to 1
    // separately.
    p.dryGain.configure (baseSteps, 0);
    p.dryGain.setCurrentAndTargetValue (1.0f);
    p.safetyClamp = {};

    // These get only a value here, not a ramp length.
    for (auto* smoother : { &p.tubeMixSmoother, &p.transMixSmoother, &p.expansionSmoother, &p.hysteresisSmoother })
        smoother->setCurrentAndTargetValue (0.0f);

    p.chainOutputGainSmoother.setCurrentAndTargetValue (1.0f);

    AnalogClipper::snapToStartValues (p.clipper.smoothers);

    EngineReconfiguration::resetChainSmoothers (p);
}

void prepareBlockBuffers (EngineState& p, int blockSize)
{
    for (auto* twins : { &p.dryBuffer, &p.lfoBuffer })
    {
        twins->f32.setSize (engineChannels, blockSize);
        twins->f64.setSize (engineChannels, blockSize);
    }

    // One value per frame of the largest oversampled block (4x).
    p.chainInputPeaks.assign ((size_t) juce::jmax (1, blockSize) * 4, 0.0f);

    // Four frames per base-rate sample, as for the peaks: 512 samples give 2048, and a block size
    // of zero still gives 4.
    for (auto* stage : { &p.tubeStage, &p.transStage })
    {
        stage->conditioning.prepare (juce::jmax (1, blockSize) * 4, 0);
        stage->curveFade.prepare (juce::jmax (1, blockSize) * 4, 0);
    }
}

// Flat shelves at the oversampled rate; the forced redesign makes the first block follow the parameters.
void prepareShelves (EngineState& p)
{
    assignDesign (p.lowShelfFilters, designLowShelf (p.oversampledRate, ShelfDesign::lowShelfFlatCornerHz, 1.0));
    assignDesign (p.highShelfFilters, designHighShelf (p.oversampledRate, ShelfDesign::highShelfFlatCornerHz,
                                                       ShelfDesign::highShelfQ, 1.0));
    resetFilterStates (p.lowShelfFilters);
    resetFilterStates (p.highShelfFilters);
    p.lastLowShelfGain = -999.0f;
    p.lastHighShelfGain = -999.0f;
}

// Builds the working curve tables once for each transformer family and then for the current settings,
// so their storage has its final size and a rebuild on the audio thread never allocates.
void prebuildCurveTables (EngineState& p)
{
    // The raw value is scaled by 0.01, so 50 reaches the table builder as 0.5. The scaled number
    // is also what gets recorded as the table's gain.
    const float drive = readRaw (p.rawParameterValues, RawParam::tubeDrive) * 0.01f;
    const float tolerance = readRaw (p.rawParameterValues, RawParam::transTolerance) * 0.01f;
    const bool useB = readRaw (p.rawParameterValues, RawParam::transPattern) > 0.5f;

    p.curvesTube.buildTable (drive, p.tubeCurveTablePrevious);
    p.curvesTube.buildTable (drive, p.tubeCurveTable);
    p.tubeCurveGain = drive;

    // The previous tables trade places with the working ones, so both get room for either family.
    for (auto* table : { &p.transCurveTablePrevious, &p.transCurveTable })
    {
        p.curvesTransA.buildTable (tolerance, *table);
        p.curvesTransB.buildTable (tolerance, *table);
    }

    (useB ? p.curvesTransB : p.curvesTransA).buildTable (tolerance, p.transCurveTable);
    // The loop leaves both tables on curvesTransB, which is why the working one is built once more
    // for the selected family. The recorded tolerance and family describe transCurveTable; the
    // previous table may hold the other family.
    p.transCurveGain = tolerance;
    p.transCurveUsesB = useB;
}

void resetOversamplers (EngineState& p)
{
    for (size_t order = 0; order < 3; ++order)
    {
        // release leaves these slots empty, so null entries are skipped.
        if (p.floatOversamplers[order] != nullptr)
            p.floatOversamplers[order]->reset();

        if (p.doubleOversamplers[order] != nullptr)
            p.doubleOversamplers[order]->reset();
    }
}
} // namespace

// Builds no oversamplers and leaves the current pointers alone; the compensation lines start with
// a total latency of zero.
void initialise (EngineState& p)
{
    constexpr double rate = 44100.0;
    constexpr int blockSize = 512;

    prepareDelayLines (p, rate, blockSize, 0);
    prepareBlockBuffers (p, blockSize);
    prepareSmoothers (p, rate);
    // Over 0.3 s of samples (13230 at 44100 Hz) the factor 1 - meterCoefficient multiplies up to
    // 1/e, whatever the rate.
    p.meterCoefficient = 1.0 - std::exp (-3.3333333333333335 / rate);

    // Every filter gets its coefficient object and a biquad-sized state now, so no design on the audio
    // thread allocates.
    const auto neutral = juce::dsp::IIR::ArrayCoefficients<double>::makeLowPass (rate, 1000.0, 0.707);

    for (auto* filters : { &p.hpfFiltersOversampled, &p.hpfFiltersBaseRate })
    {
        assignDesign (*filters, neutral);
        resetFilterStates (*filters);
    }

    for (auto* gliding : { &p.lpfFilters, &p.lowShelfFilters, &p.highShelfFilters })
    {
        assignDesign (*gliding, neutral);
        resetFilterStates (*gliding);
    }

    // Comes after the loops, which would otherwise overwrite its designs with the neutral one.
    designPreparedFilters (p, rate);
}

void prepareBaseRateStages (EngineState& p, double sampleRate)
{
    // Holds until finishPreparation prepares the stage again with the host's input channel count.
    p.hysteresisStage.prepare (sampleRate, 2);
    p.wowModulator.prepare (sampleRate);
    p.wowModulator.reset();
    p.lfoRunning = false;
}

// oversamplingOrder must already be 0, 1 or 2, since it indexes the arrays below.
void prepareOversampling (EngineState& p, double sampleRate, int blockSize)
{
    juce::ignoreUnused (sampleRate);

    for (int order = 0; order < 3; ++order)
    {
        p.floatOversamplers[(size_t) order] = makeOversampler<float> (order, blockSize);
        p.doubleOversamplers[(size_t) order] = makeOversampler<double> (order, blockSize);
    }

    p.dryGain.prepare();
    // Plain pointers into the owning arrays. The loop above destroyed any earlier oversamplers, so
    // the old pointers are invalid until these lines replace them.
    p.currentFloatOversampler = p.floatOversamplers[(size_t) p.oversamplingOrder].get();
    p.currentDoubleOversampler = p.doubleOversamplers[(size_t) p.oversamplingOrder].get();
    p.currentOversamplerLatency = (double) p.currentFloatOversampler->getLatencyInSamples();

    p.alignment[0] = {};
    p.alignment[1] = computeOversamplingAlignment (1, 64);
    p.alignment[2] = computeOversamplingAlignment (2, 32);
    // The larger latency serves whichever order is in use: 60 and 75 give 75. The alignment is
    // applied last, once the records are filled.
    p.oversamplingLatency = juce::jmax (p.alignment[1].sectionLatency, p.alignment[2].sectionLatency);
    p.applyOversamplingAlignment (p.oversamplingOrder);
}

void prepareBaseRateState (EngineState& p, double sampleRate, int blockSize, int totalLatency)
{
    prepareDelayLines (p, sampleRate, blockSize, totalLatency);
    prepareBlockBuffers (p, blockSize);

    SwitchMuting::startDryAfterPreparation (p, sampleRate);
    p.modelResetRequested = false;
    // With no stored configuration, the first block adopts its own without starting a switch.
    p.engineConfig = noEngineConfig;

    prepareSmoothers (p, sampleRate);
    designPreparedFilters (p, sampleRate);
    prepareShelves (p);
    p.loudness.prepare (sampleRate);

    p.meterCoefficient = 1.0 - std::exp (-3.3333333333333335 / sampleRate);
    p.meterMeanSquares.fill (0.0);
}

void finishPreparation (EngineState& p)
{
    p.transStage.clearAntiAliasing();
    p.tubeStage.clearAntiAliasing();
    p.deltaToggleSet = 0;
    p.deltaRamp = 1.0f;

    AnalogClipper::clearPreviousInputs (p.clipper.previousInputs);

    prebuildCurveTables (p);
    p.hysteresisStage.prepare (p.oversampledRate, p.engineHost.getInputChannelCount());
    ChainSetUp::resetRecentPeaks (p);

    resetOversamplers (p);

    for (auto* line : { &p.bypassDelay, &p.idleDelay, &p.dryDelay, &p.padDelay })
    {
        line->f32.reset();
        line->f64.reset();
    }

    p.hysteresisStage.reset();
    p.hysteresisBlend = {};
    p.wowModulator.reset();
    // Taking the present GPU state as the last one seen keeps preparation itself from looking like
    // a GPU change.
    p.lastGpuActive = p.gpuActive.load();
    p.lastGpuLatency = p.gpuSessionLatency.load();
}

void release (EngineState& p)
{
    // The borrowed pointers are cleared before their owners free the objects.
    p.currentFloatOversampler = nullptr;
    p.currentDoubleOversampler = nullptr;
    p.currentOversamplerLatency = 0.0;

    for (size_t order = 0; order < 3; ++order)
    {
        // Resetting the owner frees the oversampler, unlike the arrow call in resetOversamplers,
        // which clears its memory and keeps it.
        p.floatOversamplers[order].reset();
        p.doubleOversamplers[order].reset();
    }

    for (auto* line : { &p.bypassDelay, &p.idleDelay, &p.padDelay })
    {
        line->f32.reset();
        line->f64.reset();
    }
}
} // namespace EnginePreparation
