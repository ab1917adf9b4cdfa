#include "PeakThroughput.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <ctime>

// Peak arithmetic rates of one core. Every kernel runs independent dependency chains, enough of them to
// cover the operation's latency times the number of ports that execute it, so the loop is bound by
// throughput alone. The operands stay normal numbers for ever (multiplier 1, addend 0), but the compiler
// cannot know their values (an empty asm hides them), so it can neither fold nor drop the arithmetic, and
// without -ffast-math it may not reassociate the chains either. Only the AVX2 and AVX-512 kernels carry the
// target attribute, so nothing else in the file uses those instructions.
namespace PeakThroughput
{
namespace
{
// Seven multiply and seven add chains: with the two operands all 16 SSE registers. Latency 3 on two ports
// each needs six; the seventh measured a little faster here.
constexpr int sseChains = 7;
// Twelve fused multiply-add chains: latency 4 on two ports needs eight.
constexpr int fmaChains = 12;
// The tone models' wide bodies multiply and then add, to keep the baseline's bits. With AVX2 seven chains of
// each fill the 16 registers with the two operands, as in SSE2; AVX-512 has 32 registers, and twelve of each
// cover latency 4 on its two ports.
constexpr int avx2MulAddChains = 7;
constexpr int avx512MulAddChains = 12;

constexpr double sseFlopsPerIteration = 2.0 * sseChains * 4.0;
constexpr double avx2FlopsPerIteration = fmaChains * 8.0 * 2.0;
constexpr double avx512FlopsPerIteration = fmaChains * 16.0 * 2.0;
constexpr double avx2MulAddFlopsPerIteration = 2.0 * avx2MulAddChains * 8.0;
constexpr double avx512MulAddFlopsPerIteration = 2.0 * avx512MulAddChains * 16.0;

__attribute__ ((noinline)) float sseMulAddKernel (std::int64_t iterations, float seed) noexcept
{
    __m128 multiplier = _mm_set1_ps (1.0f), addend = _mm_set1_ps (0.0f);
    __asm__ ("" : "+x" (multiplier), "+x" (addend));

    __m128 products[sseChains], sums[sseChains];

    for (int k = 0; k < sseChains; ++k)
    {
        products[k] = _mm_set1_ps (seed + (float) k);
        sums[k] = _mm_set1_ps (seed - (float) k);
    }

    for (std::int64_t i = 0; i < iterations; ++i)
    {
        for (int k = 0; k < sseChains; ++k)
        {
            products[k] = _mm_mul_ps (products[k], multiplier);
            sums[k] = _mm_add_ps (sums[k], addend);
        }
    }

    __m128 total = _mm_setzero_ps();

    for (int k = 0; k < sseChains; ++k)
        total = _mm_add_ps (total, _mm_add_ps (products[k], sums[k]));

    return _mm_cvtss_f32 (total);
}

__attribute__ ((noinline, target ("avx2"))) float avx2MulAddKernel (std::int64_t iterations, float seed) noexcept
{
    __m256 multiplier = _mm256_set1_ps (1.0f), addend = _mm256_set1_ps (0.0f);
    __asm__ ("" : "+x" (multiplier), "+x" (addend));

    __m256 products[avx2MulAddChains], sums[avx2MulAddChains];

    for (int k = 0; k < avx2MulAddChains; ++k)
    {
        products[k] = _mm256_set1_ps (seed + (float) k);
        sums[k] = _mm256_set1_ps (seed - (float) k);
    }

    for (std::int64_t i = 0; i < iterations; ++i)
    {
        for (int k = 0; k < avx2MulAddChains; ++k)
        {
            products[k] = _mm256_mul_ps (products[k], multiplier);
            sums[k] = _mm256_add_ps (sums[k], addend);
        }
    }

    __m256 total = _mm256_setzero_ps();

    for (int k = 0; k < avx2MulAddChains; ++k)
        total = _mm256_add_ps (total, _mm256_add_ps (products[k], sums[k]));

    return _mm256_cvtss_f32 (total);
}

__attribute__ ((noinline, target ("avx512f"))) float avx512MulAddKernel (std::int64_t iterations, float seed) noexcept
{
    __m512 multiplier = _mm512_set1_ps (1.0f), addend = _mm512_set1_ps (0.0f);
    __asm__ ("" : "+v" (multiplier), "+v" (addend));

    __m512 products[avx512MulAddChains], sums[avx512MulAddChains];

    for (int k = 0; k < avx512MulAddChains; ++k)
    {
        products[k] = _mm512_set1_ps (seed + (float) k);
        sums[k] = _mm512_set1_ps (seed - (float) k);
    }

    for (std::int64_t i = 0; i < iterations; ++i)
    {
        for (int k = 0; k < avx512MulAddChains; ++k)
        {
            products[k] = _mm512_mul_ps (products[k], multiplier);
            sums[k] = _mm512_add_ps (sums[k], addend);
        }
    }

    __m512 total = _mm512_setzero_ps();

    for (int k = 0; k < avx512MulAddChains; ++k)
        total = _mm512_add_ps (total, _mm512_add_ps (products[k], sums[k]));

    return _mm512_reduce_add_ps (total);
}

__attribute__ ((noinline, target ("avx2,fma"))) float avx2FmaKernel (std::int64_t iterations, float seed) noexcept
{
    __m256 multiplier = _mm256_set1_ps (1.0f), addend = _mm256_set1_ps (0.0f);
    __asm__ ("" : "+x" (multiplier), "+x" (addend));

    __m256 accumulators[fmaChains];

    for (int k = 0; k < fmaChains; ++k)
        accumulators[k] = _mm256_set1_ps (seed + (float) k);

    for (std::int64_t i = 0; i < iterations; ++i)
        for (int k = 0; k < fmaChains; ++k)
            accumulators[k] = _mm256_fmadd_ps (accumulators[k], multiplier, addend);

    __m256 total = _mm256_setzero_ps();

    for (int k = 0; k < fmaChains; ++k)
        total = _mm256_add_ps (total, accumulators[k]);

    return _mm256_cvtss_f32 (total);
}

__attribute__ ((noinline, target ("avx512f"))) float avx512FmaKernel (std::int64_t iterations, float seed) noexcept
{
    __m512 multiplier = _mm512_set1_ps (1.0f), addend = _mm512_set1_ps (0.0f);
    __asm__ ("" : "+v" (multiplier), "+v" (addend));

    __m512 accumulators[fmaChains];

    for (int k = 0; k < fmaChains; ++k)
        accumulators[k] = _mm512_set1_ps (seed + (float) k);

    for (std::int64_t i = 0; i < iterations; ++i)
        for (int k = 0; k < fmaChains; ++k)
            accumulators[k] = _mm512_fmadd_ps (accumulators[k], multiplier, addend);

    __m512 total = _mm512_setzero_ps();

    for (int k = 0; k < fmaChains; ++k)
        total = _mm512_add_ps (total, accumulators[k]);

    return _mm512_reduce_add_ps (total);
}

bool hasAvx2Fma() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
}

bool hasAvx512() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx512f");
}

double threadSeconds() noexcept
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
}

// The best of a few fixed-length runs (a few milliseconds each): other processes on the core only ever
// make a run slower.
template <typename Kernel>
double measureRate (Kernel kernel, double flopsPerIteration)
{
    constexpr std::int64_t iterations = 1 << 21;
    double best = 0.0;

    for (int run = 0; run < 5; ++run)
    {
        const double start = threadSeconds();
        benchmark::DoNotOptimize (kernel (iterations, 1.0f + (float) run));
        const double seconds = threadSeconds() - start;

        if (seconds > 0.0)
            best = std::max (best, flopsPerIteration * (double) iterations / seconds);
    }

    return best;
}

template <typename Kernel>
void peakBenchmark (benchmark::State& state, Kernel kernel, double flopsPerIteration)
{
    constexpr std::int64_t chunk = 1 << 16;
    float seed = 1.0f;

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (kernel (chunk, seed));
        seed += 1.0f;
    }

    state.counters["GFLOPs"] = benchmark::Counter (1.0e-9 * flopsPerIteration * (double) chunk,
                                                   benchmark::Counter::kIsIterationInvariantRate);
}

void peakSseMulAdd (benchmark::State& state)
{
    peakBenchmark (state, sseMulAddKernel, sseFlopsPerIteration);
}

void peakAvx2Fma (benchmark::State& state)
{
    if (! hasAvx2Fma())
    {
        state.SkipWithError ("this CPU lacks AVX2 and FMA");
        return;
    }

    peakBenchmark (state, avx2FmaKernel, avx2FlopsPerIteration);
}

void peakAvx2MulAdd (benchmark::State& state)
{
    if (! hasAvx2Fma())
    {
        state.SkipWithError ("this CPU lacks AVX2 and FMA");
        return;
    }

    peakBenchmark (state, avx2MulAddKernel, avx2MulAddFlopsPerIteration);
}

void peakAvx512MulAdd (benchmark::State& state)
{
    if (! hasAvx512())
    {
        state.SkipWithError ("this CPU lacks AVX-512");
        return;
    }

    peakBenchmark (state, avx512MulAddKernel, avx512MulAddFlopsPerIteration);
}

void peakAvx512Fma (benchmark::State& state)
{
    if (! hasAvx512())
    {
        state.SkipWithError ("this CPU lacks AVX-512");
        return;
    }

    peakBenchmark (state, avx512FmaKernel, avx512FlopsPerIteration);
}
} // namespace

const Peaks& measuredPeaks()
{
    static const Peaks peaks = []
    {
        Peaks measured;
        measured.sseMulAdd = measureRate (sseMulAddKernel, sseFlopsPerIteration);

        if (hasAvx2Fma())
            measured.avx2Fma = measureRate (avx2FmaKernel, avx2FlopsPerIteration);

        if (hasAvx512())
            measured.avx512Fma = measureRate (avx512FmaKernel, avx512FlopsPerIteration);

        return measured;
    }();

    return peaks;
}

void addFlopCounters (benchmark::State& state, double flopsPerIteration)
{
    const auto& peaks = measuredPeaks();
    const auto rate = benchmark::Counter::kIsIterationInvariantRate;

    state.counters["GFLOPs"] = benchmark::Counter (1.0e-9 * flopsPerIteration, rate);

    if (peaks.bestFma() > 0.0)
        state.counters["ofPeakFMA"] = benchmark::Counter (flopsPerIteration / peaks.bestFma(), rate);

    if (peaks.sseMulAdd > 0.0)
        state.counters["ofPeakSSE"] = benchmark::Counter (flopsPerIteration / peaks.sseMulAdd, rate);
}

void addTimePer (benchmark::State& state, const char* name, double itemsPerIteration)
{
    state.counters[name] = benchmark::Counter (itemsPerIteration,
                                               benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
} // namespace PeakThroughput

BENCHMARK (PeakThroughput::peakSseMulAdd)->Name ("Peak/SSE2MulAdd");
BENCHMARK (PeakThroughput::peakAvx2Fma)->Name ("Peak/AVX2FMA");
BENCHMARK (PeakThroughput::peakAvx512Fma)->Name ("Peak/AVX512FMA");
BENCHMARK (PeakThroughput::peakAvx2MulAdd)->Name ("Peak/AVX2MulAdd");
BENCHMARK (PeakThroughput::peakAvx512MulAdd)->Name ("Peak/AVX512MulAdd");
