#include "engine/OversampledChain.h"

#include "engine/AnalogClipperKernel.h"
#include "engine/ChainSetUp.h"
#include "engine/DenormalModeScope.h"
#include "engine/EngineState.h"
#include "engine/HysteresisStage.h"
#include "engine/ToneStageKernel.h"

#include <cmath>

namespace AmalgoraEngine::AMALGORA_ENGINE_BUILD
{
namespace
{
using ModelModeSwitching::StageModel;

template <typename SampleType>
struct ChainChannels
{
    SampleType* data[2] {};
    int count = 0;
    int numSamples = 0;
};

// Samples that are not finite reach no filter or model memory: they count as silence.
template <typename SampleType>
void replaceNonFinite (ChainChannels<SampleType>& c) noexcept
{
    for (int k = 0; k < c.count; ++k)
        for (int j = 0; j < c.numSamples; ++j)
            if (! std::isfinite (c.data[k][j]))
                c.data[k][j] = 0;
}

template <typename SampleType>
float blockPeak (const ChainChannels<SampleType>& c) noexcept
{
    SampleType peak = 0;

    for (int k = 0; k < c.count; ++k)
        for (int j = 0; j < c.numSamples; ++j)
            peak = juce::jmax (peak, std::abs (c.data[k][j]));

    return (float) peak;
}

template <typename SampleType>
void encodeMidSide (SampleType& left, SampleType& right) noexcept
{
    const auto mid = (left + right) * (SampleType) 0.5;
    const auto side = (left - right) * (SampleType) 0.5;
    left = mid;
    right = side;
}

template <typename SampleType>
void decodeMidSide (SampleType& left, SampleType& right) noexcept
{
    const auto l = left + right;
    const auto r = left - right;
    left = l;
    right = r;
}

// Runs a FiLMHybrid stage's block function, which fills the stage's output buffers (and delays the
// channels in place while a GPU latency is in force, as a stage that does not run does here).
template <typename SampleType>
void runFiLMBlock (EngineState& p, ToneStageBlock& stage, const ChainChannels<SampleType>& c)
{
    if (c.count <= 0)
        return;

    if (! stage.active || ! ModelModeSwitching::isFiLM (stage.model))
    {
        p.delayStageForGpuLatency (stage.transformer, c.data, c.numSamples, juce::jmin (c.count, 2));
        return;
    }

    auto* const* data = c.data;
    const float ref = stage.refGain;
    const float x = stage.conditioning;

    switch (stage.model)
    {
        case StageModel::film16:
            if (stage.transformer) p.processFiLM16Trans (data, c.numSamples, c.count, ref, x, stage.patternB);
            else                   p.processFiLM16Tube (data, c.numSamples, c.count, ref, x);
            break;
        case StageModel::film24:
            if (stage.transformer) p.processFiLM24Trans (data, c.numSamples, c.count, ref, x, stage.patternB);
            else                   p.processFiLM24Tube (data, c.numSamples, c.count, ref, x);
            break;
        case StageModel::film8:
            if (stage.transformer) p.processFiLM8Trans (data, c.numSamples, c.count, ref, x, stage.patternB);
            else                   p.processFiLM8Tube (data, c.numSamples, c.count, ref, x);
            break;
        default:
            break;
    }

    ChainSetUp::attachFiLMOutput (p, stage, c.numSamples);
}

// Pass 1: the tube stage with the expansion, in mid/side where asked.
template <typename SampleType>
void runTubePass (EngineState& p, ToneStageBlock& tube, const ChainSetUp::Settings& s,
                  ChainChannels<SampleType>& c, bool blockEncoded)
{
    const bool midSide = s.msActive && tube.active && c.count == 2;

    for (int j = 0; j < c.numSamples; ++j)
    {
        const float m = p.tubeMixSmoother.getNextValue();
        const float e = p.expansionSmoother.getNextValue();

        if (midSide && ! blockEncoded && e > 0.001f)
            encodeMidSide (c.data[0][j], c.data[1][j]);

        stepLstmPair (p, tube, c.data, j);

        for (int k = 0; k < c.count; ++k)
            c.data[k][j] = runToneStage (p, tube, k, j, c.data[k][j], m, e, p.tubeAlignmentDelay[(size_t) k],
                                         p.tubeAdaaPrevious[(size_t) k], p.tubeCorrectionHistory[(size_t) k]);

        if (midSide && (blockEncoded || e > 0.001f))
            decodeMidSide (c.data[0][j], c.data[1][j]);
    }
}

// The shelves placed before the transformer, as a pass of their own.
template <typename SampleType>
void runPreTransformerShelves (EngineState& p, const ChainSetUp::Settings& s, ChainChannels<SampleType>& c)
{
    const bool low = s.lowShelfPre && ! s.lowShelfBypass;
    const bool high = s.highShelfPre && ! s.highShelfBypass;

    if (! low && ! high)
        return;

    for (int k = 0; k < c.count; ++k)
    {
        auto& lowShelf = p.lowShelfFilters[(size_t) k];
        auto& highShelf = p.highShelfFilters[(size_t) k];

        for (int j = 0; j < c.numSamples; ++j)
        {
            double x = (double) c.data[k][j];

            if (low)
                x = lowShelf.processSample (x);

            if (high)
                x = highShelf.processSample (x);

            c.data[k][j] = (SampleType) x;
        }
    }
}

// Pass 2: transformer, hysteresis and bloom, shelves after the transformer, clipper, high-pass, output
// gain and the final alignment.
template <typename SampleType>
void runOutputPass (EngineState& p, ToneStageBlock& trans, const ChainSetUp::Settings& s,
                    const HysteresisStage::BlockSettings& hystBlock, ChainChannels<SampleType>& c,
                    AnalogClipper::GainReduction& gainReduction)
{
    const bool lowShelf = ! s.lowShelfBypass && ! s.lowShelfPre;
    const bool highShelf = ! s.highShelfBypass && ! s.highShelfPre;
    const bool clipBeforeHpf = ! s.clipPost && ! s.clipBypass && ! s.clipperPos;
    const bool clipAfterHpf = ! s.clipPost && ! s.clipBypass && s.clipperPos;
    const bool clipAfterGain = s.clipPost && ! s.clipBypass;
    const bool bypassDelay = s.clipBypass && p.oversamplingOrder > 0;
    const auto& correction = p.clipper.correction;

    for (int j = 0; j < c.numSamples; ++j)
    {
        const float m = p.transMixSmoother.getNextValue();
        const float hyst = p.hysteresisSmoother.getNextValue();
        const auto gain = (SampleType) p.chainOutputGainSmoother.getNextValue();
        const auto clip = nextClipperValues (p.clipper.smoothers);

        stepLstmPair (p, trans, c.data, j);

        for (int k = 0; k < c.count; ++k)
        {
            const auto ch = (size_t) k;
            const auto clipWith = [&] (size_t set, SampleType x)
            {
                return processAnalogClipper (x, clip, p.clipper.previousInputs[set][ch],
                                             p.clipper.correctionHistories[set][ch], correction.taps.data(),
                                             correction.tapCount, p.oversamplingOrder, gainReduction, k);
            };

            SampleType x = runToneStage (p, trans, k, j, c.data[k][j], m, 0.0f, p.transAlignmentDelay[ch],
                                         p.transAdaaPrevious[ch], p.transCorrectionHistory[ch]);

            if (s.hystEnabled && hyst > 0.0f)
                x = processHysteresisSample (p.hysteresisStage, hystBlock, k, x, hyst, p.hysteresisBlend[ch]);

            if (lowShelf)
                x = (SampleType) p.lowShelfFilters[ch].processSample ((double) x);

            if (highShelf)
                x = (SampleType) p.highShelfFilters[ch].processSample ((double) x);

            if (bypassDelay)
                x = (SampleType) p.clipper.bypassDelay[ch].process ((double) x, correction.delayLength);

            if (clipBeforeHpf)
                x = clipWith (0, x);

            if (s.hpfOn)
                x = (SampleType) p.hpfFiltersOversampled[ch].processSample ((double) x);

            if (clipAfterHpf)
                x = clipWith (0, x);

            x *= gain;

            if (clipAfterGain)
                x = clipWith (1, x);

            c.data[k][j] = (SampleType) p.finalAlignmentDelay[ch].process ((double) x, p.finalAlignmentLength);
        }
    }
}
} // namespace

template <typename SampleType>
void processOversampledChain (EngineState& p, const BlockSnapshot& snapshot, juce::dsp::AudioBlock<SampleType>& block,
                              SampleType outputGain, SampleType tubeMix, SampleType transMix)
{
    const DenormalModeScope exactDenormals;

    ChainChannels<SampleType> c;
    c.numSamples = (int) block.getNumSamples();
    const auto s = ChainSetUp::read (p, snapshot, (int) block.getNumChannels(), c.numSamples, (double) tubeMix,
                                     (double) transMix);
    c.count = s.numChannels;

    for (int k = 0; k < c.count; ++k)
        c.data[k] = block.getChannelPointer ((size_t) k);

    replaceNonFinite (c);

    ChainSetUp::applyBlockTargets (p, snapshot, s, (float) tubeMix, (float) transMix);
    p.chainOutputGainSmoother.setTargetValue ((float) outputGain);

    ModelModeSwitching::applyModelKindChange (p, s.kind, s.drive, s.tolerance);

    // Set-up of the tube stage. The whole block is encoded to mid/side before a net sees it.
    const auto tubeModel = ModelModeSwitching::tubeStageModel (p, s.kind);
    const bool blockEncoded = s.msActive && s.tubeRunning && c.count == 2
                           && p.expansionSmoother.getCurrentValue() > 0.001f && ModelModeSwitching::isFiLM (tubeModel);

    if (blockEncoded)
        for (int j = 0; j < c.numSamples; ++j)
            encodeMidSide (c.data[0][j], c.data[1][j]);

    const float peak = (s.tubeRunning || s.transRunning) ? blockPeak (c) : 0.0f;
    p.tubeResidualGate = ModelModeSwitching::nextResidualGate (p.tubeResidualGate, peak, p.tubeResidualPeak);
    p.hysteresisSignalPresent = HysteresisStage::signalPresentAfter (p.hysteresisSignalPresent, peak);

    auto tube = ChainSetUp::makeTubeBlock (p, s, peak);
    tube.residualGate = p.tubeResidualGate;
    runFiLMBlock (p, tube, c);

    ModelModeSwitching::serviceModelResetRequest (p);

    runTubePass (p, tube, s, c, blockEncoded);
    p.tubeResidualPeak = tube.residualPeak;

    runPreTransformerShelves (p, s, c);

    // Set-up of the transformer stage on the block as it now stands.
    const float transPeak = s.transRunning ? blockPeak (c) : 0.0f;
    p.transResidualGate = ModelModeSwitching::nextResidualGate (p.transResidualGate, transPeak, p.transResidualPeak);

    auto trans = ChainSetUp::makeTransBlock (p, s, peak);
    trans.residualGate = p.transResidualGate;
    runFiLMBlock (p, trans, c);

    const auto hystBlock = HysteresisStage::makeBlockSettings (p.oversampledRate, s.bloom, s.hystSubLpf, c.count,
                                                               p.hysteresisSignalPresent);

    AnalogClipper::GainReduction gainReduction {};
    runOutputPass (p, trans, s, hystBlock, c, gainReduction);

    p.transResidualPeak = trans.residualPeak;
    AnalogClipper::publishGainReduction (p.clipGainReduction, gainReduction);
}

template void processOversampledChain (EngineState&, const BlockSnapshot&, juce::dsp::AudioBlock<float>&, float, float,
                                       float);
template void processOversampledChain (EngineState&, const BlockSnapshot&, juce::dsp::AudioBlock<double>&, double,
                                       double, double);
} // namespace AmalgoraEngine::AMALGORA_ENGINE_BUILD
