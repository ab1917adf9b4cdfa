#pragma once

#include <array>
#include <cstdint>

class EngineState;

// Alignment of one oversampling order: what the oversampled section delays, in base-rate samples, and
// the correction FIR its anti-aliased stages use.
struct OversamplingAlignment
{
    std::int32_t sectionLatency = 0;
    std::int32_t latencyPad = 0;  // oversampled samples making the section latency a multiple of the factor
    std::int32_t tapCount = 0;
    std::array<double, 32> taps {};  // first tapCount / 2 coefficients of the symmetric FIR
};

// The correction FIR one anti-aliased stage runs; delayLength is also the length of the pure delay that
// stands in for the stage when it does not run.
struct CorrectionFilter
{
    int tapCount = 0;
    std::array<double, 32> taps {};
    int delayLength = 0;
};

extern const std::array<double, 32> correctionTaps2x;
extern const std::array<double, 16> correctionTaps4x;

// Alignment of an order from the latency of the engine's oversampler of that order;
// otherStagesDelay is the delay of the other correction stages, in oversampled samples.
OversamplingAlignment computeOversamplingAlignment (int order, int otherStagesDelay);

// Pure arithmetic behind computeOversamplingAlignment, for a given oversampler latency.
OversamplingAlignment alignmentForLatency (int order, double oversamplerLatency, int otherStagesDelay);

// Posts the message-thread call that logs a total latency found on the audio thread and reports it to
// the host; it reads the engine's total when it runs, and does nothing once the plug-in is gone.
void logLatencyChange (EngineState& state);

// Low-pass cutoff of an "lpfScale" index at a rate: the table entry (index limited to 0..maxIndex), at
// most 0.45 times the rate.
double lowPassCutoffHz (int scaleIndex, int maxIndex, double sampleRate) noexcept;
