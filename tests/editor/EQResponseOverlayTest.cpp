/*
 * Compares the drawn EQ curve with the filters that the processor actually runs, then checks when
 * the overlay recomputes and where it paints. The main test sends one set of values into a real
 * processor, reads the overlay's settings back from it, and sums the responses of its filter
 * objects as the reference. Both sides therefore start from the same processor state. The other
 * tests fill the overlay's settings by hand and need no processor.
 */
#include <gtest/gtest.h>

#include "EditorTestSupport.h"
#include "editor/EQResponseOverlay.h"
#include "editor/OverlayInputs.h"
#include "support/ProcessorParameters.h"

namespace
{
using TestSupport::setParameter;

// One processor setup. The "On" flags are the reverse of the bypass parameters they are written
// to.
struct EqCase
{
    double sampleRate;
    float oversample; // choice index
    float lowGain, highGain;
    bool lowOn, highOn, lpfOn, hpfOn, hpfTight;
    float lpfResonance, hpfResonance, lpfScale;
};

// Between them the cases use three oversampling choices, three low-pass ranges and both high-pass
// modes. The last has everything off, so its reference is exactly 0 dB.
const EqCase eqCases[] {
    { 48000.0, 1.0f, 4.5f, -3.0f, true, true, true, true, false, 50.0f, 50.0f, 0.0f },
    { 44100.0, 2.0f, -6.0f, 6.0f, true, true, true, true, true, 100.0f, 0.0f, 0.0f },
    { 96000.0, 0.0f, 2.0f, 1.0f, true, false, true, false, false, 0.0f, 100.0f, 1.0f },
    { 192000.0, 2.0f, 0.0f, -5.5f, false, true, false, true, true, 75.0f, 25.0f, 2.0f },
    { 48000.0, 0.0f, 0.0f, 0.0f, false, false, false, false, false, 50.0f, 50.0f, 0.0f },
};

// The response of the filters the processor runs, from their coefficient objects, in dB.
double processorResponseDb (AmalgoraProcessor& p, const EqCase& c, double frequency)
{
    // The filters follow one another, so their gains multiply and their decibels add. The rate
    // must be the one the filter runs at, or the magnitude belongs to another frequency.
    auto db = [frequency] (const Biquad& filter, double rate)
    { return 20.0 * std::log10 (filter.getCoefficients()->getMagnitudeForFrequency (frequency, rate)); };

    double sum = 0.0;

    if (c.lowOn)
        sum += db (p.lowShelfFilters[0], p.oversampledRate);

    if (c.highOn)
        sum += db (p.highShelfFilters[0], p.oversampledRate);

    // The low-pass runs at the host rate, unlike the shelves and the high-pass, which run
    // oversampled.
    if (c.lpfOn)
        sum += db (p.lpfFilters[0], c.sampleRate);

    if (c.hpfOn)
        sum += db (p.hpfFiltersOversampled[0], p.oversampledRate);

    return sum;
}
} // namespace

// The curve is the magnitude of the filters the processor really runs, at every point of its axis.
TEST (EQResponseOverlay, CurveIsTheResponseOfTheProcessorsFilters)
{
    for (const auto& c : eqCases)
    {
        SCOPED_TRACE (juce::String (c.sampleRate) + " Hz, oversample " + juce::String (c.oversample) + ", shelves "
                      + juce::String (c.lowGain) + " / " + juce::String (c.highGain));
        // A new processor for each case keeps filter state and parameters from carrying over.
        AmalgoraProcessor processor;
        setParameter (processor, "oversample", c.oversample);
        setParameter (processor, "lowShelfGain", c.lowGain);
        setParameter (processor, "highShelfGain", c.highGain);
        setParameter (processor, "lowShelfBypass", c.lowOn ? 0.0f : 1.0f);
        setParameter (processor, "highShelfBypass", c.highOn ? 0.0f : 1.0f);
        setParameter (processor, "lpfBypass", c.lpfOn ? 0.0f : 1.0f);
        setParameter (processor, "hpfBypass", c.hpfOn ? 0.0f : 1.0f);
        setParameter (processor, "hpfTight", c.hpfTight ? 1.0f : 0.0f);
        setParameter (processor, "lpfResonance", c.lpfResonance);
        setParameter (processor, "hpfResonance", c.hpfResonance);
        setParameter (processor, "lpfScale", c.lpfScale);
        processor.setRateAndBufferSizeDetails (c.sampleRate, 512);
        processor.prepareToPlay (c.sampleRate, 512);

        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;

        // The settings and the coefficients are both read after these silent blocks, so they
        // describe the same moment.
        for (int i = 0; i < 4; ++i)
        {
            block.clear();
            processor.processBlock (block, midi);
        }

        EQResponseOverlay overlay;
        overlay.setParameters (eqSettingsOf (processor));

        const auto& frequencies = overlay.getFrequencies();
        EXPECT_NEAR (frequencies.front(), 3.0f, 1.0e-4f);
        // The axis ends at the rate divided by 2.4: 48000 gives 20000 Hz and 192000 gives 80000
        // Hz.
        EXPECT_NEAR (frequencies.back(), std::max (c.sampleRate, 44100.0) / 2.4, 0.5);

        for (int i = 0; i < EQResponseOverlay::numPoints; ++i)
            ASSERT_NEAR (overlay.getSumCurve()[(size_t) i], processorResponseDb (processor, c, frequencies[(size_t) i]),
                         0.1)
                << frequencies[(size_t) i] << " Hz";
    }
}

TEST (EQResponseOverlay, FlatWhenEverythingIsOffAndBypassedShelvesCountForNothing)
{
    EQResponseOverlay overlay;
    EQResponseOverlay::Settings s;
    s.lowGainDb = 6.0f;
    s.lowBypassed = true;
    // A gain this close to zero counts as flat, so the curve is exactly 0 and not merely near it.
    s.highGainDb = 0.04f;
    overlay.setParameters (s);

    for (const auto level : overlay.getSumCurve())
        EXPECT_EQ (level, 0.0f);

    // Within the tolerances nothing is recomputed; a moved gain is.
    const auto computed = overlay.getComputeCount();
    // The comparison is with the last computed gain, not the last one passed in. From 0.04, a gain
    // of 0.08 is 0.04 away and ignored, while 0.1 is 0.06 away and computed. Measured from 0.08 it
    // would be a step of just 0.02.
    s.highGainDb = 0.08f;
    overlay.setParameters (s);
    EXPECT_EQ (overlay.getComputeCount(), computed);
    s.highGainDb = 0.1f;
    overlay.setParameters (s);
    EXPECT_EQ (overlay.getComputeCount(), computed + 1);
}

TEST (EQResponseOverlay, PaintsTheCurveAboveTheZeroLineForABoost)
{
    EQResponseOverlay overlay;
    overlay.setBounds (0, 0, 322, 258);
    EQResponseOverlay::Settings s;
    s.lowGainDb = 6.0f;
    s.filterRate = 96000.0f;
    overlay.setParameters (s);
    const auto image = EditorTest::snapshot (overlay);

    // Plot rows: Y(L) = (1 - (L + 12) / 24) x 200 + 16 in the panel, which starts 18 pixels in.
    auto rowOf = [] (float level) { return juce::roundToInt ((1.0f - (level + 12.0f) / 24.0f) * 200.0f + 16.0f + 18.0f); };
    // A level of 6 dB lies on row 50 + 16 + 18 = 84, and the strip from 7 to 5 dB covers rows 76
    // to 91 around it.
    const auto lowEnd = juce::Rectangle<int> (24, rowOf (7.0f), 40, rowOf (5.0f) - rowOf (7.0f));
    const auto highEnd = juce::Rectangle<int> (250, rowOf (7.0f), 40, rowOf (5.0f) - rowOf (7.0f));
    EXPECT_GT (EditorTest::shareDifferentFrom (image, lowEnd, juce::Colour (0xff101020), 30), 0.05f);
    // The low shelf has fallen back towards 0 dB at this end, so the curve must be absent from the
    // same rows.
    EXPECT_EQ (EditorTest::shareDifferentFrom (image, highEnd, juce::Colour (0xff101020), 30), 0.0f);
}
