#pragma once

#include <benchmark/benchmark.h>

// The core's peak single-precision arithmetic rates, so the model benchmarks can state how far they are
// from the hardware's limit within the same run.
namespace PeakThroughput
{
// FLOP per second of thread CPU time; zero when the CPU lacks the instructions.
struct Peaks
{
    double sseMulAdd = 0.0; // 4-lane SSE2 multiplies and adds, no fused multiply-add
    double avx2Fma = 0.0;   // 8-lane AVX2 fused multiply-adds
    double avx512Fma = 0.0; // 16-lane AVX-512 fused multiply-adds

    // The best fused multiply-add rate this CPU has.
    double bestFma() const noexcept { return avx512Fma > 0.0 ? avx512Fma : avx2Fma; }
};

// Measured once, on first use, by short fixed-length runs of the same kernels the Peak benchmarks time.
const Peaks& measuredPeaks();

// Adds "GFLOPs" and its fractions of the peaks, "ofPeakFMA" and "ofPeakSSE", for a benchmark whose every
// iteration performs flopsPerIteration. Measures the peaks first if needed, so call it before the timed loop.
// The counters are rates over the benchmark's CPU time, which is why the console prints them with "/s".
void addFlopCounters (benchmark::State& state, double flopsPerIteration);

// Adds the time per item (a sample, a frame) in seconds under the given name: the console shows, say, 1.2us.
void addTimePer (benchmark::State& state, const char* name, double itemsPerIteration);
} // namespace PeakThroughput
