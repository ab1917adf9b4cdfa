#include "engine/OversampledChain.h"

#include "engine/AnalogClipperKernel.h"
#include "engine/ChainSetUp.h"
#include "engine/DenormalModeScope.h"
#include "engine/EngineState.h"
#include "engine/HysteresisStage.h"
#include "engine/HysteresisStageRun.h"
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
float framePeak (const ChainChannels<SampleType>& c, int j) noexcept
{
    SampleType peak = 0;

    for (int k = 0; k < c.count; ++k)
        peak = juce::jmax (peak, std::abs (c.data[k][j]));

    return (float) peak;
}

// The chain input's recent peak at every frame of the block (0 while neither model stage runs), kept for
// the decisions the later passes take frame by frame.
template <typename SampleType>
void trackChainInputPeaks (EngineState& p, const ChainChannels<SampleType>& c, bool modelsRun) noexcept
{
    const int stored = juce::jmin (c.numSamples, (int) p.chainInputPeaks.size());

    for (int j = 0; j < c.numSamples; ++j)
    {
        const float peak = p.chainInputPeak.push (modelsRun ? framePeak (c, j) : 0.0f);

        if (j < stored)
            p.chainInputPeaks[(size_t) j] = peak;
    }
}

float chainInputPeakAt (const EngineState& p, int j) noexcept
{
    return j < (int) p.chainInputPeaks.size() ? p.chainInputPeaks[(size_t) j] : p.chainInputPeak.value();
}

// A stage's frame set-up: its residual gate (on the recent peaks of its input and of its residual before
// this frame) and its LSTM limit (on the chain input's recent peak).
void beginStageFrame (ToneStageBlock& stage, ToneStageState& state, float inputPeak, float chainPeak) noexcept
{
    state.residualGate = ModelModeSwitching::nextResidualGate (state.residualGate, inputPeak, state.residualPeak.value());
    stage.residualGate = state.residualGate;
    stage.lstmLimit = chainPeak * stage.lstmLimitPerPeak + stage.lstmLimitFloor;
    stage.residualPeak = 0.0f;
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
    const float* glide = stage.conditioningFrames;

    switch (stage.model)
    {
        case StageModel::film16:
            if (stage.transformer) p.processFiLM16Trans (data, c.numSamples, c.count, ref, x, stage.patternB, glide);
            else                   p.processFiLM16Tube (data, c.numSamples, c.count, ref, x, glide);
            break;
        case StageModel::film24:
            if (stage.transformer) p.processFiLM24Trans (data, c.numSamples, c.count, ref, x, stage.patternB, glide);
            else                   p.processFiLM24Tube (data, c.numSamples, c.count, ref, x, glide);
            break;
        case StageModel::film8:
            if (stage.transformer) p.processFiLM8Trans (data, c.numSamples, c.count, ref, x, stage.patternB, glide);
            else                   p.processFiLM8Tube (data, c.numSamples, c.count, ref, x, glide);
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
        const float inputPeak = chainInputPeakAt (p, j);
        beginStageFrame (tube, p.tubeStage, inputPeak, inputPeak);

        if (midSide && ! blockEncoded && e > 0.001f)
            encodeMidSide (c.data[0][j], c.data[1][j]);

        stepLstmPair (tube, c.data, j);

        for (int k = 0; k < c.count; ++k)
            c.data[k][j] = runToneStage (p, tube, k, j, c.data[k][j], m, e, p.tubeStage.channels[(size_t) k]);

        if (midSide && (blockEncoded || e > 0.001f))
            decodeMidSide (c.data[0][j], c.data[1][j]);

        p.tubeStage.residualPeak.push (tube.residualPeak);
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

// Where the clipper sits in the output pass, if it runs.
enum class ClipperPlace
{
    none,
    beforeHpf,
    afterHpf,
    afterGain
};

// The output pass's per-channel stages on either side of the clipper: transformer, hysteresis and bloom,
// shelves after the transformer, high-pass, output gain and the final alignment, in that order, with the
// clipper before the high-pass, after it or after the gain.
template <typename SampleType>
struct OutputStages
{
    EngineState& p;
    ToneStageBlock& trans;
    const ChainSetUp::Settings& s;
    HysteresisStage::BlockSettings& hystBlock;
    ClipperPlace clipper;
    bool lowShelf, highShelf, bypassDelay;

    // The frame's transformer gate and LSTM limit, decided on the frame's input before the stage runs, and
    // the hysteresis signal-present flag, decided on the chain's input.
    void beginTransformerFrame (const ChainChannels<SampleType>& c, int j) const noexcept
    {
        const float transPeak = p.transInputPeak.push (s.transRunning ? framePeak (c, j) : 0.0f);
        beginStageFrame (trans, p.transStage, transPeak, chainInputPeakAt (p, j));
    }

    void beginHysteresisFrame (int j) const noexcept
    {
        p.hysteresisSignalPresent = HysteresisStage::signalPresentAfter (p.hysteresisSignalPresent,
                                                                         chainInputPeakAt (p, j));
        hystBlock.signalPresent = p.hysteresisSignalPresent;
    }

    void endTransformerFrame() const noexcept { p.transStage.residualPeak.push (trans.residualPeak); }

    // The transformer for frame j, every channel; x[k] receives channel k's result.
    void transformerFrame (const ChainChannels<SampleType>& c, int j, SampleType* x, float m) const noexcept
    {
        for (int k = 0; k < c.count; ++k)
            x[k] = runToneStage (p, trans, k, j, c.data[k][j], m, 0.0f, p.transStage.channels[(size_t) k]);
    }

    // The hysteresis and bloom on a frame of count channels, in place; a stereo frame's bands step side by
    // side, with the bits of one channel after the other. The stage itself decides whether it runs at the
    // amount (it also runs while its all-pass fades out).
    void hysteresisFrame (int count, SampleType* x, float hyst) const noexcept
    {
        if (s.hystEnabled)
        {
            if (count == 2)
                processHysteresisFrame (p.hysteresisStage, hystBlock, x[0], x[1], hyst, p.hysteresisBlend);
            else if (count == 1)
                x[0] = processHysteresisSample (p.hysteresisStage, hystBlock, 0, x[0], hyst, p.hysteresisBlend[0]);
        }
    }

    // The stages up to the clipper for frame j; x[k] receives channel k's result. Each channel's stages keep
    // their order, and no stage takes state from another channel's or from a later stage, so the bits are
    // those of one channel after the other, one stage after the other.
    void beforeClipper (const ChainChannels<SampleType>& c, int j, SampleType* x, float m, float hyst,
                        SampleType gain) const noexcept
    {
        transformerFrame (c, j, x, m);
        hysteresisFrame (c.count, x, hyst);

        for (int k = 0; k < c.count; ++k)
            x[k] = afterHysteresis (k, x[k], gain);
    }

    SampleType afterHysteresis (int k, SampleType x, SampleType gain) const noexcept
    {
        const auto ch = (size_t) k;

        if (lowShelf)
            x = (SampleType) p.lowShelfFilters[ch].processSample ((double) x);

        if (highShelf)
            x = (SampleType) p.highShelfFilters[ch].processSample ((double) x);

        if (bypassDelay)
            x = (SampleType) p.clipper.bypassDelay[ch].process ((double) x, p.clipper.correction.delayLength);

        if (clipper != ClipperPlace::beforeHpf && s.hpfOn)
            x = (SampleType) p.hpfFiltersOversampled[ch].processSample ((double) x);

        if (clipper == ClipperPlace::afterGain)
            x *= gain;

        return x;
    }

    SampleType afterClipper (int k, SampleType x, SampleType gain) const noexcept
    {
        const auto ch = (size_t) k;

        if (clipper == ClipperPlace::beforeHpf && s.hpfOn)
            x = (SampleType) p.hpfFiltersOversampled[ch].processSample ((double) x);

        if (clipper != ClipperPlace::afterGain)
            x *= gain;

        return (SampleType) p.finalAlignmentDelay[ch].process ((double) x, p.finalAlignmentLength);
    }
};

// Pass 2, one frame after the other.
template <typename SampleType>
void runOutputPassByFrame (EngineState& p, const OutputStages<SampleType>& stages, ChainChannels<SampleType>& c,
                           AnalogClipper::GainReduction& gainReduction)
{
    const auto& correction = p.clipper.correction;
    const size_t set = stages.clipper == ClipperPlace::afterGain ? 1 : 0;

    for (int j = 0; j < c.numSamples; ++j)
    {
        const float m = p.transMixSmoother.getNextValue();
        const float hyst = p.hysteresisSmoother.getNextValue();
        const auto gain = (SampleType) p.chainOutputGainSmoother.getNextValue();
        const auto clip = nextClipperValues (p.clipper.smoothers);

        stages.beginTransformerFrame (c, j);
        stages.beginHysteresisFrame (j);
        stepLstmPair (stages.trans, c.data, j);
        SampleType frame[2] {};
        stages.beforeClipper (c, j, frame, m, hyst, gain);

        for (int k = 0; k < c.count; ++k)
        {
            const auto ch = (size_t) k;
            SampleType x = frame[k];

            if (stages.clipper != ClipperPlace::none)
                x = processAnalogClipper (x, clip, p.clipper.previousInputs[set][ch], p.clipper.correctionHistories[set][ch],
                                          correction.taps.data(), correction.tapCount, p.oversamplingOrder,
                                          gainReduction, k);

            c.data[k][j] = stages.afterClipper (k, x, gain);
        }

        stages.endTransformerFrame();
    }
}

// Frames of the output pass whose clipper corrections run side by side; its work space lives on the stack.
constexpr int clipperRunFrames = 128;

// Pass 2 with the clipper's correction FIR over runs of frames: the transformer over the run frame by
// frame, then the hysteresis, then the stages from there to the clipper's curve, the FIR of each channel
// over the run, then the stages after it frame by frame. Every stage sees its samples in the order and with
// the ramp values of runOutputPassByFrame, so the bits are its bits; a short loop per stage keeps each
// frame's chain of dependent steps short enough for the processor to overlap consecutive frames.
template <typename SampleType>
void runOutputPassByRuns (EngineState& p, const OutputStages<SampleType>& stages, ChainChannels<SampleType>& c,
                          AnalogClipper::GainReduction& gainReduction, int n)
{
    using History = AnalogClipper::CorrectionHistory;
    constexpr int lead = (int) std::tuple_size_v<History>;

    struct FrameScales
    {
        double ceiling, negativeScale, negativeLimit;
        SampleType gain;
    };

    const size_t set = stages.clipper == ClipperPlace::afterGain ? 1 : 0;
    const auto* taps = p.clipper.correction.taps.data();
    double values[2][lead + clipperRunFrames];
    double sums[clipperRunFrames];
    FrameScales scales[clipperRunFrames];

    // A corrected value comes out of the FIR delay frames after its curve value went in; it takes that
    // frame's scales, so a moving ceiling scales each value by the ceiling it was clipped against.
    using OutputScales = AnalogClipper::OutputScales;
    auto& scaleHistory = p.clipper.scaleHistory;
    const int delay = juce::jmin (n / 2, (int) scaleHistory.size());
    constexpr int longestDelay = (int) std::tuple_size_v<decltype (AnalogClipper::State::scaleHistory)>;
    OutputScales outputScales[longestDelay + clipperRunFrames];

    if (! p.clipper.scaleHistoryValid)
    {
        const auto& ramps = p.clipper.smoothers;
        scaleHistory.fill ({ ramps[AnalogClipper::ceilingSmoother].getCurrentValue(),
                             ramps[AnalogClipper::negativeScaleSmoother].getCurrentValue(),
                             ramps[AnalogClipper::negativeLimitSmoother].getCurrentValue() });
        p.clipper.scaleHistoryValid = true;
    }

    for (int start = 0; start < c.numSamples; start += clipperRunFrames)
    {
        const int frames = juce::jmin (clipperRunFrames, c.numSamples - start);

        for (int k = 0; k < c.count; ++k)
            historyToRun (p.clipper.correctionHistories[set][(size_t) k], n, values[k]);

        // The transformer's results wait in the channels' buffers.
        for (int i = 0; i < frames; ++i)
        {
            const int j = start + i;
            const float m = p.transMixSmoother.getNextValue();

            stages.beginTransformerFrame (c, j);
            stepLstmPair (stages.trans, c.data, j);
            SampleType frame[2] {};
            stages.transformerFrame (c, j, frame, m);

            for (int k = 0; k < c.count; ++k)
                c.data[k][j] = frame[k];

            stages.endTransformerFrame();
        }

        if (stages.s.hystEnabled && c.count == 2 && stereoHysteresisRunIsQuiet (p.hysteresisStage, stages.hystBlock))
        {
            // Nothing in the stage can switch within the run: its amounts and flags first, then the run.
            float amounts[clipperRunFrames];
            bool present[clipperRunFrames];

            for (int i = 0; i < frames; ++i)
            {
                amounts[i] = p.hysteresisSmoother.getNextValue();
                stages.beginHysteresisFrame (start + i);
                present[i] = stages.hystBlock.signalPresent;
            }

            processQuietStereoHysteresisRun (p.hysteresisStage, stages.hystBlock, c.data[0] + start,
                                             c.data[1] + start, frames, amounts, present, p.hysteresisBlend);
        }
        else
        {
            for (int i = 0; i < frames; ++i)
            {
                const int j = start + i;
                const float hyst = p.hysteresisSmoother.getNextValue();

                stages.beginHysteresisFrame (j);
                SampleType frame[2] {};

                for (int k = 0; k < c.count; ++k)
                    frame[k] = c.data[k][j];

                stages.hysteresisFrame (c.count, frame, hyst);

                for (int k = 0; k < c.count; ++k)
                    c.data[k][j] = frame[k];
            }
        }

        const auto curveFrames = [&] (auto nextClip)
        {
            for (int i = 0; i < frames; ++i)
            {
                const int j = start + i;
                const auto gain = (SampleType) p.chainOutputGainSmoother.getNextValue();
                const ClipperValues clip = nextClip();
                scales[i] = { clip.ceiling, clip.negativeScale, clip.negativeLimit, gain };

                for (int k = 0; k < c.count; ++k)
                    values[k][n - 1 + i] = clipperCurveValue (stages.afterHysteresis (k, c.data[k][j], gain), clip,
                                                              p.clipper.previousInputs[set][(size_t) k],
                                                              p.oversamplingOrder, gainReduction, k);
            }
        };

        // At rest the clipper's ramps give their targets at every frame, so the run takes them, and the
        // drive's quotient, once.
        if (clipperRampsMove (p.clipper.smoothers))
            curveFrames ([&] { return nextClipperValues (p.clipper.smoothers); });
        else
            curveFrames ([still = nextClipperValues (p.clipper.smoothers)] { return still; });

        for (int i = 0; i < delay; ++i)
            outputScales[i] = scaleHistory[(size_t) i];

        for (int i = 0; i < frames; ++i)
            outputScales[delay + i] = { scales[i].ceiling, scales[i].negativeScale, scales[i].negativeLimit };

        for (int i = 0; i < delay; ++i)
            scaleHistory[(size_t) i] = outputScales[frames + i];

        for (int k = 0; k < c.count; ++k)
        {
            correctClipperRun (values[k], frames, taps, n, sums);
            runToHistory (values[k], frames, n, p.clipper.correctionHistories[set][(size_t) k]);

            for (int i = 0; i < frames; ++i)
            {
                const auto& late = outputScales[i];
                c.data[k][start + i] = clipperOutput<SampleType> (limitCorrected (sums[i], late.negativeLimit),
                                                                  late.ceiling, late.negativeScale);
            }
        }

        for (int i = 0; i < frames; ++i)
            for (int k = 0; k < c.count; ++k)
                c.data[k][start + i] = stages.afterClipper (k, c.data[k][start + i], scales[i].gain);
    }
}

// Pass 2: transformer, hysteresis and bloom, shelves after the transformer, clipper, high-pass, output
// gain and the final alignment.
template <typename SampleType>
void runOutputPass (EngineState& p, ToneStageBlock& trans, const ChainSetUp::Settings& s,
                    HysteresisStage::BlockSettings hystBlock, ChainChannels<SampleType>& c,
                    AnalogClipper::GainReduction& gainReduction)
{
    const auto clipper = s.clipBypass ? ClipperPlace::none
                       : s.clipPost   ? ClipperPlace::afterGain
                       : s.clipperPos ? ClipperPlace::afterHpf
                                      : ClipperPlace::beforeHpf;
    const OutputStages<SampleType> stages { p, trans, s, hystBlock, clipper,
                                            ! s.lowShelfBypass && ! s.lowShelfPre,
                                            ! s.highShelfBypass && ! s.highShelfPre,
                                            s.clipBypass && p.oversamplingOrder > 0 };

    const int n = clipperCorrectionLength (p.clipper.correction.tapCount);

    if (clipper != ClipperPlace::none && p.oversamplingOrder > 0 && n >= 2)
    {
        runOutputPassByRuns (p, stages, c, gainReduction, n);
    }
    else
    {
        runOutputPassByFrame (p, stages, c, gainReduction);
        p.clipper.scaleHistoryValid = false;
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

    // The gates, the LSTM limits and the hysteresis signal-present flag are decided frame by frame on
    // recent peaks, so where the host's blocks begin changes none of them.
    trackChainInputPeaks (p, c, s.tubeRunning || s.transRunning);

    auto tube = ChainSetUp::makeTubeBlock (p, s);
    runFiLMBlock (p, tube, c);

    ModelModeSwitching::serviceModelResetRequest (p);

    runTubePass (p, tube, s, c, blockEncoded);

    runPreTransformerShelves (p, s, c);

    auto trans = ChainSetUp::makeTransBlock (p, s);
    runFiLMBlock (p, trans, c);

    const auto hystBlock = HysteresisStage::makeBlockSettings (p.oversampledRate, s.bloom, s.hystSubLpf, c.count,
                                                               p.hysteresisSignalPresent);

    AnalogClipper::GainReduction gainReduction {};
    runOutputPass (p, trans, s, hystBlock, c, gainReduction);
    AnalogClipper::publishGainReduction (p.clipGainReduction, gainReduction);
}

template void processOversampledChain (EngineState&, const BlockSnapshot&, juce::dsp::AudioBlock<float>&, float, float,
                                       float);
template void processOversampledChain (EngineState&, const BlockSnapshot&, juce::dsp::AudioBlock<double>&, double,
                                       double, double);
} // namespace AmalgoraEngine::AMALGORA_ENGINE_BUILD
