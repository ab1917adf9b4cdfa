/*
 * Drives a whole processor the way a host would and times single blocks of it. A benchmark writes
 * its parameters, prepares the processor, then refills a buffer from a precomputed loop and hands
 * it to the timed call, collecting seconds for the median. The loop keeps its read position
 * between calls, so successive blocks continue the same waveform.
 */
#include "ProcessorBenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace ProcessorBench
{
const char* modelModeName (int index) noexcept
{
    static const char* const names[] { "Standard", "Hybrid", "Professional", "Professional+", "Extreme", "Hybrid+", "Hybrid-" };
    return index >= 0 && index < numModelModes ? names[index] : "?";
}

// An id the processor does not know is silently ignored, so callers check the resulting state
// themselves where it matters.
void setPlainParameter (AmalgoraProcessor& processor, const juce::String& id, float plainValue)
{
    if (auto* parameter = processor.parameters.getParameter (id))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

bool forceEngineBuild (int build) noexcept
{
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    // AVX-512 also demands AVX2 and FMA, because build 2 raises both flags below.
    const bool avx512 = avx2 && __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512dq")
                     && __builtin_cpu_supports ("avx512bw") && __builtin_cpu_supports ("avx512vl");

    // Rejected builds return before either store, leaving the flags as they were.
    if ((build == 1 && ! avx2) || (build == 2 && ! avx512) || build < 0 || build > 2)
        return false;

    useAvx512Engine.store (build == 2);
    useAvx2Engine.store (build >= 1);
    return true;
}

const char* engineBuildName (int build) noexcept
{
    return build == 2 ? "AVX-512" : build == 1 ? "AVX2" : "baseline";
}

void prepareStereo (AmalgoraProcessor& processor, double sampleRate, int blockSize, bool doublePrecision)
{
    // The precision has to be chosen before prepareToPlay, which sets up for it; the base class
    // must also be told the rate and block size, since prepareToPlay does not record them.
    processor.setProcessingPrecision (doublePrecision ? juce::AudioProcessor::doublePrecision
                                                      : juce::AudioProcessor::singlePrecision);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
}

void fillMusicLike (juce::AudioBuffer<float>& buffer, juce::int64 startSample, double sampleRate, float peak)
{
    constexpr double twoPi = 6.283185307179586;
    const double beat = 0.5 * sampleRate;
    static const double partials[] { 55.0, 220.0, 277.18, 329.63, 440.0 };

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = (double) (startSample + i) / sampleRate;
        // Time since the last beat, from the absolute sample index: at 48 kHz a beat is 24000
        // samples, so sample 30000 gives 0.125 s.
        const double sinceBeat = std::fmod ((double) (startSample + i), beat) / sampleRate;
        double v = 0.0;

        for (size_t k = 0; k < std::size (partials); ++k)
            v += (k == 0 ? 0.4 : 0.12) * std::sin (twoPi * partials[k] * t);

        v += 0.5 * std::exp (-sinceBeat * 40.0) * std::sin (twoPi * 60.0 * sinceBeat);

        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.setSample (ch, i, (float) (peak * 0.8 * (ch == 0 ? v : 0.9 * v + 0.1 * std::sin (twoPi * 3.1 * t))));
    }
}

// At least one sample, so the modulo in next() never divides by zero.
MusicLoop::MusicLoop (double sampleRate, double seconds, float peak)
    : source (2, juce::jmax (1, (int) (seconds * sampleRate)))
{
    fillMusicLike (source, 0, sampleRate, peak);
}

void MusicLoop::next (juce::AudioBuffer<float>& buffer)
{
    const int length = source.getNumSamples();

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.setSample (ch, i, source.getSample (ch % 2, position));

        // Wraps per sample, so a block may straddle the loop's end.
        position = (position + 1) % length;
    }
}

juce::Optional<juce::AudioPlayHead::PositionInfo> ScriptedPlayHead::getPosition() const
{
    PositionInfo position;
    position.setIsPlaying (true);
    position.setTimeInSamples (timeInSamples);
    return position;
}

double timedBlockSeconds (AmalgoraProcessor& processor, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const auto start = std::chrono::steady_clock::now();
    processor.processBlock (buffer, midi);
    const auto end = std::chrono::steady_clock::now();
    // Sits after the second clock reading, so it adds nothing to the measured time.
    benchmark::DoNotOptimize (buffer.getReadPointer (0));
    return std::chrono::duration<double> (end - start).count();
}

double median (std::vector<double>& values)
{
    if (values.empty())
        return 0.0;

    // With an even count this is the upper middle value: of four, the third smallest.
    const auto middle = values.begin() + (std::ptrdiff_t) (values.size() / 2);
    std::nth_element (values.begin(), middle, values.end());
    return *middle;
}
} // namespace ProcessorBench
