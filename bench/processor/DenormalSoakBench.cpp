// Whether digital silence after loud material costs more than the material did: the filters, the
// hysteresis and the models decay towards zero through the denormal range, where arithmetic that does not
// flush them can be many times slower. Stereo at 48 kHz, blocks of 512, 4x oversampling, tube, transformer
// and hysteresis on: a few seconds of loud music-like material, then 30 s of zeros. Reported: the mean
// block of the loud part (after its first half second), the mean block of the last five seconds of
// silence and the worst one-second stretch of the silence, each over the loud mean, and the ratio of the
// two parts' medians. The oversampled chain computes denormals exactly (DenormalModeScope), so what they
// cost depends on the CPU: DenormalSoak/cpuPenalty measures that on this machine in the same run.

#include <benchmark/benchmark.h>

#include "ProcessorBenchSupport.h"
#include "engine/DenormalModeScope.h"

#include <algorithm>
#include <chrono>
#include <numeric>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr double loudSeconds = 4.0;
constexpr double silentSeconds = 30.0;
constexpr double tailSeconds = 5.0;

int blocksIn (double seconds) noexcept
{
    return (int) (seconds * sampleRate) / blockSize;
}

double mean (const double* first, const double* last) noexcept
{
    return last > first ? std::accumulate (first, last, 0.0) / (double) (last - first) : 0.0;
}

// A dependent chain y = y * a + b, and 16 independent such chains (the compiler vectorises them), whose
// operands are all subnormal or all normal. The multiplier 1 and the addend 0 keep the class of y; the asm hides them.
__attribute__ ((noinline)) float dependentChain (float y, int steps) noexcept
{
    float a = 1.0f, b = 0.0f;
    __asm__ ("" : "+x" (a), "+x" (b));

    for (int i = 0; i < steps; ++i)
        y = y * a + b;

    return y;
}

__attribute__ ((noinline)) float independentLanes (float value, int steps) noexcept
{
    float a = 1.0f, b = 0.0f;
    __asm__ ("" : "+x" (a), "+x" (b));
    float lanes[16];
    std::fill (std::begin (lanes), std::end (lanes), value);

    for (int i = 0; i < steps; ++i)
        for (auto& lane : lanes)
            lane = lane * a + b;

    return std::accumulate (std::begin (lanes), std::end (lanes), 0.0f);
}

template <typename Kernel>
double kernelSeconds (Kernel kernel, float value, int steps)
{
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize (kernel (value, steps));
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

// What a subnormal operand costs this CPU in the mode the oversampled chain runs in (no flushing).
void cpuDenormalPenalty (benchmark::State& state)
{
    constexpr float normal = 1.0e-3f, subnormal = 1.0e-40f;
    constexpr int steps = 1 << 20;
    const DenormalModeScope exactDenormals;
    double dependentNormal = 0.0, dependentSubnormal = 0.0, lanesNormal = 0.0, lanesSubnormal = 0.0;

    for (auto _ : state)
    {
        dependentNormal += kernelSeconds (dependentChain, normal, steps);
        dependentSubnormal += kernelSeconds (dependentChain, subnormal, steps);
        lanesNormal += kernelSeconds (independentLanes, normal, steps / 16);
        lanesSubnormal += kernelSeconds (independentLanes, subnormal, steps / 16);
    }

    state.counters["dependentSubnormalOverNormal"] = dependentSubnormal / dependentNormal;
    state.counters["independentSubnormalOverNormal"] = lanesSubnormal / lanesNormal;
}

void denormalSoak (benchmark::State& state)
{
    const int mode = (int) state.range (0);

    AmalgoraProcessor processor;
    ProcessorBench::setPlainParameter (processor, "modelMode", (float) mode);
    ProcessorBench::setPlainParameter (processor, "oversample", 2.0f);
    ProcessorBench::setPlainParameter (processor, "tubeBypass", 0.0f);
    ProcessorBench::setPlainParameter (processor, "transBypass", 0.0f);
    ProcessorBench::setPlainParameter (processor, "hysteresisBypass", 0.0f);
    ProcessorBench::setPlainParameter (processor, "hysteresis", 6.0f);
    ProcessorBench::setPlainParameter (processor, "hysteresisBloom", 4.0f);
    ProcessorBench::prepareStereo (processor, sampleRate, blockSize);

    ProcessorBench::MusicLoop music (sampleRate, loudSeconds, 0.9f);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    const int loudBlocks = blocksIn (loudSeconds);
    const int silentBlocks = blocksIn (silentSeconds);
    const int skippedBlocks = blocksIn (0.5);
    const int blocksPerSecond = blocksIn (1.0);
    std::vector<double> loud, silent;

    for (auto _ : state)
    {
        loud.clear();
        silent.clear();

        for (int i = 0; i < loudBlocks; ++i)
        {
            music.next (buffer);
            loud.push_back (ProcessorBench::timedBlockSeconds (processor, buffer, midi));
        }

        for (int i = 0; i < silentBlocks; ++i)
        {
            buffer.clear();
            silent.push_back (ProcessorBench::timedBlockSeconds (processor, buffer, midi));
        }

        state.SetIterationTime (std::accumulate (loud.begin(), loud.end(), 0.0)
                                + std::accumulate (silent.begin(), silent.end(), 0.0));
    }

    if (processor.oversamplingOrder != 2)
    {
        state.SkipWithError ("the configuration under test is not the one running");
        return;
    }

    const double loudMean = mean (loud.data() + skippedBlocks, loud.data() + loud.size());
    const double tailMean = mean (silent.data() + silent.size() - blocksIn (tailSeconds), silent.data() + silent.size());
    double worstSecond = 0.0;

    for (size_t first = 0; first + (size_t) blocksPerSecond <= silent.size(); first += (size_t) blocksPerSecond)
        worstSecond = std::max (worstSecond, mean (silent.data() + first, silent.data() + first + blocksPerSecond));

    // The medians as well: on a shared machine a few preempted blocks move a mean, but not a median, while
    // a denormal slowdown would move both.
    std::vector<double> loudPart (loud.begin() + skippedBlocks, loud.end());
    std::vector<double> tailPart (silent.end() - blocksIn (tailSeconds), silent.end());
    const double loudMedian = ProcessorBench::median (loudPart);
    state.counters["silentOverLoudMedian"] = loudMedian > 0.0 ? ProcessorBench::median (tailPart) / loudMedian : 0.0;

    state.counters["loudUs"] = 1.0e6 * loudMean;
    state.counters["silentUs"] = 1.0e6 * tailMean;
    state.counters["worstSilentSecondUs"] = 1.0e6 * worstSecond;
    state.counters["silentOverLoud"] = loudMean > 0.0 ? tailMean / loudMean : 0.0;
    state.counters["worstOverLoud"] = loudMean > 0.0 ? worstSecond / loudMean : 0.0;
    state.SetLabel (ProcessorBench::modelModeName (mode));
}
} // namespace

BENCHMARK (denormalSoak)
    ->Name ("DenormalSoak")
    ->ArgName ("mode")
    ->Arg (ProcessorBench::standard)
    ->Arg (ProcessorBench::professional)
    ->Arg (ProcessorBench::hybridMinus)
    ->Iterations (1)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond);
BENCHMARK (cpuDenormalPenalty)->Name ("DenormalSoak/cpuPenalty")->Iterations (10)->Unit (benchmark::kMillisecond);
