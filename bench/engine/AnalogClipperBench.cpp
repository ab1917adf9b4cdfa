// Cost of the analog clipper per oversampled block of one channel: the static curve at 1x, the
// anti-aliased curve with its correction filter at 2x and 4x. Smoothers advance once per sample, as in
// the chain. And the loudness measurements while both windows run.

#include <benchmark/benchmark.h>

#include "engine/AnalogClipperKernel.h"
#include "engine/LatencyAlignment.h"
#include "engine/LoudnessMeasurement.h"

#include <cmath>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

namespace Kernel = AmalgoraEngine::AMALGORA_ENGINE_BUILD;

template <typename SampleType>
void analogClipper (benchmark::State& state)
{
    const auto order = (int) state.range (0);
    // The block covers the same stretch of time at every order: 512 samples at order 0, 1024 at
    // order 1, 2048 at order 2.
    const int numSamples = blockSize << order;

    CorrectionFilter correction;

    // Order 0 runs the static curve, so the correction filter keeps its default state there.
    if (order > 0)
    {
        const auto record = alignmentForLatency (order, 49.0, 0);
        correction.tapCount = record.tapCount;
        correction.taps = record.taps;
    }

    AnalogClipper::Smoothers smoothers;
    // The kernel takes one smoother step per oversampled sample, so the smoothers need the
    // oversampled rate, 192000 Hz at order 2; with the base rate their glides would run four times
    // too fast.
    AnalogClipper::prepareSmoothers (smoothers, sampleRate * (1 << order));
    AnalogClipper::Settings settings;
    settings.tone = 12.0f;
    AnalogClipper::setTargets (smoothers, AnalogClipper::computeTargets (settings));

    std::vector<SampleType> signal ((size_t) numSamples), buffer ((size_t) numSamples);

    // Dividing the phase by the oversampling factor keeps the tone's frequency equal at each
    // order: at order 2 the step is 0.031 / 4 = 0.00775 rad, and 2048 such steps span the same
    // 15.9 rad as 512 steps at 1x.
    for (int i = 0; i < numSamples; ++i)
        signal[(size_t) i] = (SampleType) (0.8 * std::sin (0.031 * i / (1 << order)));

    // These carry over from one iteration to the next, as between consecutive blocks, while the
    // tone restarts at index 0 each time.
    double previous = 0.0;
    AnalogClipper::CorrectionHistory history {};
    AnalogClipper::GainReduction gainReduction {};

    for (auto _ : state)
    {
        // Output goes to a separate buffer, so every iteration clips the original tone and not its
        // own earlier result.
        for (int i = 0; i < numSamples; ++i)
        {
            const auto values = Kernel::nextClipperValues (smoothers);
            buffer[(size_t) i] = Kernel::processAnalogClipper (signal[(size_t) i], values, previous, history,
                                                               correction.taps.data(), correction.tapCount, order,
                                                               gainReduction, 0);
        }

        benchmark::DoNotOptimize (buffer.data());
    }

    // Items are oversampled samples, 2048 per iteration at order 2, so the rate must be divided by
    // 1 << order to get host samples.
    state.SetItemsProcessed (state.iterations() * numSamples);
}

void loudnessMeasurements (benchmark::State& state)
{
    LoudnessMeasurement measurement;
    measurement.prepare (sampleRate);

    juce::AudioBuffer<float> buffer (2, blockSize);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (ch, i, (float) (0.5 * std::sin (0.031 * i + ch)));

    const auto* const* channels = buffer.getArrayOfReadPointers();

    for (auto _ : state)
    {
        // Keep both windows open: a finished measurement would stop costing anything.
        measurement.loudnessPhase = LoudnessMeasurement::measuring;
        // Renewed in each iteration, so blocks of 512 samples cannot run the count down.
        measurement.loudnessSamplesLeft = 1 << 30;
        measurement.compensatePhase = LoudnessMeasurement::measuring;
        measurement.compensateSamplesLeft = 1 << 30;

        benchmark::DoNotOptimize (measurement.measureCompensateGain (channels, 2, blockSize, 1));
        measurement.measureLoudnessInput (channels, 2, blockSize);
        benchmark::DoNotOptimize (measurement.measureLoudnessOutput (channels, 2, blockSize));
    }

    // Counts frames, not channel samples: 512 per iteration although both channels are measured.
    state.SetItemsProcessed (state.iterations() * blockSize);
}
} // namespace

BENCHMARK_TEMPLATE (analogClipper, float)->DenseRange (0, 2);
BENCHMARK_TEMPLATE (analogClipper, double)->DenseRange (0, 2);
BENCHMARK (loudnessMeasurements);
