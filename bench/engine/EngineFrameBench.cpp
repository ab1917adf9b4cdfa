// Cost of the engine's frame per host block: block entry, base-rate path, up- and down-sampling and the
// alignment delays, at each oversampling order, on the active (clipper in) and the idle path.

#include <benchmark/benchmark.h>

#include "../processor/ProcessorBenchSupport.h"

#include <cmath>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

template <typename SampleType>
void engineFrame (benchmark::State& state)
{
    const auto order = (int) state.range (0);
    const bool idle = state.range (1) != 0;

    AmalgoraProcessor processor;
    // The parameters are set before preparation, so the processor is prepared with the order and
    // path under test.
    ProcessorBench::setPlainParameter (processor, "oversample", (float) order);
    ProcessorBench::setPlainParameter (processor, "clipBypass", idle ? 1.0f : 0.0f);
    ProcessorBench::prepareStereo (processor, sampleRate, blockSize, std::is_same_v<SampleType, double>);

    juce::AudioBuffer<SampleType> signal (2, blockSize), buffer (2, blockSize);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            signal.setSample (ch, i, (SampleType) (0.5 * std::sin (0.031 * i + ch)));

    juce::MidiBuffer midi;

    // Eight blocks, 4096 samples or about 85 ms, run untimed so that start-up work stays out of
    // the figures.
    for (int warmUp = 0; warmUp < 8; ++warmUp)
    {
        buffer.makeCopyOf (signal, true);
        processor.processBlock (buffer, midi);
    }

    for (auto _ : state)
    {
        // processBlock overwrites its buffer, so each block needs a fresh copy of the tone; the
        // copy is part of the measured time, and passing true reuses the existing allocation.
        buffer.makeCopyOf (signal, true);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    // Items are host-rate stereo frames, 512 at every order, so the rates of 1x, 2x and 4x compare
    // directly.
    state.SetItemsProcessed (state.iterations() * blockSize);
    state.SetLabel (juce::String (1 << order).toStdString() + "x " + (idle ? "idle" : "active") + ", 512 samples stereo");
}
} // namespace

// Three orders times active and idle give six runs per sample type.
BENCHMARK (engineFrame<float>)->Name ("EngineFrame/float")->ArgsProduct ({ { 0, 1, 2 }, { 0, 1 } })->Unit (benchmark::kMicrosecond);
BENCHMARK (engineFrame<double>)->Name ("EngineFrame/double")->ArgsProduct ({ { 0, 1, 2 }, { 0, 1 } })->Unit (benchmark::kMicrosecond);
