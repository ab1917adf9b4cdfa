#include "engine/LoudnessMeasurement.h"

#include "engine/ShelfDesign.h"

#include <cmath>
#include <limits>

namespace
{
using Coefficients = juce::dsp::IIR::Coefficients<double>;

constexpr double shelfCornerHz = 1500.0;
constexpr double shelfQ = 0.707107;
constexpr double shelfGain = 1.5848931924611136; // +4 dB
constexpr double highPassCornerHz = 60.0;
constexpr double highPassQ = 0.5;

// A corner at or above Nyquist has no meaning; at the rates a host runs it never comes near this limit.
double usableCorner (double cornerHz, double sampleRate) noexcept
{
    return juce::jmin (cornerHz, 0.45 * sampleRate);
}

Coefficients::Ptr makeWeightingShelf (double sampleRate)
{
    const auto c = designHighShelf (sampleRate, usableCorner (shelfCornerHz, sampleRate), shelfQ, shelfGain);
    return new Coefficients (c[0], c[1], c[2], c[3], c[4], c[5]);
}

// One weighted sample: both engines hand the filters single-precision values, and the square is formed in
// single precision, so 32-bit and 64-bit processing measure the same loudness.
template <typename SampleType>
void addWeightedEnergy (double& energy, const SampleType* samples, int numSamples,
                        juce::dsp::IIR::Filter<double>& shelf, juce::dsp::IIR::Filter<double>& highPass) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const auto shelved = (float) shelf.processSample ((double) (float) samples[i]);
        const auto weighted = (float) highPass.processSample ((double) shelved);
        energy += (double) (weighted * weighted);
    }
}

// Sum of squares in one partial sum per vector lane, each square in the sample's own precision.
template <typename SampleType>
double sumOfSquares (const SampleType* samples, int numSamples, int vectorBytes) noexcept
{
    constexpr int maxLanes = 16;
    const int lanes = juce::jlimit (1, maxLanes, vectorBytes / (int) sizeof (SampleType));
    double partial[maxLanes] {};

    for (int i = 0; i < numSamples; ++i)
        partial[i % lanes] += (double) (samples[i] * samples[i]);

    double sum = 0.0;

    for (int lane = 0; lane < lanes; ++lane)
        sum += partial[lane];

    return sum;
}

// The largest mean square of the block's channels (at most two); a channel whose mean is NaN never counts.
template <typename SampleType>
double loudestMeanSquare (const SampleType* const* channels, int numChannels, int numSamples, int vectorBytes) noexcept
{
    const double reciprocal = 1.0 / (double) numSamples;
    double power = 0.0;

    for (int ch = 0; ch < juce::jmin (numChannels, 2); ++ch)
    {
        const double meanSquare = sumOfSquares (channels[ch], numSamples, vectorBytes) * reciprocal;

        if (meanSquare > power)
            power = meanSquare;
    }

    return power;
}

juce::RangedAudioParameter* findParameter (juce::AudioProcessorValueTreeState& parameters, const char* id)
{
    return parameters.getParameter (id);
}

void setPlainValueNotifyingHost (juce::RangedAudioParameter& parameter, float plainValue)
{
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (plainValue));
}
} // namespace

LoudnessMeasurement::LoudnessMeasurement()
{
    // Designed at a default rate, so the filters can run even before the first preparation.
    designWeighting (sampleRate);
    resetWeighting();
}

void LoudnessMeasurement::prepare (double newSampleRate)
{
    if (! (newSampleRate > 0.0 && std::isfinite (newSampleRate)))
        return;

    sampleRate = newSampleRate;
    designWeighting (sampleRate);
    resetWeighting();

    loudnessPhase = idle;
    loudnessSamplesLeft = 0;
    loudnessInputEnergy = 0.0;
    loudnessOutputEnergy = 0.0;
    loudnessSampleCount = 0;
    loudnessDifference.store (0.0f);

    compensatePhase = idle;
    compensateSamplesLeft = 0;
    compensatePowerSum = 0.0;
    compensateBlockCount = 0;
}

void LoudnessMeasurement::designWeighting (double rate)
{
    const auto shelf = makeWeightingShelf (rate);
    const auto highPass = Coefficients::makeHighPass (rate, usableCorner (highPassCornerHz, rate), highPassQ);

    // One coefficient set per stage, shared by input and output and both channels; each filter keeps its
    // own state.
    for (auto* filters : { &loudnessInputShelf, &loudnessOutputShelf })
        for (auto& filter : *filters)
            filter.coefficients = shelf;

    for (auto* filters : { &loudnessInputHighPass, &loudnessOutputHighPass })
        for (auto& filter : *filters)
            filter.coefficients = highPass;
}

void LoudnessMeasurement::resetWeighting() noexcept
{
    for (auto* filters : { &loudnessInputShelf, &loudnessInputHighPass, &loudnessOutputShelf, &loudnessOutputHighPass })
        for (auto& filter : *filters)
            filter.reset();
}

std::int32_t LoudnessMeasurement::windowSamples() const noexcept
{
    const double samples = sampleRate * windowSeconds;
    return samples < (double) std::numeric_limits<std::int32_t>::max() ? (std::int32_t) samples
                                                                       : std::numeric_limits<std::int32_t>::max();
}

void LoudnessMeasurement::updatePhases (bool loudnessMatchOn, bool compensateGainOn) noexcept
{
    if (loudnessMatchOn)
    {
        if (loudnessPhase == idle)
            startLoudnessWindow();
    }
    else
    {
        // Off means off: a measurement in progress is dropped and writes nothing later.
        loudnessPhase = idle;
    }

    if (compensateGainOn)
    {
        if (compensatePhase == idle)
            startCompensateWindow();
    }
    else
    {
        compensatePhase = idle;
    }
}

void LoudnessMeasurement::startLoudnessWindow() noexcept
{
    loudnessSamplesLeft = windowSamples();
    loudnessInputEnergy = 0.0;
    loudnessOutputEnergy = 0.0;
    loudnessSampleCount = 0;
    loudnessDifference.store (0.0f);
    resetWeighting();
    loudnessPhase = measuring;
}

void LoudnessMeasurement::startCompensateWindow() noexcept
{
    compensateSamplesLeft = windowSamples();
    compensatePowerSum = 0.0;
    compensateBlockCount = 0;
    compensatePhase = measuring;
}

template <typename SampleType>
std::optional<float> LoudnessMeasurement::measureCompensateGain (const SampleType* const* channels, int numChannels,
                                                                 int numSamples, int refLevel, int vectorBytes) noexcept
{
    if (compensatePhase != measuring || numSamples <= 0)
        return {};

    const double blockPower = loudestMeanSquare (channels, numChannels, numSamples, vectorBytes);

    // The window begins with the first block above silence: switched on before the music plays, the
    // measurement waits for it instead of measuring nothing.
    if (compensateBlockCount == 0 && ! (blockPower > silenceThreshold))
        return {};

    compensatePowerSum += blockPower;
    compensateBlockCount += 1;
    compensateSamplesLeft -= numSamples;

    if (compensateSamplesLeft > 0)
        return {};

    // Every block weighs the same, whatever its length.
    const double mean = compensatePowerSum / (double) (compensateBlockCount < 2 ? 1 : compensateBlockCount);

    // A window without a usable level (an infinite input) leaves the trim alone and starts over: the switch
    // stays on until a level comes.
    if (! (mean > silenceThreshold) || ! std::isfinite (mean))
    {
        startCompensateWindow();
        return {};
    }

    compensatePhase = finished;

    // The factor square root of 2 makes a full-scale sine read 0 dB.
    const double level = juce::Decibels::gainToDecibels (std::sqrt (mean) * 1.4142135623730951, -100.0);
    const float target = refLevel != 0 ? referenceLevelDb : alternativeReferenceLevelDb;
    return target - (float) level;
}

template <typename SampleType>
void LoudnessMeasurement::measureLoudnessInput (const SampleType* const* channels, int numChannels,
                                                int numSamples) noexcept
{
    if (loudnessPhase != measuring || numSamples <= 0)
        return;

    // The window begins with the first block above silence, as compensate gain's does.
    if (loudnessSampleCount == 0 && ! (loudestMeanSquare (channels, numChannels, numSamples, 16) > silenceThreshold))
        return;

    const int measured = juce::jlimit (0, 2, numChannels);

    for (int ch = 0; ch < measured; ++ch)
        addWeightedEnergy (loudnessInputEnergy, channels[ch], numSamples, loudnessInputShelf[(size_t) ch],
                           loudnessInputHighPass[(size_t) ch]);

    loudnessSampleCount += measured * numSamples;
}

template <typename SampleType>
std::optional<float> LoudnessMeasurement::measureLoudnessOutput (const SampleType* const* channels, int numChannels,
                                                                 int numSamples) noexcept
{
    // Nothing is measured before the input side has begun the window.
    if (loudnessPhase != measuring || numSamples <= 0 || loudnessSampleCount == 0)
        return {};

    for (int ch = 0; ch < juce::jlimit (0, 2, numChannels); ++ch)
        addWeightedEnergy (loudnessOutputEnergy, channels[ch], numSamples, loudnessOutputShelf[(size_t) ch],
                           loudnessOutputHighPass[(size_t) ch]);

    loudnessSamplesLeft -= numSamples;

    if (loudnessSamplesLeft > 0)
        return {};

    // Both means are taken over the input side's count.
    const double inputMean = loudnessInputEnergy / (double) loudnessSampleCount;
    const double outputMean = loudnessOutputEnergy / (double) loudnessSampleCount;
    const auto difference = (float) (10.0 * std::log10 (inputMean / outputMean));

    // A silent side, or infinite energies (an infinite or runaway input), give no usable difference: the
    // window starts over, with fresh filters.
    if (! (inputMean > silenceThreshold && outputMean > silenceThreshold) || ! std::isfinite (difference))
    {
        startLoudnessWindow();
        return {};
    }

    // The difference is in place before the phase says finished, for the window reading both.
    const auto limited = juce::jlimit (-trimLimitDb, trimLimitDb, difference);
    loudnessDifference.store (limited);
    loudnessPhase = finished;
    return limited;
}

template std::optional<float> LoudnessMeasurement::measureCompensateGain (const float* const*, int, int, int, int) noexcept;
template std::optional<float> LoudnessMeasurement::measureCompensateGain (const double* const*, int, int, int, int) noexcept;
template void LoudnessMeasurement::measureLoudnessInput (const float* const*, int, int) noexcept;
template void LoudnessMeasurement::measureLoudnessInput (const double* const*, int, int) noexcept;
template std::optional<float> LoudnessMeasurement::measureLoudnessOutput (const float* const*, int, int) noexcept;
template std::optional<float> LoudnessMeasurement::measureLoudnessOutput (const double* const*, int, int) noexcept;

void LoudnessMeasurement::applyCompensateGainResult (juce::AudioProcessorValueTreeState& parameters, float value)
{
    if (! std::isfinite (value))
        return;

    if (auto* inputTrim = findParameter (parameters, "inputTrim"))
        setPlainValueNotifyingHost (*inputTrim, juce::jlimit (-trimLimitDb, trimLimitDb, value));

    if (auto* compensateGain = findParameter (parameters, "compensateGain"))
        compensateGain->setValueNotifyingHost (0.0f);

    // With the clipper behind the output trim, a match would change how hard it clips, so none follows.
    if (const auto* clipPostOutput = parameters.getRawParameterValue ("clipPostOutput"))
        if (clipPostOutput->load() > 0.5f)
            return;

    if (auto* loudnessMatch = findParameter (parameters, "loudnessMatch"))
        loudnessMatch->setValueNotifyingHost (1.0f);
}

void LoudnessMeasurement::applyLoudnessMatchResult (juce::AudioProcessorValueTreeState& parameters, float difference)
{
    if (! std::isfinite (difference))
        return;

    if (auto* outputTrim = findParameter (parameters, "outputTrim"))
    {
        const float current = outputTrim->convertFrom0to1 (outputTrim->getValue());
        setPlainValueNotifyingHost (*outputTrim, juce::jlimit (-trimLimitDb, trimLimitDb, current + difference));
    }

    if (auto* loudnessMatch = findParameter (parameters, "loudnessMatch"))
        loudnessMatch->setValueNotifyingHost (0.0f);
}

void LoudnessMeasurement::postCompensateGainResult (EngineHost& host, float value)
{
    host.postToMessageThread ([&host, value] { applyCompensateGainResult (host.getParameterTree(), value); });
}

void LoudnessMeasurement::postLoudnessMatchResult (EngineHost& host, float difference)
{
    host.postToMessageThread ([&host, difference] { applyLoudnessMatchResult (host.getParameterTree(), difference); });
}
