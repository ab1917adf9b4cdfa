/*
 * Turns a short text such as "sweep:100:5000:-6" into audio samples, and moves audio between files
 * and buffers. Parsing fills a shape, and generation computes that shape in double precision on
 * channel 0, then copies it to the other channels. Drums and chord are summed at arbitrary
 * loudness and scaled to the requested peak afterwards, while the other kinds apply the gain as
 * they write. Nothing is shared between calls and the noise comes from fixed seeds, so equal
 * arguments give equal samples.
 */
#include "Signals.h"

#include <cmath>

namespace AmalgoraHost
{
namespace
{
// The character filter keeps out words such as "nan" and "inf", and the finite check catches
// values that overflow, such as "1e999". The result may already be overwritten when this returns
// false.
bool parseNumber (const juce::String& text, double& result)
{
    const auto trimmed = text.trim();

    if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789.eE+-"))
        return false;

    result = trimmed.getDoubleValue();
    return std::isfinite (result);
}

// Each hit draws its noise from its own seed: a hit sounds the same wherever it falls in the render.
void addDrums (double* out, int numSamples, double sampleRate)
{
    constexpr double twoPi = juce::MathConstants<double>::twoPi;
    // An eighth note lasts 0.25 s at this tempo, which is 12000 samples at 48 kHz.
    const double eighth = 0.25 * sampleRate; // 120 BPM

    for (int hit = 0;; ++hit)
    {
        // Each onset is computed from the hit number, not by adding up rounded steps, so rounding
        // errors don't accumulate at rates where an eighth isn't a whole number of samples.
        const auto onset = (int) std::round (hit * eighth);

        if (onset >= numSamples)
            break;

        // Eight eighths make one bar of four beats: step 0 is beat 1, step 2 is beat 2, and step 5
        // is the "and" of beat 3.
        const int step = hit % 8;
        // Mixes a voice in from the onset and cuts it at the end of the buffer. It adds instead of
        // assigning because a 0.35 s kick still sounds when the next hit starts 0.25 s later. The
        // voice is called once per sample in time order, which the running phase and the noise
        // history below depend on.
        const auto add = [&] (double seconds, auto&& voice)
        {
            const int end = juce::jmin (numSamples, onset + (int) (seconds * sampleRate));

            for (int i = onset; i < end; ++i)
                out[i] += voice ((i - onset) / sampleRate);
        };

        // Snare and hi-hat draw from this one generator in turn, so on steps 2 and 6 the hi-hat's
        // noise depends on how many samples the snare consumed.
        juce::Random random (0x5eed + hit);
        double n1 = 0.0, n2 = 0.0;

        // Kick on 1, 3 and the "and" of 3: a sine falling from 155 to 45 Hz with a fast decay.
        if (step == 0 || step == 4 || step == 5)
        {
            double phase = 0.0;
            add (0.35, [&] (double t)
            {
                // The pitch changes with every sample, so the phase is accumulated from the
                // momentary frequency. Multiplying that frequency by t instead would bend the
                // pitch wrongly.
                phase += twoPi * (45.0 + 110.0 * std::exp (-t / 0.025)) / sampleRate;
                return std::exp (-t / 0.12) * std::sin (phase);
            });
        }

        // Snare on 2 and 4: a noise burst over two decaying tones.
        if (step == 2 || step == 6)
        {
            add (0.25, [&] (double t)
            {
                const double tone = 0.5 * std::exp (-t / 0.05) * std::sin (twoPi * 185.0 * t)
                                  + 0.2 * std::exp (-t / 0.03) * std::sin (twoPi * 330.0 * t);
                return tone + 0.6 * std::exp (-t / 0.07) * (random.nextDouble() * 2.0 - 1.0);
            });
        }

        // Hi-hat on every eighth: second-difference (high-passed) noise, a few milliseconds long.
        const double hatLevel = step % 2 == 0 ? 0.3 : 0.2;
        add (0.06, [&] (double t)
        {
            const double n = random.nextDouble() * 2.0 - 1.0;
            // The weights 1, -2, 1 cancel a constant input. Their magnitudes add up to 4, so the
            // factor 0.25 below brings the noise back within -1 to 1.
            const double high = n - 2.0 * n1 + n2;
            n2 = n1;
            n1 = n;
            return hatLevel * 0.25 * high * std::exp (-t / 0.012);
        });
    }
}

// A major (A3, C#4, E4, A4), three harmonics a note, under a raised-cosine attack and release.
void addChord (double* out, int numSamples, double sampleRate)
{
    constexpr double twoPi = juce::MathConstants<double>::twoPi;
    static const double notes[] { 220.0, 277.18, 329.63, 440.0 };
    static const double harmonics[] { 1.0, 0.35, 0.15 };

    // Capping each ramp at a quarter of the length keeps attack and release from overlapping in
    // short signals: 1000 samples get ramps of 250. The minimum of 1 avoids a division by zero
    // below.
    const int attack = juce::jmax (1, juce::jmin ((int) (0.15 * sampleRate), numSamples / 4));
    const int release = juce::jmax (1, juce::jmin ((int) (0.4 * sampleRate), numSamples / 4));

    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / sampleRate;
        double v = 0.0;

        for (size_t k = 0; k < std::size (notes); ++k)
            for (size_t h = 0; h < std::size (harmonics); ++h)
                v += harmonics[h] * std::sin (twoPi * notes[k] * (double) (h + 1) * t + 0.7 * (double) k);

        // The envelope is exactly 0 at the first and last sample, so the chord starts and ends
        // without a click.
        double envelope = 1.0;

        if (i < attack)
            envelope = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * i / attack);
        else if (i >= numSamples - release)
            envelope = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * (numSamples - 1 - i) / release);

        out[i] += envelope * v;
    }
}

// An all-zero signal has no peak to divide by and is left as it is.
void scaleToPeak (double* samples, int numSamples, double peak)
{
    double largest = 0.0;

    for (int i = 0; i < numSamples; ++i)
        largest = juce::jmax (largest, std::abs (samples[i]));

    if (largest > 0.0)
        for (int i = 0; i < numSamples; ++i)
            samples[i] *= peak / largest;
}
} // namespace

// The result is written only on success. Fields left out keep the shape's defaults, so "sine:440"
// keeps the default level.
juce::Result parseSignal (const juce::String& text, SignalShape& result)
{
    auto fields = juce::StringArray::fromTokens (text, ":", "");
    const auto kind = fields[0].trim().toLowerCase();
    fields.remove (0);

    SignalShape shape;
    // These point into the local shape in the order the fields are written, so the loop further
    // down can fill any kind without knowing it.
    std::vector<double*> numbers;

    if (kind == "sine")
    {
        shape.kind = SignalShape::Kind::sine;
        numbers = { &shape.frequency, &shape.levelDb };
    }
    else if (kind == "sweep")
    {
        shape.kind = SignalShape::Kind::sweep;
        // Replaces the struct's 1000 Hz default, so a plain "sweep" runs from 20 Hz to 20 kHz.
        shape.frequency = 20.0;
        numbers = { &shape.frequency, &shape.endFrequency, &shape.levelDb };
    }
    else if (kind == "noise")
    {
        shape.kind = SignalShape::Kind::noise;
        // The seed is an integer and can't go through the list of double pointers, so noise parses
        // its own fields and returns early. A fraction is cut off: 2.7 becomes seed 2.
        double seed = (double) shape.seed;

        if (fields.size() > 2)
            return juce::Result::fail ("Too many fields in " + text);

        if (fields.size() > 0 && ! parseNumber (fields[0], shape.levelDb))
            return juce::Result::fail ("Not a level: " + fields[0]);

        if (fields.size() > 1 && ! parseNumber (fields[1], seed))
            return juce::Result::fail ("Not a seed: " + fields[1]);

        shape.seed = (juce::int64) seed;
        result = shape;
        return juce::Result::ok();
    }
    else if (kind == "impulse")
    {
        shape.kind = SignalShape::Kind::impulse;
        // A plain "impulse" therefore has an amplitude of 1.0.
        shape.levelDb = 0.0;
        numbers = { &shape.levelDb };
    }
    else if (kind == "silence")
    {
        // The list of numbers stays empty, so any field after "silence" is rejected.
        shape.kind = SignalShape::Kind::silence;
    }
    else if (kind == "drums" || kind == "chord")
    {
        shape.kind = kind == "drums" ? SignalShape::Kind::drums : SignalShape::Kind::chord;
        numbers = { &shape.levelDb };
    }
    else
    {
        return juce::Result::fail ("Unknown signal: " + text + " (sine, sweep, noise, impulse, silence, drums or chord)");
    }

    // This must come before the loop, which indexes the list by field number.
    if ((size_t) fields.size() > numbers.size())
        return juce::Result::fail ("Too many fields in " + text);

    for (int i = 0; i < fields.size(); ++i)
        if (! parseNumber (fields[i], *numbers[(size_t) i]))
            return juce::Result::fail ("Not a number: " + fields[i] + " in " + text);

    // A sine never sets its end frequency, so the positive default passes the test. The sweep
    // needs both values above 0 for its logarithm.
    const auto isFrequencyKind = shape.kind == SignalShape::Kind::sine || shape.kind == SignalShape::Kind::sweep;

    if (isFrequencyKind && (shape.frequency <= 0.0 || shape.endFrequency <= 0.0))
        return juce::Result::fail ("Frequencies must be above 0 in " + text);

    result = shape;
    return juce::Result::ok();
}

juce::AudioBuffer<double> generateSignal (const SignalShape& shape, int numChannels, int numSamples, double sampleRate)
{
    juce::AudioBuffer<double> buffer (numChannels, numSamples);
    buffer.clear();

    if (numChannels <= 0 || numSamples <= 0)
        return buffer;

    // Converts decibels to amplitude: -18 dB gives about 0.126.
    const auto gain = std::pow (10.0, shape.levelDb / 20.0);
    auto* first = buffer.getWritePointer (0);

    switch (shape.kind)
    {
        case SignalShape::Kind::sine:
        {
            const auto increment = juce::MathConstants<double>::twoPi * shape.frequency / sampleRate;

            for (int i = 0; i < numSamples; ++i)
                first[i] = gain * std::sin (increment * i);

            break;
        }

        case SignalShape::Kind::sweep:
        {
            // Phase of an exponential sweep from f0 to f1 over the length T.
            const auto duration = numSamples / sampleRate;
            const auto ratio = std::log (shape.endFrequency / shape.frequency);
            // Differentiating the phase gives a frequency of f0 * exp (ratio * t / T), which is f0
            // at the start and approaches f1 at the end. Halfway from 20 Hz to 20 kHz it is about
            // 632 Hz. In a falling sweep both the ratio and this scale are negative, so the phase
            // still rises.
            const auto scale = juce::MathConstants<double>::twoPi * shape.frequency * duration / ratio;

            for (int i = 0; i < numSamples; ++i)
            {
                const auto t = i / sampleRate;
                first[i] = gain * std::sin (scale * (std::exp (t / duration * ratio) - 1.0));
            }

            break;
        }

        case SignalShape::Kind::noise:
        {
            juce::Random random (shape.seed);

            for (int i = 0; i < numSamples; ++i)
                first[i] = gain * (random.nextDouble() * 2.0 - 1.0);

            break;
        }

        case SignalShape::Kind::impulse:
            first[0] = gain;
            break;

        case SignalShape::Kind::silence:
            break;

        case SignalShape::Kind::drums:
            addDrums (first, numSamples, sampleRate);
            // The peak of the overlapping voices is known only once all of them are summed.
            scaleToPeak (first, numSamples, gain);
            break;

        case SignalShape::Kind::chord:
            addChord (first, numSamples, sampleRate);
            scaleToPeak (first, numSamples, gain);
            break;
    }

    for (int channel = 1; channel < numChannels; ++channel)
        buffer.copyFrom (channel, 0, buffer, 0, 0, numSamples);

    return buffer;
}

juce::Result readAudioFile (const juce::File& file, juce::AudioBuffer<double>& result, double& sampleRate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
        return juce::Result::fail ("Cannot read audio from " + file.getFullPathName());

    // Buffer sizes are ints, so the length is checked before the narrowing cast below.
    if (reader->lengthInSamples > std::numeric_limits<int>::max())
        return juce::Result::fail ("Audio file too long: " + file.getFullPathName());

    const auto numChannels = (int) reader->numChannels;
    const auto numSamples = (int) reader->lengthInSamples;

    juce::AudioBuffer<float> samples (numChannels, numSamples);

    if (! reader->read (&samples, 0, numSamples, 0, true, true))
        return juce::Result::fail ("Cannot read audio from " + file.getFullPathName());

    // The caller's buffer and rate are set only after the whole file was read.
    result.makeCopyOf (samples);
    sampleRate = reader->sampleRate;
    return juce::Result::ok();
}

juce::Result writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    // A file output stream opened on an existing file appends to it, so the old file has to go
    // first.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);

    if (! stream->openedOk())
        return juce::Result::fail ("Cannot write " + file.getFullPathName());

    juce::WavAudioFormat wav;
    // The stream stays owned here until the writer exists, so a failed creation still closes it.
    // With 32 bits JUCE writes float samples.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), 32, {}, 0));

    if (writer == nullptr)
        return juce::Result::fail ("Cannot write WAV to " + file.getFullPathName());

    stream.release(); // the writer owns the stream now

    if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
        return juce::Result::fail ("Write failed: " + file.getFullPathName());

    return juce::Result::ok();
}

juce::Result writeFloatWav (const juce::File& file, const juce::AudioBuffer<double>& audio, double sampleRate)
{
    juce::AudioBuffer<float> samples;
    samples.makeCopyOf (audio);
    return writeFloatWav (file, samples, sampleRate);
}
} // namespace AmalgoraHost
