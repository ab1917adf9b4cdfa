#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/CompensationDelay.h"
#include "engine/LatencyAlignment.h"
#include "engine/RawParameters.h"

#include <array>
#include <atomic>

// The values the clipper works with. Its smoothers ramp the gain below the knee rather than the drive, so
// that a ceiling move, which moves drive and ceiling the opposite way, cannot raise the gain half-way (two
// straight ramps of tone / ceiling and ceiling multiply to a bulge of up to +13 dB); the drive is that gain
// over the ceiling, sample by sample, and at rest exactly the target's.
struct ClipperValues
{
    double drive = 1.0;          // gain applied to the input, normalised by the ceiling
    double ceiling = 1.0;        // output scale of positive results
    double negativeScale = 1.0;  // output scale of negative results
    double negativeLimit = 1.0;  // magnitude where negative results saturate, before scaling
    double knee = 0.501;         // magnitude where positive soft clipping starts
    double negativeKnee = 0.501; // magnitude where negative soft clipping starts
    double gain = 1.0;           // drive x ceiling: the gain below the knee
};

// The analog clipper's block-rate side: what its controls mean, its ramps, its memories and its meter.
// The per-sample work lives in AnalogClipperKernel.h, compiled once per instruction-set build, on the
// clipper's State.
class AnalogClipper
{
public:
    enum SmootherIndex
    {
        gainSmoother,
        ceilingSmoother,
        negativeScaleSmoother,
        negativeLimitSmoother,
        kneeSmoother,
        negativeKneeSmoother
    };

    using Smoothers = std::array<juce::SmoothedValue<double>, 6>;
    using CorrectionHistory = std::array<double, 63>;
    using PreviousInputs = std::array<std::array<double, 2>, 2>;                  // [placement set][channel]
    using CorrectionHistories = std::array<std::array<CorrectionHistory, 2>, 2>; // [placement set][channel]
    using GainReduction = std::array<float, 2>;

    // A frame's ceiling, negative scale and negative limit: what turns a corrected curve value into output.
    struct OutputScales
    {
        double ceiling = 1.0, negativeScale = 1.0, negativeLimit = 1.0;
    };

    // What the clipper keeps between samples: its ramps, the anti-aliasing memory and correction history
    // of each placement set and channel, the delay that stands in for it when bypassed while oversampling,
    // and the correction FIR of the order in use.
    struct State
    {
        Smoothers smoothers;
        PreviousInputs previousInputs {};
        CorrectionHistories correctionHistories {};
        std::array<AlignmentRegister<32>, 2> bypassDelay {};
        CorrectionFilter correction;

        // The output scales of the frames whose curve values are still inside the correction FIR (its
        // delay in frames, oldest first), so that a value leaves scaled by the ceiling it was clipped
        // against; filled from the ramps when not valid.
        std::array<OutputScales, 32> scaleHistory {};
        bool scaleHistoryValid = false;
    };

    // The clipper's controls as one block reads them.
    struct Settings
    {
        float ceiling = 100.0f;  // "analogClipCeil", 0..100 maps to -24..0 dB
        float character = 5.0f;  // "analogClipChar", 0 (softest knee) .. 10 (hard clip)
        float tone = 0.0f;       // "analogClipTone", input drive in dB
        float symmetry = 50.0f;  // "clipSymmetry", 0..100 % of the extra negative headroom
        bool muteCharacter = false, muteSymmetry = false, biasMode = false;
    };

    static constexpr ClipperValues startValues {};

    // Largest driven input the clipper works on. Far inside saturation whatever the settings, so it changes
    // no audible result, but it keeps the antiderivative difference of an infinite or absurd input finite.
    static constexpr double maximumDrivenInput = 1.0e5;

    static Settings readSettings (const RawParameterValues& raw, bool muteClipCh, bool muteClipSym,
                                  bool clipBiasMode) noexcept;

    // The smoother targets of a block. Computed in single precision like the base-rate safety clamp, so
    // both limit at the same ceiling and asymmetry. Values that are not finite take the control's
    // default; every control is limited to its range.
    static ClipperValues computeTargets (const Settings& settings) noexcept;

    // Ceiling gain and asymmetry exactly as the targets use them (the safety clamp needs the same).
    static float ceilingGain (float ceilingControl) noexcept;
    static float asymmetry (float symmetryControl) noexcept;

    // 5 ms ramps at the oversampled rate, starting from the start values.
    static void prepareSmoothers (Smoothers& smoothers, double oversampledRate) noexcept;
    static void setTargets (Smoothers& smoothers, const ClipperValues& targets) noexcept;
    static void snapToStartValues (Smoothers& smoothers) noexcept;

    static void clearPreviousInputs (PreviousInputs& previous) noexcept;
    static void clearMemories (PreviousInputs& previous, CorrectionHistories& histories) noexcept;

    // Raises the editor's per-channel gain reduction to the block's maxima; the editor reads and zeroes it.
    static void publishGainReduction (std::array<std::atomic<float>, 2>& meter, const GainReduction& blockMaxima) noexcept;
};
