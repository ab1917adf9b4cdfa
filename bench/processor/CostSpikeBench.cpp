// The cost of the host block right after an event that resets or primes the models, against the median
// steady block of the same configuration: a model-mode change (the LSTM models are primed), a backward
// playhead jump (a reset) and the release of the main bypass (models and nets reset). Stereo at 48 kHz,
// blocks of 512, 2x oversampling, tube and transformer stages on. Only the block after the event is timed
// (manual time); the block after that is reported too, since a reset can leave work for the next block.

#include <benchmark/benchmark.h>

#include "ProcessorBenchSupport.h"

#include <algorithm>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int settleBlocks = 48;
constexpr int steadyBlocksPerIteration = 16;

enum Event
{
    modeChange = 0,
    playheadJump,
    bypassRelease
};

const char* eventName (int event) noexcept
{
    static const char* const names[] { "mode change", "playhead jump", "bypass release" };
    return event >= 0 && event <= bypassRelease ? names[event] : "?";
}

// range (0): the event; range (1): the model mode running after it. A mode change starts from Hybrid.
void costSpike (benchmark::State& state)
{
    const int event = (int) state.range (0);
    const int mode = (int) state.range (1);
    const int startMode = event == modeChange ? ProcessorBench::hybrid : mode;

    AmalgoraProcessor processor;
    // An hour into the song: the jumps back (more than the audio played between them) stay at positive times.
    ProcessorBench::ScriptedPlayHead playHead;
    playHead.timeInSamples = (juce::int64) (3600.0 * sampleRate);
    processor.setPlayHead (&playHead);

    ProcessorBench::setPlainParameter (processor, "modelMode", (float) startMode);
    ProcessorBench::setPlainParameter (processor, "oversample", 1.0f);
    ProcessorBench::setPlainParameter (processor, "tubeBypass", 0.0f);
    ProcessorBench::setPlainParameter (processor, "transBypass", 0.0f);
    ProcessorBench::prepareStereo (processor, sampleRate, blockSize);

    ProcessorBench::MusicLoop music (sampleRate, 4.0, 0.5f);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    const auto timedBlock = [&]
    {
        music.next (buffer);
        const auto seconds = ProcessorBench::timedBlockSeconds (processor, buffer, midi);
        playHead.advance (blockSize);
        return seconds;
    };

    const auto play = [&] (int blocks)
    {
        for (int i = 0; i < blocks; ++i)
            timedBlock();
    };

    play (settleBlocks);

    if (processor.oversamplingOrder != 1)
    {
        state.SkipWithError ("the configuration under test is not the one running");
        return;
    }

    std::vector<double> spikes, nextBlocks, steady;

    for (auto _ : state)
    {
        if (event == modeChange)
        {
            ProcessorBench::setPlainParameter (processor, "modelMode", (float) mode);
        }
        else if (event == playheadJump)
        {
            playHead.timeInSamples -= (juce::int64) sampleRate;
        }
        else
        {
            ProcessorBench::setPlainParameter (processor, "bypass", 1.0f);
            play (4);
            ProcessorBench::setPlainParameter (processor, "bypass", 0.0f);
        }

        const double spike = timedBlock();
        nextBlocks.push_back (timedBlock());
        spikes.push_back (spike);
        state.SetIterationTime (spike);

        play (settleBlocks);

        for (int i = 0; i < steadyBlocksPerIteration; ++i)
            steady.push_back (timedBlock());

        if (event == modeChange)
        {
            ProcessorBench::setPlainParameter (processor, "modelMode", (float) startMode);
            play (settleBlocks);
        }
    }

    const double spikeMax = spikes.empty() ? 0.0 : *std::max_element (spikes.begin(), spikes.end());
    const double spikeUs = 1.0e6 * ProcessorBench::median (spikes);
    const double nextUs = 1.0e6 * ProcessorBench::median (nextBlocks);
    const double steadyUs = 1.0e6 * ProcessorBench::median (steady);

    state.counters["spikeUs"] = spikeUs;
    state.counters["spikeMaxUs"] = 1.0e6 * spikeMax;
    state.counters["nextUs"] = nextUs;
    state.counters["steadyUs"] = steadyUs;
    state.counters["ratio"] = steadyUs > 0.0 ? spikeUs / steadyUs : 0.0;
    state.counters["nextRatio"] = steadyUs > 0.0 ? nextUs / steadyUs : 0.0;

    juce::String label (eventName (event));
    label << ", " << (event == modeChange ? juce::String (ProcessorBench::modelModeName (startMode)) + " -> " : "")
          << ProcessorBench::modelModeName (mode);
    state.SetLabel (label.toStdString());
}
} // namespace

BENCHMARK (costSpike)
    ->Name ("CostSpike")
    ->ArgNames ({ "event", "mode" })
    ->Args ({ modeChange, ProcessorBench::professionalPlus })
    ->Args ({ playheadJump, ProcessorBench::hybrid })
    ->Args ({ playheadJump, ProcessorBench::professionalPlus })
    ->Args ({ bypassRelease, ProcessorBench::hybrid })
    ->Args ({ bypassRelease, ProcessorBench::professionalPlus })
    ->Iterations (12)
    ->UseManualTime()
    ->Unit (benchmark::kMicrosecond);
