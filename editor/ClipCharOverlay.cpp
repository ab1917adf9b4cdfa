/*
 * Draws a clipper panel: the static transfer curve, a gain-reduction bar and the levels of
 * harmonics 2 to 5. Settings and gain reduction come in through setParameters, which refreshes the
 * cached curve values and harmonic levels only when the settings differ enough, then asks for a
 * repaint. Painting evaluates the curve afresh from those cached values but reads the harmonics as
 * last computed, so both must be updated together.
 */
#include "editor/ClipCharOverlay.h"

#include "editor/LevelColour.h"
#include "engine/AnalogClipperCurve.h"

#include <cmath>

namespace
{
// Differences are taken against the settings last adopted, not the last ones offered, so slow
// drift still adds up: a ceiling moving by 0.004 per call is adopted on the third call, at 0.012.
bool curveSettingsDiffer (const AnalogClipper::Settings& a, const AnalogClipper::Settings& b) noexcept
{
    return std::abs (a.character - b.character) >= 0.001f || std::abs (a.tone - b.tone) >= 0.01f
        || std::abs (a.ceiling - b.ceiling) >= 0.01f || std::abs (a.symmetry - b.symmetry) >= 0.01f
        || a.biasMode != b.biasMode || a.muteCharacter != b.muteCharacter || a.muteSymmetry != b.muteSymmetry;
}

// Maps 0 to 6 dB of reduction onto -36 to 0 of the level colour scale, so 3 dB gets the colour of
// -18.
juce::Colour reductionColour (float gainReductionDb) noexcept
{
    return levelToColour (juce::jlimit (0.0f, 1.0f, gainReductionDb / 6.0f) * 36.0f - 36.0f);
}

const juce::Colour captionColour { 0xaaddddee };
const juce::Colour labelColour { 0x90ddddee };
const juce::Colour columnColour { 0x20ffffff };
const juce::Colour ceilingLineColour { 0x30ff6060 };
} // namespace

// transfer divides by the drive and ceiling in values, so these are filled before any
// setParameters call.
ClipCharOverlay::ClipCharOverlay()
{
    harmonicDb.fill (floorDb);
    values = AnalogClipper::computeTargets (settings);
}

// Works in units of the plot: the input is counted after the drive, so the drive is divided out
// first, and the output is relative to the positive ceiling, which therefore lies at 1.
double ClipCharOverlay::transfer (double drivenInput) const noexcept
{
    return clipperStaticOutput (values, drivenInput / values.drive) / values.ceiling;
}

void ClipCharOverlay::setParameters (const AnalogClipper::Settings& newSettings, float newGainReductionDb)
{
    if (! settingsKnown || curveSettingsDiffer (newSettings, settings))
    {
        settings = newSettings;
        settingsKnown = true;
        gainReductionDb = newGainReductionDb;
        values = AnalogClipper::computeTargets (settings);
        computeHarmonics();
        repaint();
    }
    else if (std::abs (newGainReductionDb - gainReductionDb) >= 0.1f)
    {
        // Gain reduction does not shape the curve, so the harmonic analysis is skipped here.
        gainReductionDb = newGainReductionDb;
        repaint();
    }
}

// The clipper's output for one period of a full-scale sine in 256 samples, and its bins 1 to 5.
void ClipCharOverlay::computeHarmonics()
{
    ++computeCount;
    constexpr int n = 256;

    // With next to no signal the fundamental is too small to serve as a reference.
    if (drivenAmplitude() < 0.01)
    {
        harmonicDb.fill (floorDb);
        return;
    }

    std::array<double, n> output;

    // Exactly one period fills the buffer, so each harmonic falls on a whole bin and no window is
    // needed.
    for (int i = 0; i < n; ++i)
        output[(size_t) i] = clipperStaticOutput (values, std::sin (juce::MathConstants<double>::twoPi * i / n));

    std::array<double, 6> magnitude {};

    for (int k = 1; k <= 5; ++k)
    {
        double c = 0.0, s = 0.0;

        for (int i = 0; i < n; ++i)
        {
            const auto phase = juce::MathConstants<double>::twoPi * k * i / n;
            c += output[(size_t) i] * std::cos (phase);
            s += output[(size_t) i] * std::sin (phase);
        }

        // Left unscaled, since only ratios to bin 1 are used.
        magnitude[(size_t) k] = std::sqrt (c * c + s * s);
    }

    for (int k = 2; k <= 5; ++k)
    {
        const auto ratio = magnitude[(size_t) k] / std::max (magnitude[1], 1.0e-10);
        // The threshold keeps log10 away from zero; a ratio of 0.01 gives -40 dB.
        const auto level = ratio > 1.0e-10 ? (float) (20.0 * std::log10 (ratio)) : floorDb;
        harmonicDb[(size_t) (k - 2)] = std::max (level, floorDb);
    }
}

// The plot takes 58 % of the inner width; the rest holds five equal columns with four gaps of 2.
// At pw = 218, tw is 116, gx 128 and cw 15.2, so the last column ends at 212, 6 short of the edge.
void ClipCharOverlay::paintContent (juce::Graphics& g, float pw, float ph)
{
    ++paintCount;
    const auto iw = pw - 18.0f;
    const auto tw = iw - 0.42f * iw;
    const auto qw = tw - 4.0f;
    const auto gx = tw + 12.0f;
    const auto cw = (0.42f * iw - 8.0f) * 0.2f;
    const auto l = ph - 22.0f;
    const auto cy = 0.5f * l + 16.0f;
    // X and Y map -2 to 2 onto the whole plot, with zero in the middle.
    auto X = [qw] (double x) { return (float) ((0.25 * x + 0.5) * qw + 8.0); };
    auto Y = [cy, l] (double y) { return (float) (cy - 0.25 * y * l); };
    auto whole = [] (float v) { return (float) (int) v; };

    drawText (g, "Transfer", { 6.0f, 6.0f, whole (tw), 10.0f }, captionColour, 9.0f);

    // Axes, the unity diagonal and the ceilings (the negative one only when the sides differ).
    g.setColour (juce::Colour (0x20ffffff));
    g.drawLine (8.0f, cy, qw + 8.0f, cy, 0.5f);
    g.drawLine (0.5f * qw + 8.0f, 16.0f, 0.5f * qw + 8.0f, l + 16.0f, 0.5f);
    g.setColour (juce::Colour (0x18ffffff));
    g.drawLine (8.0f, cy + 0.5f * l, qw + 8.0f, cy - 0.5f * l, 0.5f);
    g.setColour (ceilingLineColour);
    g.drawLine (8.0f, Y (1.0), qw + 8.0f, Y (1.0), 0.5f);

    // An input of -1000 lies far beyond the plot, deep in the negative side's limiting.
    const auto negativeCeiling = -transfer (-1.0e3);

    if (negativeCeiling < 1.0 - 1.0e-6)
    {
        const float dashes[] { 3.0f, 3.0f };
        g.drawDashedLine ({ 8.0f, Y (-negativeCeiling), qw + 8.0f, Y (-negativeCeiling) }, dashes, 2, 0.5f);
    }

    // Knee zones: where the curve leaves the diagonal, on both sides.
    const auto knee = values.knee;
    g.setColour (juce::Colour (0x10ffcc00));
    // The zone is centred on the ceiling at 1: a knee of 0.7 shades 0.7 to 1.3, cut off at the
    // plot's edge.
    g.fillRect (juce::Rectangle<float>::leftTopRightBottom (X (knee), 16.0f, X (std::min (2.0 - knee, 2.0)), l + 16.0f));
    g.fillRect (juce::Rectangle<float>::leftTopRightBottom (X (std::max (-(2.0 - knee), -2.0)), 16.0f, X (-knee),
                                                              l + 16.0f));

    juce::Path curve;

    for (int i = 0; i < numCurvePoints; ++i)
    {
        const auto x = i / 32.0 - 2.0;
        const juce::Point<float> point { X (x), Y (transfer (x)) };

        if (i == 0)
            curve.startNewSubPath (point);
        else
            curve.lineTo (point);
    }

    g.setColour (reductionColour (gainReductionDb));
    g.strokePath (curve, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));

    // Where a full-scale sine reaches after the drive.
    const auto v = drivenAmplitude();

    // Between 2 and 4 the markers stay pinned to the plot's edges; from 4 on they disappear.
    if (v > 0.01 && v < 4.0)
    {
        g.setColour (juce::Colour (0x60ffffff));

        for (const auto x : { X (std::min (v, 2.0)), X (std::max (-v, -2.0)) })
            for (float y = 16.0f; y < l + 16.0f; y += 4.0f)
                g.drawLine (x, y, x, std::min (y + 2.0f, l + 16.0f), 0.5f);
    }

    const auto bh = ph - 34.0f;
    drawText (g, "GR", { whole (gx), 6.0f, whole (cw), 10.0f }, captionColour, 9.0f);
    g.setColour (columnColour);
    g.fillRect (gx, 16.0f, cw, bh);

    if (gainReductionDb > 0.01f)
    {
        // The bar is full at 12 dB although its colour stops changing at 6, so 3 dB fills a
        // quarter.
        const auto h = juce::jlimit (0.0f, 1.0f, gainReductionDb / 12.0f) * bh;
        g.setColour (reductionColour (gainReductionDb).withAlpha ((juce::uint8) 217));
        g.fillRect (gx, 16.0f + bh - h, cw, h);
    }

    if (gainReductionDb > 0.1f)
        drawText (g, juce::String (gainReductionDb, 1), { whole (gx - 2.0f), whole (bh + 17.0f), whole (cw + 4.0f), 10.0f },
                  labelColour, 7.5f);

    const auto x0 = gx + cw + 2.0f;
    drawText (g, "Harmonics", { whole (x0), 6.0f, whole (4.0f * cw + 6.0f), 10.0f }, captionColour, 9.0f);

    for (int j = 0; j < 4; ++j)
    {
        const auto x = x0 + (float) j * (cw + 2.0f);
        const auto level = harmonicDb[(size_t) j];
        // 0 dB fills the column, -30 half of it, and -60 or less leaves it empty.
        const auto h = juce::jlimit (0.0f, 1.0f, level / 60.0f + 1.0f) * bh;
        g.setColour (columnColour);
        g.fillRect (x, 16.0f, cw, bh);
        g.setColour (levelToColour (level).withAlpha ((juce::uint8) 217));
        g.fillRect (x, 16.0f + bh - h, cw, h);
        drawText (g, "H" + juce::String (j + 2), { whole (x), whole (bh + 17.0f), whole (cw), 10.0f }, labelColour, 7.5f);
    }
}
