// The whole processor's real-time factor: wall time spent in processBlock over the audio time it produced,
// for every model mode, oversampling order and two block sizes, stereo at 48 kHz with the tube and the
// transformer stage on; and for the untouched default settings, which leave the tube stage off. Wall time, because the FiLMHybrid modes hand the second channel to the worker
// thread and the block is only done when the worker is; the process's CPU time over the same audio time is
// reported beside it (cpuFactor), which counts both threads' work. Paced, the thread sleeps one block's duration
// after each block, as an audio thread waits for the next, so the worker is woken from sleep every block as in a
// host (back to back, it is woken moments after its last job, while its core is still awake).

#include <benchmark/benchmark.h>

#include "ProcessorBenchSupport.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace
{
constexpr double sampleRate = 48000.0;

double processCpuSeconds() noexcept
{
    timespec now {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &now);
    return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
}

template <bool paced = false>
void realTimeFactor (benchmark::State& state)
{
    const int mode = (int) state.range (0);
    const int order = (int) state.range (1);
    const int blockSize = (int) state.range (2);
    const int build = (int) state.range (3);
    const bool defaults = state.range (4) != 0;

    AmalgoraProcessor processor;

    if (! ProcessorBench::forceEngineBuild (build))
    {
        state.SkipWithError ("this machine lacks the instructions of the engine build");
        return;
    }

    if (! defaults)
    {
        ProcessorBench::setPlainParameter (processor, "modelMode", (float) mode);
        ProcessorBench::setPlainParameter (processor, "oversample", (float) order);
        ProcessorBench::setPlainParameter (processor, "tubeBypass", 0.0f);
        ProcessorBench::setPlainParameter (processor, "transBypass", 0.0f);
    }

    ProcessorBench::prepareStereo (processor, sampleRate, blockSize);

    // Four seconds of material, played in a loop; the buffer is refilled outside the timed part.
    const int sourceLength = 4 * (int) sampleRate;
    juce::AudioBuffer<float> source (2, sourceLength);
    ProcessorBench::fillMusicLike (source, 0, sampleRate, 0.5f);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    int position = 0;

    const auto nextBlock = [&]
    {
        if (position + blockSize > sourceLength)
            position = 0;

        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, source, ch, position, blockSize);

        position += blockSize;
    };

    // Half a second first: the switch mute after preparation and the nets' receptive fields are behind us,
    // and the mix smoothers have reached their targets.
    for (int done = 0; done < (int) sampleRate / 2; done += blockSize)
    {
        nextBlock();
        processor.processBlock (buffer, midi);
    }

    const bool stagesOn = processor.tubeMixSmoother.getCurrentValue() > 0.001f
                       && processor.transMixSmoother.getCurrentValue() > 0.001f;

    if (processor.oversamplingOrder != order || processor.lastModelMode[0] != mode || (! defaults && ! stagesOn))
    {
        state.SkipWithError ("the configuration under test is not the one running");
        return;
    }

    double wallSeconds = 0.0, cpuSeconds = 0.0;

    for (auto _ : state)
    {
        nextBlock();

        const auto cpuStart = processCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        processor.processBlock (buffer, midi);
        const auto end = std::chrono::steady_clock::now();
        const auto cpuEnd = processCpuSeconds();

        const auto seconds = std::chrono::duration<double> (end - start).count();
        state.SetIterationTime (seconds);
        wallSeconds += seconds;
        cpuSeconds += cpuEnd - cpuStart;
        benchmark::DoNotOptimize (buffer.getReadPointer (0));

        if constexpr (paced)
            std::this_thread::sleep_for (std::chrono::duration<double> (blockSize / sampleRate));
    }

    const double audioSeconds = (double) state.iterations() * blockSize / sampleRate;
    state.counters["rtFactor"] = wallSeconds / audioSeconds;
    state.counters["cpuFactor"] = cpuSeconds / audioSeconds;
    state.SetLabel ((juce::String (defaults ? "defaults: " : "") + ProcessorBench::modelModeName (mode) + " "
                     + juce::String (1 << order) + "x " + ProcessorBench::engineBuildName (build)
                     + (stagesOn ? "" : ", tube off"))
                        .toStdString());
}

void allConfigurations (benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames ({ "mode", "order", "block", "build", "defaults" });

    for (int build = 0; build <= 2; ++build)
    {
        for (int mode = 0; mode < ProcessorBench::numModelModes; ++mode)
            for (int order = 0; order <= 2; ++order)
                for (int blockSize : { 64, 512 })
                    benchmark->Args ({ mode, order, blockSize, build, 0 });

        // The parameters' defaults: Hybrid- at 2x.
        for (int blockSize : { 64, 512 })
            benchmark->Args ({ ProcessorBench::hybridMinus, 1, blockSize, build, 1 });
    }
}
} // namespace

// The FiLMHybrid modes, which hand work to the worker, and the default settings at 2x, paced like a host.
void pacedConfigurations (benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames ({ "mode", "order", "block", "build", "defaults" });

    for (int build = 0; build <= 2; ++build)
    {
        for (int blockSize : { 64, 512 })
        {
            for (int mode : { ProcessorBench::hybrid, ProcessorBench::hybridPlus })
                benchmark->Args ({ mode, 1, blockSize, build, 0 });

            benchmark->Args ({ ProcessorBench::hybridMinus, 1, blockSize, build, 1 });
        }
    }
}

BENCHMARK (realTimeFactor<>)->Name ("RealTimeFactor")->Apply (allConfigurations)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (realTimeFactor<true>)->Name ("RealTimeFactorPaced")->Apply (pacedConfigurations)->UseManualTime()
    ->Unit (benchmark::kMicrosecond);
