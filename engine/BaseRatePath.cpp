#include "engine/BaseRatePath.h"

#include "engine/AnalogClipper.h"
#include "engine/AnalogClipperKernel.h"
#include "engine/BaseRateFilters.h"
#include "engine/EngineReconfiguration.h"
#include "engine/EngineState.h"
#include "engine/OversampledChain.h"

#include <cmath>
#include <type_traits>

namespace AmalgoraEngine::AMALGORA_ENGINE_BUILD
{
namespace
{
float decibelsToGain (float decibels) noexcept
{
    return decibels <= -100.0f ? 0.0f : std::pow (10.0f, decibels * 0.05f);
}

template <typename SampleType>
auto* currentOversampler (EngineState& p) noexcept
{
    if constexpr (std::is_same_v<SampleType, float>)
        return p.currentFloatOversampler;
    else
        return p.currentDoubleOversampler;
}

// One-pole mean squares (300 ms) of up to two channels into the states starting at firstState; a state
// that a non-finite sample poisoned starts again from silence.
template <typename SampleType>
void updateRms (EngineState& p, const juce::AudioBuffer<SampleType>& buffer, int numChannels, size_t firstState,
                std::array<std::atomic<float>, 2>& levels) noexcept
{
    const double c = p.meterCoefficient;
    const int n = buffer.getNumSamples();

    for (int ch = 0; ch < juce::jmin (numChannels, 2); ++ch)
    {
        const auto* x = buffer.getReadPointer (ch);
        double ms = p.meterMeanSquares[firstState + (size_t) ch];

        for (int i = 0; i < n; ++i)
        {
            const SampleType square = x[i] * x[i];
            ms = c * (double) square + (1.0 - c) * ms;
        }

        p.meterMeanSquares[firstState + (size_t) ch] = std::isfinite (ms) ? ms : 0.0;
    }

    for (size_t k = 0; k < 2; ++k)
        levels[k].store ((float) (std::sqrt (p.meterMeanSquares[firstState + k]) * 1.4142135623730951),
                         std::memory_order_relaxed);
}

template <typename SampleType>
void applyInputGain (EngineState& p, juce::AudioBuffer<SampleType>& buffer, int numChannels, bool polarity)
{
    const int n = buffer.getNumSamples();
    const double sign = polarity ? -1.0 : 1.0;
    auto* const* channels = buffer.getArrayOfWritePointers();

    if (! p.inputGainSmoother.isSmoothing())
    {
        const auto gain = (SampleType) (sign * p.inputGainSmoother.getTargetValue());

        if (gain != (SampleType) 1)
            for (int ch = 0; ch < numChannels; ++ch)
                juce::FloatVectorOperations::multiply (channels[ch], gain, n);

        return;
    }

    for (int i = 0; i < n; ++i)
    {
        const auto gain = (SampleType) (sign * p.inputGainSmoother.getNextValue());

        for (int ch = 0; ch < numChannels; ++ch)
            channels[ch][i] *= gain;
    }
}

template <typename SampleType>
void captureDry (EngineState& p, const juce::AudioBuffer<SampleType>& buffer, int numChannels)
{
    const int n = buffer.getNumSamples();
    auto& dry = p.dryBuffer.template get<SampleType>();
    dry.setSize (juce::jmax (1, numChannels), n, false, false, true);

    const bool delayed = p.totalLatency.load() != 0;
    auto& line = p.dryDelay.template get<SampleType>();

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto* x = buffer.getReadPointer (ch);
        auto* d = dry.getWritePointer (ch);

        if (delayed)
            for (int i = 0; i < n; ++i)
                d[i] = line.process (ch, x[i]);
        else
            juce::FloatVectorOperations::copy (d, x, n);
    }
}

template <typename SampleType>
void runActivePath (EngineState& p, const BlockSnapshot& s, juce::AudioBuffer<SampleType>& buffer, int numChannels,
                    float outGain, float tubeMix, float transMix)
{
    const int n = buffer.getNumSamples();
    p.outputGainSmoother.setCurrentAndTargetValue (outGain);

    if (auto* oversampler = currentOversampler<SampleType> (p))
    {
        juce::dsp::AudioBlock<SampleType> block (buffer.getArrayOfWritePointers(), (size_t) numChannels, (size_t) n);
        auto up = oversampler->processSamplesUp (block);
        processOversampledChain (p, s, up, (SampleType) outGain, (SampleType) tubeMix, (SampleType) transMix);
        oversampler->processSamplesDown (block);
    }

    if (p.padDelaySamples > 0)
    {
        auto& pad = p.padDelay.template get<SampleType>();

        for (int ch = 0; ch < numChannels; ++ch)
            pad.processInPlace (buffer.getWritePointer (ch), ch, n);
    }
}

void snapChainSmoothersToIdle (EngineState& p, float outGain, float tubeMix, float transMix) noexcept
{
    p.tubeMixSmoother.setCurrentAndTargetValue (tubeMix);
    p.transMixSmoother.setCurrentAndTargetValue (transMix);
    p.expansionSmoother.setCurrentAndTargetValue (0.0f);
    p.hysteresisSmoother.setCurrentAndTargetValue (0.0f);
    p.chainOutputGainSmoother.setCurrentAndTargetValue (outGain);
    AnalogClipper::snapToStartValues (p.clipper.smoothers);
    p.clipper.scaleHistoryValid = false;
    p.tubeStage.conditioning.restart();
    p.transStage.conditioning.restart();
    p.tubeStage.curveFade.restart();
    p.transStage.curveFade.restart();
}

template <typename SampleType>
void runIdlePath (EngineState& p, juce::AudioBuffer<SampleType>& buffer, int numChannels, bool hpfOn)
{
    const int n = buffer.getNumSamples();
    const bool delayed = p.oversamplingOrder > 0 || p.gpuSessionLatency != 0;
    auto& line = p.idleDelay.template get<SampleType>();
    auto* const* channels = buffer.getArrayOfWritePointers();

    for (int i = 0; i < n; ++i)
    {
        const auto gain = (SampleType) p.outputGainSmoother.getNextValue();

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const auto x = delayed ? line.process (ch, channels[ch][i]) : channels[ch][i];
            channels[ch][i] = x * gain;
        }
    }

    if (hpfOn)
        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < n; ++i)
                channels[ch][i] = (SampleType) p.hpfFiltersBaseRate[(size_t) ch].processSample ((double) channels[ch][i]);
}

// The slow pitch wobble of the wet signal; only on a fully wet, non-delta block with the tube stage in.
// Its delay would jump where it starts or stops: that block crossfades between the plain and the
// modulated signal, and while it rests its lines hear the signal, so a start replays nothing old. With
// the tube stage in, the plain signal is held one sample, as the modulation's shortest delay is: that
// sample is part of the reported latency, whether the modulation runs or not.
template <typename SampleType>
void applyAmplitudeLfo (EngineState& p, juce::AudioBuffer<SampleType>& buffer, int numChannels,
                        const BlockSnapshot& s) noexcept
{
    const float amount = s.amplitudeLfo;
    const bool running = ! (s.muteLfo || s.delta || s.mix < 1.0f || ! (amount > 0.01f) || s.tubeBypass);
    const bool plainHeld = ! s.tubeBypass;
    const int channels = juce::jmin (numChannels, 2);
    const int n = buffer.getNumSamples();
    auto* const* y = buffer.getArrayOfWritePointers();

    if (channels <= 0)
        return;

    if (running == p.lfoRunning)
    {
        if (running)
            p.wowModulator.process (y, n, channels, amount * 0.1f);
        else if (plainHeld)
            p.wowModulator.process (y, n, channels, 0.0f);  // no swing: exactly one sample
        else
            p.wowModulator.feed (y, n, channels);

        return;
    }

    p.lfoRunning = running;

    auto& modulated = p.lfoBuffer.template get<SampleType>();
    modulated.setSize (channels, n, false, false, true);

    for (int ch = 0; ch < channels; ++ch)
        modulated.copyFrom (ch, 0, buffer, ch, 0, n);

    p.wowModulator.process (modulated.getArrayOfWritePointers(), n, channels, amount * 0.1f);

    const float step = 1.0f / (float) juce::jmax (n - 1, 1);

    // The plain signal one sample late is the block's own signal shifted (backwards, in place); for its
    // first sample, which belongs to the block before, the modulated signal's first stands in.
    for (int ch = 0; ch < channels; ++ch)
    {
        const auto* m = modulated.getReadPointer (ch);

        for (int i = n - 1; i >= 0; --i)
        {
            const float ramp = (float) i * step;
            const auto weight = (SampleType) (running ? ramp : 1.0f - ramp);
            const auto plain = plainHeld ? (i > 0 ? y[ch][i - 1] : m[0]) : y[ch][i];
            y[ch][i] = plain + weight * (m[i] - plain);
        }
    }
}

// The positive and negative output limits the clipper and the output gain set, as the chain's ramps stand
// before the block's samples.
std::array<float, 2> chainLimitsNow (const EngineState& p, bool clipPost) noexcept
{
    const auto& clip = p.clipper.smoothers;
    const float scale = clipPost ? 1.0f : p.chainOutputGainSmoother.getCurrentValue();
    const auto ceiling = (float) clip[AnalogClipper::ceilingSmoother].getCurrentValue();
    const auto floor = (float) (clip[AnalogClipper::negativeScaleSmoother].getCurrentValue()
                                * clip[AnalogClipper::negativeLimitSmoother].getCurrentValue());
    return { scale * ceiling, scale * floor };
}

// Moves the clamp's limits one sample on: a held limit waits, the others glide toward their wanted values.
void stepSafetyClamp (EngineState::SafetyClampLimits& c) noexcept
{
    for (size_t k = 0; k < 2; ++k)
    {
        if (c.holdSamples[k] > 0)
            --c.holdSamples[k];
        else if (c.limit[k] < c.wanted[k])
            c.limit[k] = juce::jmin (c.wanted[k], c.limit[k] + c.step[k]);
        else
            c.limit[k] = juce::jmax (c.wanted[k], c.limit[k] - c.step[k]);
    }
}

// The clamp's limits for this block, from their state at its start. Wanted are the larger of the chain's
// present and target limits; a change glides there in 5 ms, a fall only once the chain's own 5 ms ramp
// and the delay from the chain to the output are over.
EngineState::SafetyClampLimits startSafetyClamp (EngineState& p, const std::array<float, 2>& chainLimitsBefore,
                                                 float outGain, const BlockSnapshot& s) noexcept
{
    const float ceiling = AnalogClipper::ceilingGain (s.clipper.ceiling);
    const float asym = AnalogClipper::asymmetry (s.clipper.muteSymmetry ? 0.0f : s.clipper.symmetry);
    const float scale = s.clipPost ? 1.0f : outGain;
    const std::array<float, 2> targets { scale * ceiling, ceiling / asym * scale };

    auto& c = p.safetyClamp;
    const int rampSamples = (int) (engineSampleRate (p) * 0.005) + 1;
    const int delaySamples = p.totalLatency.load() + WowModulator::maximumDelaySamples;

    for (size_t k = 0; k < 2; ++k)
    {
        const float wanted = juce::jmax (targets[k], chainLimitsBefore[k]);

        if (! c.valid)
        {
            c.limit[k] = c.wanted[k] = wanted;
            c.holdSamples[k] = 0;
        }
        else if (wanted != c.wanted[k])
        {
            c.wanted[k] = wanted;
            c.step[k] = std::abs (wanted - c.limit[k]) / (float) rampSamples;
            c.holdSamples[k] = wanted < c.limit[k] ? rampSamples + delaySamples : 0;
        }
    }

    c.valid = true;
    return c;
}

// The clipper's ceiling and asymmetry at the base rate, for what the oversampled section's filters let
// overshoot; the limits glide from the given start state, one step per sample.
template <typename SampleType>
void applySafetyClamp (juce::AudioBuffer<SampleType>& buffer, int numChannels, EngineState::SafetyClampLimits limits)
{
    auto* const* x = buffer.getArrayOfWritePointers();

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const auto positiveLimit = (SampleType) limits.limit[0];
        const auto negativeLimit = (SampleType) limits.limit[1];
        stepSafetyClamp (limits);

        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto& y = x[ch][i];

            if (y > positiveLimit)
                y = positiveLimit;
            else if (y < -negativeLimit)
                y = -negativeLimit;
            else if (std::isnan (y))
                y = 0;
        }
    }
}

int deltaToggles (const BlockSnapshot& s) noexcept
{
    return (s.tubeBypass ? 1 : 0) | (s.transBypass ? 2 : 0) | (s.clipBypass ? 4 : 0) | (s.hysteresisBypass ? 8 : 0)
         | (s.lowShelfBypass ? 16 : 0) | (s.highShelfBypass ? 32 : 0) | (s.hpfOn ? 64 : 0) | (s.lpfOn ? 128 : 0);
}

template <typename SampleType>
void applyDeltaMonitor (EngineState& p, juce::AudioBuffer<SampleType>& buffer, int numChannels,
                        const BlockSnapshot& s)
{
    const int n = buffer.getNumSamples();
    const auto& dry = p.dryBuffer.template get<SampleType>();
    const float toneGain = decibelsToGain (s.clipper.tone);
    const float wetScale = s.clipBypass ? 1.0f : 1.0f / toneGain;
    const int toggles = deltaToggles (s);

    if (toggles != p.deltaToggleSet)
    {
        p.deltaToggleSet = toggles;
        p.deltaRamp = 0.0f;
    }

    const float step = n > 1 ? (1.0f - p.deltaRamp) / (float) (n - 1) : 0.0f;
    auto* const* y = buffer.getArrayOfWritePointers();
    float g = p.deltaRamp;

    for (int i = 0; i < n; ++i, g += step)
    {
        const float dryGain = p.dryGain.getNextValue();

        for (int ch = 0; ch < numChannels; ++ch)
            y[ch][i] = ((SampleType) wetScale * y[ch][i] - (SampleType) dryGain * dry.getSample (ch, i)) * (SampleType) g;
    }

    p.deltaRamp = 1.0f;
    p.dryWetSmoother.skip (n);
}

// The dry gain follows the wet signal's output-gain ramp as it reaches the output: the chain's ramp at the
// oversampled rate in the active path, the base-rate ramp in the idle one, down-sampled as the wet signal
// is, as late as the other stages after the gain make it (the final alignment, the clipper's correction
// where it comes after the gain, the padding and the amplitude LFO's held sample) and through the low-pass.
void followWetGain (EngineState& p, const BlockSnapshot& s, bool active, float outGain) noexcept
{
    const int order = active ? p.oversamplingOrder : 0;
    double lag = s.tubeBypass ? 0.0 : 1.0;

    if (order > 0)
    {
        int oversampled = p.finalAlignmentLength;

        if (s.clipPost && ! s.clipBypass)
            oversampled += clipperCorrectionLength (p.clipper.correction.tapCount) / 2;

        lag += (double) oversampled / (double) (1 << order) + (double) p.padDelaySamples;
    }

    if (s.lpfOn)
        p.dryGain.setLowPass (p.lpfFilters[0].getNormalisedDesign());
    else
        p.dryGain.clearLowPass();

    p.dryGain.configure ((int) ((active ? p.oversampledRate : engineSampleRate (p)) * 0.005), order);
    p.dryGain.setLag (lag);
    p.dryGain.setTargetValue (outGain);
}

template <typename SampleType>
void applyDryWet (EngineState& p, juce::AudioBuffer<SampleType>& buffer, int numChannels)
{
    const int n = buffer.getNumSamples();
    const auto& dry = p.dryBuffer.template get<SampleType>();
    auto* const* wet = buffer.getArrayOfWritePointers();

    for (int i = 0; i < n; ++i)
    {
        const float m = p.dryWetSmoother.getNextValue();
        const float dryGain = p.dryGain.getNextValue();

        for (int ch = 0; ch < numChannels; ++ch)
            wet[ch][i] = ((SampleType) dryGain * dry.getSample (ch, i)) * (SampleType) (1.0f - m)
                       + (SampleType) m * wet[ch][i];
    }
}
} // namespace

template <typename SampleType>
void measureChannelPeaks (const juce::AudioBuffer<SampleType>& buffer, int numChannels,
                          std::array<float, 2>& peaks) noexcept
{
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto* x = buffer.getReadPointer (ch);
        SampleType largest = 0;

        for (int i = 0; i < buffer.getNumSamples(); ++i)
            largest = juce::jmax (largest, std::abs (x[i]));

        auto& peak = peaks[(size_t) juce::jmin (ch, 1)];

        if ((float) largest > peak)
            peak = (float) largest;
    }
}

template <typename SampleType>
void processBaseRateSignal (EngineState& p, juce::AudioBuffer<SampleType>& buffer, int numChannels,
                            const BlockSnapshot& s)
{
    const double sampleRate = engineSampleRate (p);

    // Unity mode makes the output trim undo the input trim.
    const float outTrim = s.unity ? s.outTrim - s.inTrim : s.outTrim;
    p.inputGainSmoother.setTargetValue ((double) decibelsToGain (s.inTrim));
    p.loudness.updatePhases (s.loudnessOn, s.compensateGainOn);

    const float tubeMix = s.tubeEngaged ? s.drive * 0.99f * s.drive + 0.01f : 0.0f;

    // Both measurements read the untrimmed input.
    {
        const auto* const* in = buffer.getArrayOfReadPointers();
        const int n = buffer.getNumSamples();

        if (auto value = p.loudness.measureCompensateGain (in, numChannels, n, s.refLevel,
                                                           AMALGORA_ENGINE_VECTOR_BYTES))
            LoudnessMeasurement::postCompensateGainResult (p.engineHost, *value);

        p.loudness.measureLoudnessInput (in, numChannels, n);
    }

    applyInputGain (p, buffer, numChannels, s.polarity);
    measureChannelPeaks (buffer, numChannels, p.blockInputPeak);
    updateRms (p, buffer, numChannels, 0, p.inputRms);

    captureDry (p, buffer, numChannels);

    const float transMix = s.transEngaged ? s.tol * 0.99f * s.tol + 0.01f : 0.0f;
    updateBlockFilterDesigns (p, s, sampleRate);

    const bool active = s.tubeEngaged || s.transEngaged || s.clipOn || ! s.lowShelfBypass || ! s.highShelfBypass;
    const float outGain = decibelsToGain (outTrim);
    p.dryWetSmoother.setTargetValue (s.mix);
    p.outputGainSmoother.setTargetValue (outGain);

    const auto chainLimitsBefore = chainLimitsNow (p, s.clipPost);

    if (active)
    {
        runActivePath (p, s, buffer, numChannels, outGain, tubeMix, transMix);
    }
    else
    {
        snapChainSmoothersToIdle (p, outGain, tubeMix, transMix);
        runIdlePath (p, buffer, numChannels, s.hpfOn);
    }

    if (s.lpfOn)
        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto* x = buffer.getWritePointer (ch);
            auto& lpf = p.lpfFilters[(size_t) ch];
            const int n = buffer.getNumSamples();
            int i = 0;

            // Once its glide has landed the section runs as a plain one, whose state can stay in registers
            // (a glide step per sample would keep it in memory for the whole block).
            for (; i < n && lpf.isGliding(); ++i)
                x[i] = (SampleType) lpf.processSample ((double) x[i]);

            for (; i < n; ++i)
                x[i] = (SampleType) lpf.Biquad::processSample ((double) x[i]);
        }

    applyAmplitudeLfo (p, buffer, numChannels, s);

    if (active && ! s.clipBypass)
    {
        const auto limits = startSafetyClamp (p, chainLimitsBefore, outGain, s);
        applySafetyClamp (buffer, numChannels, limits);

        // While the switch muting plays the dry signal (after preparation, at a model's fresh start), the
        // output's limits hold for it too.
        if (p.switchMuteToDry && ! s.delta)
            applySafetyClamp (p.dryBuffer.template get<SampleType>(), numChannels, limits);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
            stepSafetyClamp (p.safetyClamp);
    }
    else
    {
        // Blocks without the clamp let the limits start afresh from the wanted values.
        p.safetyClamp.valid = false;
    }

    // The mix keeps ramping after it reaches 100 %, so the dry part fades out instead of dropping away.
    followWetGain (p, s, active, outGain);

    if (s.delta)
        applyDeltaMonitor (p, buffer, numChannels, s);
    else if (s.mix < 1.0f || p.dryWetSmoother.isSmoothing())
        applyDryWet (p, buffer, numChannels);
    else
        p.dryGain.skip (buffer.getNumSamples());
}

template <typename SampleType>
void measureOutput (EngineState& p, const juce::AudioBuffer<SampleType>& buffer, int numChannels)
{
    updateRms (p, buffer, numChannels, 2, p.outputRms);
    measureChannelPeaks (buffer, numChannels, p.blockOutputPeak);
}

template void processBaseRateSignal (EngineState&, juce::AudioBuffer<float>&, int, const BlockSnapshot&);
template void processBaseRateSignal (EngineState&, juce::AudioBuffer<double>&, int, const BlockSnapshot&);
template void measureOutput (EngineState&, const juce::AudioBuffer<float>&, int);
template void measureOutput (EngineState&, const juce::AudioBuffer<double>&, int);
template void measureChannelPeaks (const juce::AudioBuffer<float>&, int, std::array<float, 2>&) noexcept;
template void measureChannelPeaks (const juce::AudioBuffer<double>&, int, std::array<float, 2>&) noexcept;
} // namespace AmalgoraEngine::AMALGORA_ENGINE_BUILD
