/*
 * Converts the clipper's controls into the numbers its per-sample code runs on, and resets the
 * ramps and memories that code keeps. Settings from readSettings pass through computeTargets,
 * which limits them, and on to setTargets, which feeds every result but drive to a smoother; drive
 * is derived again per step as gain over ceiling. prepareSmoothers has to come first, as it sets
 * the ramp length.
 */
#include "engine/AnalogClipper.h"
#include "engine/AnalogClipperCurve.h"
#include "engine/AnalogClipperKernel.h"

#include <cmath>

namespace
{
// NaN compares false with both limits and would slip through jlimit, so it is caught first. An
// infinite value also takes the fallback, not the nearer limit.
float controlValue (float value, float fallback, float minimum, float maximum) noexcept
{
    return std::isfinite (value) ? juce::jlimit (minimum, maximum, value) : fallback;
}

float powerOfTen (float exponent) noexcept
{
    return std::pow (10.0f, exponent);
}
} // namespace

AnalogClipper::Settings AnalogClipper::readSettings (const RawParameterValues& raw, bool muteClipCh, bool muteClipSym,
                                                     bool clipBiasMode) noexcept
{
    Settings s;
    // These defaults match those in Settings and the fallbacks behind computeTargets; keep all
    // three alike.
    s.ceiling = readRaw (raw, RawParam::analogClipCeil, 100.0f);
    s.character = readRaw (raw, RawParam::analogClipChar, 5.0f);
    s.tone = readRaw (raw, RawParam::analogClipTone, 0.0f);
    s.symmetry = readRaw (raw, RawParam::clipSymmetry, 50.0f);
    s.muteCharacter = muteClipCh;
    s.muteSymmetry = muteClipSym;
    s.biasMode = clipBiasMode;
    return s;
}

double clipperStaticOutput (const ClipperValues& values, double sample) noexcept
{
    // Fresh memories, order 0 and no taps skip the antiderivative and the FIR, so the result
    // depends on the arguments alone and calls may come in any order.
    double previousInput = 0.0;
    AnalogClipper::CorrectionHistory history {};
    AnalogClipper::GainReduction gainReduction {};
    return AmalgoraEngine::AMALGORA_ENGINE_BUILD::processAnalogClipper (sample, values, previousInput, history, nullptr, 0,
                                                                        0, gainReduction, 0);
}

float AnalogClipper::ceilingGain (float ceilingControl) noexcept
{
    // Control 50 gives -12 dB, a gain of about 0.251. The lowest gain is about 0.063 at -24 dB, so
    // dividing by the ceiling stays finite.
    const float ceilingDb = controlValue (ceilingControl, 100.0f, 0.0f, 100.0f) * 24.0f * 0.01f - 24.0f;
    return ceilingDb > -100.0f ? powerOfTen (ceilingDb * 0.05f) : 0.0f;
}

float AnalogClipper::asymmetry (float symmetryControl) noexcept
{
    // 0.10000002384185791 is 1.1f - 1.0f, not 0.1f: the widest asymmetry is exactly 1.1f.
    return controlValue (symmetryControl, 50.0f, 0.0f, 100.0f) * 0.01f * 0.10000002384185791f + 1.0f;
}

ClipperValues AnalogClipper::computeTargets (const Settings& settings) noexcept
{
    const float ceiling = ceilingGain (settings.ceiling);
    // Muting character selects the softest knee, not a bypass; muting symmetry makes both sides
    // equal.
    const float character = settings.muteCharacter ? 0.0f : controlValue (settings.character, 5.0f, 0.0f, 10.0f);
    const float asym = asymmetry (settings.muteSymmetry ? 0.0f : settings.symmetry);

    // Character 0 puts the knee at 0.501, 5 at 0.708, and 10 at 1, where the curve becomes a hard
    // clip.
    const float kneeDb = (1.0f - character * 0.1f) * 6.0f;
    const float knee = kneeDb >= 0.01f ? powerOfTen (kneeDb * -0.05f) : 1.0f;
    const float inverseAsymmetry = 1.0f / asym;
    // A knee above the negative limit would let the linear part run past it. With character 10 and
    // asymmetry 1.1 the knee is held at 0.909.
    const float negativeKnee = settings.biasMode ? knee : juce::jmin (knee, inverseAsymmetry);

    const float toneDb = controlValue (settings.tone, 0.0f, 0.0f, 24.0f);
    const float tone = toneDb > -100.0f ? powerOfTen (toneDb * 0.05f) : 0.0f;

    // Without bias mode the negative side saturates earlier and shares the ceiling; with it both sides
    // have the same shape and negative results are scaled down. Either way the floor is -ceiling / asym.
    ClipperValues v;
    // With tone 12 dB and ceiling control 50 this is 3.98 / 0.251, about 15.8; the output scale of
    // 0.251 brings the gain below the knee back to 3.98.
    v.drive = (double) tone / (double) ceiling;
    v.gain = (double) tone;
    v.ceiling = (double) ceiling;
    v.negativeScale = settings.biasMode ? (double) ceiling / (double) asym : (double) ceiling;
    v.negativeLimit = settings.biasMode ? 1.0 : 1.0 / (double) asym;
    v.knee = (double) knee;
    v.negativeKnee = (double) negativeKnee;
    return v;
}

void AnalogClipper::prepareSmoothers (Smoothers& smoothers, double oversampledRate) noexcept
{
    // At 192 kHz this is 960 steps. The cap applies before the cast, so a huge rate cannot
    // overflow the int; a rate of zero gives no ramp and values jump.
    const int rampSamples = oversampledRate > 0.0 ? (int) juce::jmin (oversampledRate * 0.005, 1.0e6) : 0;

    for (auto& smoother : smoothers)
        smoother.reset (rampSamples);

    // reset keeps each smoother's old target, so this snap is what makes every prepare begin from
    // the same values.
    snapToStartValues (smoothers);
}

void AnalogClipper::setTargets (Smoothers& smoothers, const ClipperValues& targets) noexcept
{
    // Setting an unchanged target again leaves a running ramp alone, so repeated calls do not
    // restart it.
    smoothers[gainSmoother].setTargetValue (targets.gain);
    smoothers[ceilingSmoother].setTargetValue (targets.ceiling);
    smoothers[negativeScaleSmoother].setTargetValue (targets.negativeScale);
    smoothers[negativeLimitSmoother].setTargetValue (targets.negativeLimit);
    smoothers[kneeSmoother].setTargetValue (targets.knee);
    smoothers[negativeKneeSmoother].setTargetValue (targets.negativeKnee);
}

void AnalogClipper::snapToStartValues (Smoothers& smoothers) noexcept
{
    // Gain and ceiling both start at 1, which makes the first derived drive 1 as well.
    smoothers[gainSmoother].setCurrentAndTargetValue (startValues.gain);
    smoothers[ceilingSmoother].setCurrentAndTargetValue (startValues.ceiling);
    smoothers[negativeScaleSmoother].setCurrentAndTargetValue (startValues.negativeScale);
    smoothers[negativeLimitSmoother].setCurrentAndTargetValue (startValues.negativeLimit);
    smoothers[kneeSmoother].setCurrentAndTargetValue (startValues.knee);
    smoothers[negativeKneeSmoother].setCurrentAndTargetValue (startValues.negativeKnee);
}

void AnalogClipper::clearPreviousInputs (PreviousInputs& previous) noexcept
{
    for (auto& set : previous)
        set.fill (0.0);
}

void AnalogClipper::clearMemories (PreviousInputs& previous, CorrectionHistories& histories) noexcept
{
    // The ramps, bypass delay and scale history in State are left as they are.
    clearPreviousInputs (previous);

    for (auto& set : histories)
        for (auto& history : set)
            history.fill (0.0);
}

// Storing only larger values keeps the peak of several blocks until the editor zeroes the meter.
void AnalogClipper::publishGainReduction (std::array<std::atomic<float>, 2>& meter, const GainReduction& blockMaxima) noexcept
{
    // A plain raise: a value raised between the editor's read and its reset is lost, which a meter can afford.
    for (size_t ch = 0; ch < meter.size(); ++ch)
        if (blockMaxima[ch] > meter[ch].load())
            meter[ch].store (blockMaxima[ch]);
}
