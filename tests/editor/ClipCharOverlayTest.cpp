#include <gtest/gtest.h>

#include "EditorTestSupport.h"
#include "editor/ClipCharOverlay.h"
#include "editor/OverlayInputs.h"
#include "support/ProcessorParameters.h"

#include <juce_dsp/juce_dsp.h>

namespace
{
using TestSupport::setParameter;

constexpr double sampleRate = 48000.0;
constexpr int period = 256;              // samples of one period of the test sine
constexpr int fftOrder = 12;             // 16 periods in the analysed window
constexpr int binsPerHarmonic = (1 << fftOrder) / period;

struct ClipCase
{
    float character, tone, ceiling, symmetry;
    bool biasMode = false, muteCharacter = false, muteSymmetry = false;
};

const ClipCase clipCases[] {
    { 5.0f, 0.0f, 100.0f, 50.0f },          // defaults: a full-scale sine just reaches the ceiling
    { 0.0f, 6.0f, 100.0f, 0.0f },           // softest knee, symmetric: odd harmonics only
    { 10.0f, 12.0f, 75.0f, 100.0f },        // hard clip, widest asymmetry
    { 3.0f, 18.0f, 25.0f, 80.0f, true },    // bias mode, far into saturation (beyond 4 x the ceiling)
    { 8.0f, 9.0f, 50.0f, 60.0f, false, true, true }, // both knobs muted: the engine ignores them
};

// A processor in which only the clipper shapes the signal: 1x, every other stage and filter out.
struct ClipperOnlyProcessor
{
    explicit ClipperOnlyProcessor (const ClipCase& c)
    {
        for (const auto* id : { "tubeBypass", "transBypass", "expansionBypass", "hysteresisBypass", "lowShelfBypass",
                                "highShelfBypass", "lpfBypass", "hpfBypass" })
            setParameter (processor, id, 1.0f);

        setParameter (processor, "clipBypass", 0.0f);
        setParameter (processor, "oversample", 0.0f);
        setParameter (processor, "amplitudeLfo", 0.0f);
        setParameter (processor, "analogExpansion", 0.0f);
        setParameter (processor, "analogClipChar", c.character);
        setParameter (processor, "analogClipTone", c.tone);
        setParameter (processor, "analogClipCeil", c.ceiling);
        setParameter (processor, "clipSymmetry", c.symmetry);
        processor.clipBiasMode.store (c.biasMode);
        processor.muteClipCh.store (c.muteCharacter);
        processor.muteClipSym.store (c.muteSymmetry);
        processor.setRateAndBufferSizeDetails (sampleRate, 512);
        processor.prepareToPlay (sampleRate, 512);
    }

    // The output for a sine of a period of 256 samples, after the ramps have settled.
    std::vector<float> outputForSine (double amplitude, int length)
    {
        const int settle = 8192;
        juce::AudioBuffer<float> buffer (2, settle + length);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, (float) (amplitude * std::sin (juce::MathConstants<double>::twoPi * i / period)));

        juce::MidiBuffer midi;

        for (int start = 0; start < buffer.getNumSamples(); start += 512)
        {
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, start,
                                            juce::jmin (512, buffer.getNumSamples() - start));
            processor.processBlock (block, midi);
        }

        inputs.assign (buffer.getNumSamples() - settle, 0.0f);
        std::vector<float> output (inputs.size());

        for (int i = 0; i < length; ++i)
        {
            inputs[(size_t) i] = (float) (amplitude * std::sin (juce::MathConstants<double>::twoPi * (settle + i) / period));
            output[(size_t) i] = buffer.getSample (0, settle + i);
        }

        return output;
    }

    AmalgoraProcessor processor;
    std::vector<float> inputs;
};

// Levels of harmonics 2 to 5 relative to the fundamental, by FFT of a whole number of periods.
std::array<float, 4> harmonicsByFft (const std::vector<float>& signal)
{
    juce::dsp::FFT fft (fftOrder);
    std::vector<float> data ((size_t) (2 << fftOrder), 0.0f);
    std::copy (signal.begin(), signal.begin() + (1 << fftOrder), data.begin());
    fft.performFrequencyOnlyForwardTransform (data.data());

    std::array<float, 4> levels;

    for (int k = 2; k <= 5; ++k)
        levels[(size_t) (k - 2)] = (float) (20.0 * std::log10 (std::max (data[(size_t) (k * binsPerHarmonic)], 1.0e-20f)
                                                                / data[(size_t) binsPerHarmonic]));

    return levels;
}
} // namespace

// The plot and the bars are the engine's behaviour: what the processor does to a sine whose driven peaks
// span the plot (transfer curve), and the FFT of its output for a full-scale sine (harmonics).
TEST (ClipCharOverlay, DrawsWhatTheProcessorsClipperDoes)
{
    for (const auto& c : clipCases)
    {
        SCOPED_TRACE (juce::String (c.character) + " " + juce::String (c.tone) + " " + juce::String (c.ceiling) + " "
                      + juce::String (c.symmetry) + (c.biasMode ? " bias" : "") + (c.muteCharacter ? " muted" : ""));
        ClipperOnlyProcessor clipper (c);
        ClipCharOverlay overlay;
        overlay.setParameters (clipperSettingsOf (clipper.processor), 0.0f);

        // Transfer: driven inputs from -2 to +2 ceilings, output in ceilings.
        const auto drive = overlay.drivenAmplitude();
        const auto ceiling = overlay.getValues().ceiling;
        const auto wide = clipper.outputForSine (2.0 / drive, period);

        for (size_t i = 0; i < wide.size(); ++i)
        {
            const auto driven = clipper.inputs[i] * drive;
            ASSERT_NEAR (overlay.transfer (driven), wide[i] / ceiling, 1.0e-4) << "driven input " << driven;
        }

        // Harmonics of a full-scale sine.
        const auto fullScale = clipper.outputForSine (1.0, 1 << fftOrder);
        const auto measured = harmonicsByFft (fullScale);

        for (size_t k = 0; k < 4; ++k)
        {
            const auto shown = overlay.getHarmonicDb()[k];
            EXPECT_NEAR (shown, std::max (measured[k], ClipCharOverlay::floorDb), 1.0f) << "H" << k + 2;
        }
    }
}

TEST (ClipCharOverlay, RecomputesOnEveryCurveChangeAndRepaintsForGainReduction)
{
    ClipCharOverlay overlay;
    AnalogClipper::Settings s;
    overlay.setParameters (s, 0.0f);
    EXPECT_EQ (overlay.getComputeCount(), 1);

    // Small steps of the character each move the curve, so each recomputes (the bars never lag).
    for (int i = 1; i <= 5; ++i)
    {
        s.character = 5.0f + 0.002f * (float) i;
        overlay.setParameters (s, 0.0f);
    }

    EXPECT_EQ (overlay.getComputeCount(), 6);

    s.character += 0.0005f; // below the tolerance
    overlay.setParameters (s, 0.05f);
    EXPECT_EQ (overlay.getComputeCount(), 6);

    s.muteSymmetry = true;
    overlay.setParameters (s, 0.05f);
    EXPECT_EQ (overlay.getComputeCount(), 7);

    // Symmetric settings have no even harmonics.
    s = {};
    s.symmetry = 0.0f;
    s.tone = 12.0f;
    overlay.setParameters (s, 0.0f);
    EXPECT_EQ (overlay.getHarmonicDb()[0], ClipCharOverlay::floorDb);
    EXPECT_EQ (overlay.getHarmonicDb()[2], ClipCharOverlay::floorDb);
    EXPECT_GT (overlay.getHarmonicDb()[1], -30.0f);
}

TEST (ClipCharOverlay, HardClipIsFlatAtTheCeilingAndSoftKneeStartsHalfway)
{
    ClipCharOverlay overlay;
    AnalogClipper::Settings s;
    s.character = 10.0f;
    overlay.setParameters (s, 0.0f);
    EXPECT_NEAR (overlay.transfer (0.9), 0.9, 1.0e-6);
    EXPECT_NEAR (overlay.transfer (1.5), 1.0, 1.0e-6);

    s.character = 0.0f;
    overlay.setParameters (s, 0.0f);
    EXPECT_NEAR (overlay.getValues().knee, std::pow (10.0, -0.3), 1.0e-6);
    EXPECT_NEAR (overlay.transfer (0.45), 0.45, 1.0e-6);
    EXPECT_LT (overlay.transfer (0.9), 0.88);
}

TEST (ClipCharOverlay, PaintsPanelCurveAndBarsAtEveryScale)
{
    for (const float scale : { 1.0f, 1.5f })
    {
        ClipCharOverlay overlay;
        overlay.setScale (scale);
        overlay.setBounds (0, 0, juce::roundToInt (322 * scale), juce::roundToInt (258 * scale));
        AnalogClipper::Settings s;
        s.tone = 12.0f;
        s.symmetry = 100.0f;
        overlay.setParameters (s, 6.0f);

        const auto image = EditorTest::snapshot (overlay);
        EXPECT_EQ (overlay.getPaintCount(), 1);
        // The panel body, and the harmonic bars in the right part of it.
        const auto body = image.getPixelAt (juce::roundToInt (40 * scale), juce::roundToInt (200 * scale));
        EXPECT_LT (body.getBrightness(), 0.2f);
        EXPECT_GT (EditorTest::shareDifferentFrom (image, juce::Rectangle<int> (200, 40, 100, 180) * scale,
                                                   juce::Colour (0xff101020), 24),
                   0.2f);
        EXPECT_TRUE (image.getPixelAt (2, 2).isTransparent());
    }
}
