#include "Signals.h"

#include <cmath>

namespace AmalgoraHost
{
namespace
{
bool parseNumber (const juce::String& text, double& result)
{
    const auto trimmed = text.trim();

    if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789.eE+-"))
        return false;

    result = trimmed.getDoubleValue();
    return std::isfinite (result);
}
} // namespace

juce::Result parseSignal (const juce::String& text, SignalShape& result)
{
    auto fields = juce::StringArray::fromTokens (text, ":", "");
    const auto kind = fields[0].trim().toLowerCase();
    fields.remove (0);

    SignalShape shape;
    std::vector<double*> numbers;

    if (kind == "sine")
    {
        shape.kind = SignalShape::Kind::sine;
        numbers = { &shape.frequency, &shape.levelDb };
    }
    else if (kind == "sweep")
    {
        shape.kind = SignalShape::Kind::sweep;
        shape.frequency = 20.0;
        numbers = { &shape.frequency, &shape.endFrequency, &shape.levelDb };
    }
    else if (kind == "noise")
    {
        shape.kind = SignalShape::Kind::noise;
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
        shape.levelDb = 0.0;
        numbers = { &shape.levelDb };
    }
    else if (kind == "silence")
    {
        shape.kind = SignalShape::Kind::silence;
    }
    else
    {
        return juce::Result::fail ("Unknown signal: " + text + " (sine, sweep, noise, impulse or silence)");
    }

    if ((size_t) fields.size() > numbers.size())
        return juce::Result::fail ("Too many fields in " + text);

    for (int i = 0; i < fields.size(); ++i)
        if (! parseNumber (fields[i], *numbers[(size_t) i]))
            return juce::Result::fail ("Not a number: " + fields[i] + " in " + text);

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

    if (reader->lengthInSamples > std::numeric_limits<int>::max())
        return juce::Result::fail ("Audio file too long: " + file.getFullPathName());

    const auto numChannels = (int) reader->numChannels;
    const auto numSamples = (int) reader->lengthInSamples;

    juce::AudioBuffer<float> samples (numChannels, numSamples);

    if (! reader->read (&samples, 0, numSamples, 0, true, true))
        return juce::Result::fail ("Cannot read audio from " + file.getFullPathName());

    result.makeCopyOf (samples);
    sampleRate = reader->sampleRate;
    return juce::Result::ok();
}

juce::Result writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);

    if (! stream->openedOk())
        return juce::Result::fail ("Cannot write " + file.getFullPathName());

    juce::WavAudioFormat wav;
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
