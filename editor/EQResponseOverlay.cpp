/*
 * Keeps the response curves of four filters and draws their sum as a coloured line. Settings enter
 * through setParameters, which drops changes within the tolerances, stores the rest and runs
 * computeResponse; that fills the curve arrays, and paintContent only reads them. Both methods use
 * the same logarithmic frequency mapping, so the axis factor must stay equal in the two.
 */
#include "editor/EQResponseOverlay.h"

#include "editor/LevelColour.h"
#include "engine/BaseRateFilters.h"
#include "engine/ShelfDesign.h"

#include <cmath>
#include <complex>

namespace
{
// The negated comparison makes NaN count as a difference, since an ordered comparison with NaN is
// false; a plain >= test would miss it.
bool differ (float a, float b, float tolerance) noexcept
{
    return ! (std::abs (a - b) < tolerance);
}

// The bypass flags are absent because setParameters has already turned a bypassed shelf into a
// gain of 0. The comparison is with the last computed settings, so a slow drift adds up until it
// passes the tolerance.
bool settingsDiffer (const EQResponseOverlay::Settings& a, const EQResponseOverlay::Settings& b) noexcept
{
    return differ (a.lowGainDb, b.lowGainDb, 0.05f) || differ (a.highGainDb, b.highGainDb, 0.05f) || a.lpfOn != b.lpfOn
        || a.hpfOn != b.hpfOn || differ (a.lpfCutoffHz, b.lpfCutoffHz, 0.1f) || differ (a.lpfQ, b.lpfQ, 0.001f)
        || differ (a.hpfCutoffHz, b.hpfCutoffHz, 0.01f) || differ (a.hpfQ, b.hpfQ, 0.001f)
        || differ (a.lpfResonance, b.lpfResonance, 0.1f) || differ (a.hpfResonance, b.hpfResonance, 0.1f)
        || differ (a.filterRate, b.filterRate, 1.0f) || differ (a.hostRate, b.hostRate, 1.0f);
}

juce::Colour colourOfProportion (float proportion) noexcept
{
    return levelToColour (juce::jlimit (0.0f, 1.0f, proportion) * 36.0f - 36.0f);
}
} // namespace

EQResponseOverlay::EQResponseOverlay() = default;

// Evaluates the transfer function on the unit circle. std::norm returns the squared magnitude,
// hence 10 and not 20 times the logarithm. The floors keep the division and the logarithm finite:
// a numerator of zero gives -400 dB. The sample rate must not be zero.
double EQResponseOverlay::magnitudeDb (const std::array<double, 6>& d, double frequency, double sampleRate) noexcept
{
    const auto w = juce::MathConstants<double>::twoPi * frequency / sampleRate;
    const std::complex<double> z1 = std::polar (1.0, -w), z2 = std::polar (1.0, -2.0 * w);
    const auto numerator = std::norm (d[0] + d[1] * z1 + d[2] * z2);
    const auto denominator = std::norm (d[3] + d[4] * z1 + d[5] * z2);
    return 10.0 * std::log10 (std::max (numerator / std::max (denominator, 1.0e-40), 1.0e-40));
}

void EQResponseOverlay::setParameters (const Settings& settings)
{
    auto s = settings;

    // A bypassed shelf contributes nothing.
    if (s.lowBypassed)
        s.lowGainDb = 0.0f;

    if (s.highBypassed)
        s.highGainDb = 0.0f;

    if (known && ! settingsDiffer (s, stored))
        return;

    stored = s;
    known = true;
    // A shelf reaches the end of the colour scale at 6 dB of boost or cut: 3 dB gives 0.5, the
    // colour of -18 dB.
    lowColour = colourOfProportion (std::abs (s.lowGainDb) / 6.0f);
    highColour = colourOfProportion (std::abs (s.highGainDb) / 6.0f);
    lpfColour = colourOfProportion (s.lpfResonance * 0.01f);
    hpfColour = colourOfProportion (s.hpfResonance * 0.01f);
    computeResponse();
    repaint();
}

void EQResponseOverlay::computeResponse()
{
    ++computeCount;
    const double filterRate = stored.filterRate > 0.0f ? stored.filterRate : 96000.0;
    const double hostRate = stored.hostRate > 0.0f ? stored.hostRate : 48000.0;
    // The ratio of the top frequency to the 3 Hz start. At 48 kHz it is about 6666.7, so point 0
    // lies at 3 Hz and point 127 at 20 kHz.
    const double top = topRate() * 0.1388889;

    const auto lowShelf = ShelfDesign::lowShelfForGain (filterRate, stored.lowGainDb);
    const auto highShelf = ShelfDesign::highShelfForGain (filterRate, stored.highGainDb);
    const auto lowPass = lowPassDesign (hostRate, stored.lpfCutoffHz, stored.lpfQ);
    const auto highPass = highPassDesign (filterRate, stored.hpfCutoffHz, stored.hpfQ);
    const bool lowActive = std::abs (stored.lowGainDb) > 0.05f, highActive = std::abs (stored.highGainDb) > 0.05f;

    for (int i = 0; i < numPoints; ++i)
    {
        const auto f = 3.0 * std::pow (top, i / 127.0);
        frequencies[(size_t) i] = (float) f;
        const auto low = lowActive ? magnitudeDb (lowShelf, f, filterRate) : 0.0;
        const auto high = highActive ? magnitudeDb (highShelf, f, filterRate) : 0.0;
        const auto lp = stored.lpfOn ? magnitudeDb (lowPass, f, hostRate) : 0.0;
        const auto hp = stored.hpfOn ? magnitudeDb (highPass, f, filterRate) : 0.0;
        lowCurve[(size_t) i] = (float) low;
        highCurve[(size_t) i] = (float) high;
        lpfCurve[(size_t) i] = (float) lp;
        hpfCurve[(size_t) i] = (float) hp;
        // The filters count as a chain: their magnitudes multiply, so their decibels add.
        sumCurve[(size_t) i] = (float) ((low + high) + (lp + hp));
    }
}

void EQResponseOverlay::paintContent (juce::Graphics& g, float pw, float ph)
{
    const auto qw = pw - 12.0f;
    const auto plotHeight = ph - 22.0f;
    const auto axisTop = topRate() * 0.1388889f;
    auto Y = [plotHeight] (float level) { return (1.0f - (juce::jlimit (-12.0f, 12.0f, level) + 12.0f) / 24.0f) * plotHeight + 16.0f; };
    auto pointX = [qw] (int i) { return (float) i / 127.0f * qw + 6.0f; };
    // Inverse of the spacing in computeResponse, so a mark lines up with the curve's points: at 48
    // kHz, 1000 Hz gives log (333.3) / log (6666.7), about 0.66 of the width.
    auto frequencyX = [qw, axisTop] (float f) { return juce::jlimit (0.0f, 1.0f, std::log (f / 3.0f) / std::log (axisTop)) * qw + 6.0f; };
    auto whole = [] (float v) { return (float) (int) v; };

    drawText (g, "EQ Response", { 6.0f, 6.0f, whole (qw), 10.0f }, juce::Colour (0xaaddddee), 9.0f);
    g.setColour (juce::Colour (0x40ffffff));
    g.drawLine (6.0f, Y (0.0f), qw + 6.0f, Y (0.0f), 0.5f);

    static constexpr std::pair<float, const char*> marks[] { { 10.0f, "10" },      { 100.0f, "100" }, { 1000.0f, "1k" },
                                                             { 10000.0f, "10k" }, { 20000.0f, "20k" }, { 40000.0f, "40k" } };

    for (const auto& [frequency, text] : marks)
    {
        // The marks must stay in ascending order for this break. At 48 kHz the limit is about 19
        // kHz, so 10k is the last mark; at 96 kHz it is about 38 kHz and 20k still appears.
        if (frequency > topRate() * 0.3958333f)
            break;

        const auto x = frequencyX (frequency);
        g.setColour (juce::Colour (0x20ffffff));
        g.drawLine (x, 16.0f, x, plotHeight + 16.0f, 0.5f);
        drawText (g, text, { whole (x - 12.0f), whole (plotHeight + 6.0f), 24.0f, 10.0f }, juce::Colour (0x40ffffff), 7.0f);
    }

    // Each point takes the colours of the filters that shape it, weighted by how far each moves it.
    const std::array<const Curve*, 4> curves { &lowCurve, &highCurve, &lpfCurve, &hpfCurve };
    const std::array<juce::Colour, 4> colours { lowColour, highColour, lpfColour, hpfColour };
    std::array<Curve, 4> weights {};

    for (size_t k = 0; k < 4; ++k)
    {
        Curve raw;

        for (int i = 0; i < numPoints; ++i)
        {
            // Moves of up to 0.3 dB count as none, and squaring favours the stronger filter: 1.3
            // dB weighs 1, 2.3 dB weighs 4.
            const auto w = juce::jlimit (0.0f, 6.0f, std::abs ((*curves[k])[(size_t) i]) - 0.3f);
            raw[(size_t) i] = w * w;
        }

        for (int i = 0; i < numPoints; ++i)
        {
            float sum = 0.0f;
            int count = 0;

            // Averages up to five neighbours so that the colours blend; at the two ends only three
            // exist, hence the count.
            for (int j = std::max (0, i - 2); j <= std::min (numPoints - 1, i + 2); ++j, ++count)
                sum += raw[(size_t) j];

            weights[k][(size_t) i] = sum / (float) count;
        }
    }

    std::array<juce::Colour, numPoints> pointColours;

    for (int i = 0; i < numPoints; ++i)
    {
        float total = 0.0f;

        for (size_t k = 0; k < 4; ++k)
            total += weights[k][(size_t) i];

        // Where no filter does much the line is faint white, which also avoids dividing by a total
        // near zero.
        if (total < 0.01f)
        {
            pointColours[(size_t) i] = juce::Colour (0x60ffffff);
            continue;
        }

        float r = 0.0f, gr = 0.0f, b = 0.0f;

        for (size_t k = 0; k < 4; ++k)
        {
            const auto share = weights[k][(size_t) i] / total;
            r += share * colours[k].getRed();
            gr += share * colours[k].getGreen();
            b += share * colours[k].getBlue();
        }

        auto channel = [] (float v) { return (juce::uint8) std::min (255, juce::roundToInt (v)); };
        pointColours[(size_t) i] = juce::Colour (channel (r), channel (gr), channel (b));
    }

    for (int j = 0; j + 1 < numPoints; ++j)
    {
        // A segment has a single colour, the midpoint of its two ends, so each needs its own fill
        // down to the 0 dB line and its own stroke.
        const auto c = pointColours[(size_t) j].interpolatedWith (pointColours[(size_t) j + 1], 0.5f);
        const auto x0 = pointX (j), x1 = pointX (j + 1);
        const auto y0 = Y (sumCurve[(size_t) j]), y1 = Y (sumCurve[(size_t) j + 1]);
        juce::Path fill;
        fill.addQuadrilateral (x0, Y (0.0f), x0, y0, x1, y1, x1, Y (0.0f));
        g.setColour (c.withAlpha ((juce::uint8) 20));
        g.fillPath (fill);
        g.setColour (c);
        g.drawLine (x0, y0, x1, y1, 2.0f);
    }
}
