// Every sample rate a host may run, up to 384 kHz, at every oversampling factor: the oversampled section
// then runs at up to 1.536 MHz, where filters designed for audio rates can turn unstable.

#include "BundleUnderTest.h"

#include <cmath>

namespace
{
using AmalgoraHost::ChannelLayout;
using AmalgoraHost::Precision;

// The share of the signal that is not the given tone (distortion and noise), from a least-squares fit of
// the tone's sine, cosine and offset over the samples.
double residualShare (const float* samples, int numSamples, double frequency, double rate)
{
    double ss = 0, sc = 0, s1 = 0, cc = 0, c1 = 0, ys = 0, yc = 0, y1 = 0;

    for (int i = 0; i < numSamples; ++i)
    {
        const double phase = juce::MathConstants<double>::twoPi * frequency * i / rate;
        const double s = std::sin (phase), c = std::cos (phase), y = samples[i];
        ss += s * s; sc += s * c; s1 += s; cc += c * c; c1 += c;
        ys += y * s; yc += y * c; y1 += y;
    }

    // Solves the 3 x 3 normal equations by Cramer's rule.
    const double n = numSamples;
    const auto det = [] (double a, double b, double c, double d, double e, double f, double g, double h, double k)
    { return a * (e * k - f * h) - b * (d * k - f * g) + c * (d * h - e * g); };
    const double d = det (ss, sc, s1, sc, cc, c1, s1, c1, n);
    const double a = det (ys, sc, s1, yc, cc, c1, y1, c1, n) / d;
    const double b = det (ss, ys, s1, sc, yc, c1, s1, y1, n) / d;
    const double offset = det (ss, sc, ys, sc, cc, yc, s1, c1, y1) / d;

    double residual = 0, tone = 0;

    for (int i = 0; i < numSamples; ++i)
    {
        const double phase = juce::MathConstants<double>::twoPi * frequency * i / rate;
        const double fit = a * std::sin (phase) + b * std::cos (phase) + offset;
        residual += (samples[i] - fit) * (samples[i] - fit);
        tone += fit * fit;
    }

    return std::sqrt (residual / juce::jmax (tone, 1.0e-30));
}

TEST (HostRates, EveryRateAndOversamplingFactorStaysStable)
{
    auto host = BundleUnderTest::load();
    ASSERT_NE (host, nullptr);

    // The hysteresis fully on with bloom, and nothing behind it to hide a runaway.
    for (const auto* assignment : { "modelMode=Standard", "hysteresis=10", "hysteresisBloom=10", "clipBypass=@1" })
        ASSERT_TRUE (host->applyAssignment (assignment).wasOk()) << assignment;

    for (const double rate : { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 352800.0, 384000.0 })
    {
        for (const auto* factor : { "1x", "2x", "4x" })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz at " + factor);
            ASSERT_TRUE (host->setParameterText ("oversample", factor).wasOk());
            ASSERT_TRUE (host->prepare (BundleUnderTest::setup (rate, 1024, Precision::singleFloat,
                                                                ChannelLayout::monoToMono)).wasOk());

            const int numSamples = (int) (0.3 * rate);
            const auto output = host->process (BundleUnderTest::sine<float> (1, numSamples, 1000.0, 0.125, rate));
            const int window = (int) (0.1 * rate);
            const auto* tail = output.getReadPointer (0, numSamples - window);

            EXPECT_LT (output.getMagnitude (0, 0, numSamples), 1.0f);
            EXPECT_LT (residualShare (tail, window, 1000.0, rate), 0.05);
            host->release();
        }
    }
}
} // namespace
