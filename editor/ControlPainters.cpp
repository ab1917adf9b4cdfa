/*
 * Draws vector icons, knob rings and segmented peak bars straight into a graphics context, with no
 * state kept between calls. A ring starts with geometry derived from the slider; the ring
 * functions then lay down a dark track, an optional wide glow, and a coloured core and body, with
 * a short marker where there is hardly an arc to show. Colours come from a level scale of -36 to 0
 * dB, so proportions are mapped onto that range first. The peak bars use separate functions for
 * segment count, lit count and placement, which must be given the same scale to agree.
 */
#include "editor/ControlPainters.h"

#include "editor/CustomLookAndFeel.h"
#include "editor/LevelColour.h"

#include <cmath>

namespace ControlPainters
{
namespace
{
constexpr float pi = juce::MathConstants<float>::pi;
const juce::Colour trackColour { 0xff0a0a14 };
const juce::Colour zeroMarkerColour { 0xff00e5ff };

juce::PathStrokeType stroke (float width, bool roundEnds = true)
{
    return { width, juce::PathStrokeType::curved, roundEnds ? juce::PathStrokeType::rounded : juce::PathStrokeType::butt };
}

// Angles are in radians, clockwise from the top, as JUCE defines them for arcs and rotary sliders.
juce::Path arc (const RingGeometry& ring, float from, float to)
{
    juce::Path path;
    path.addCentredArc (ring.centre.x, ring.centre.y, ring.radius, ring.radius, 0.0f, from, to, true);
    return path;
}

// The thin bright core and the main body of a stroke; the glow beneath is drawn by the callers that have one.
void strokeCoreAndBody (juce::Graphics& g, const juce::Path& path, juce::Colour c, float s)
{
    g.setColour (c.interpolatedWith (juce::Colours::white, 0.75f));
    g.strokePath (path, stroke (1.8f * s));
    g.setColour (c.withAlpha (0.9f));
    g.strokePath (path, stroke (4.0f * s));
}

void strokeGlow (juce::Graphics& g, const juce::Path& path, juce::Colour c, float s, bool roundEnds = true)
{
    g.setColour (c.withAlpha (0.12f));
    g.strokePath (path, stroke (10.0f * s, roundEnds));
}

void drawTrack (juce::Graphics& g, const RingGeometry& ring, float s)
{
    g.setColour (trackColour);
    g.strokePath (arc (ring, ring.startAngle, ring.endAngle), stroke (4.0f * s));
}

void drawMarker (juce::Graphics& g, const RingGeometry& ring, float angle, juce::Colour c, float s)
{
    const auto path = arc (ring, angle - 0.018f, angle + 0.018f);
    strokeGlow (g, path, c, s);
    strokeCoreAndBody (g, path, c, s);
}

juce::Colour ringColour (const RingGeometry& ring, juce::Colour c) noexcept
{
    return ring.dimmed ? dimmedColour (c) : c;
}

juce::Path svgIcon (const char* svgPath, juce::Rectangle<float> box)
{
    auto path = juce::Drawable::parseSVGPath (svgPath);
    path.applyTransform (path.getTransformToScaleToFit (box, true));
    return path;
}
} // namespace

void drawIcon (juce::Graphics& g, Icon icon, juce::Rectangle<float> buttonBounds, juce::Colour colour, float s)
{
    const auto box = juce::Rectangle<float> (14.0f * s, 14.0f * s).withCentre (buttonBounds.getCentre());
    const auto x = box.getX(), y = box.getY(), w = box.getWidth(), h = box.getHeight();
    const auto cx = box.getCentreX(), cy = box.getCentreY();
    juce::Path path;

    auto tray = [&]
    {
        path.startNewSubPath (x + 0.15f * w, y + 0.7f * h);
        path.lineTo (x + 0.15f * w, y + 0.95f * h);
        path.lineTo (x + 0.85f * w, y + 0.95f * h);
        path.lineTo (x + 0.85f * w, y + 0.7f * h);
    };

    g.setColour (colour);

    switch (icon)
    {
        case Icon::power:
        {
            const auto r = 0.45f * w;
            // The arc runs from 63 to 297 degrees clockwise, leaving a 126-degree gap at the top
            // for the vertical bar.
            path.addCentredArc (cx, cy, r, r, 0.0f, 1.0995574f, 5.1836276f, true);
            path.startNewSubPath (cx, cy - 1.15f * r);
            path.lineTo (cx, cy - 0.2f * r);
            break;
        }
        case Icon::polarity:
        {
            const auto r = 0.42f * w;
            path.addEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r);
            path.startNewSubPath (cx - 0.707f * r, cy + 0.707f * r);
            path.lineTo (cx + 0.707f * r, cy - 0.707f * r);
            break;
        }
        case Icon::undo:
            g.fillPath (svgIcon ("M12.5 8c-2.65 0-5.05.99-6.9 2.6L2 7v9h9l-3.62-3.62c1.39-1.16 3.16-1.88 5.12-1.88 "
                                 "3.54 0 6.55 2.31 7.6 5.5l2.37-.78C21.08 11.03 17.15 8 12.5 8z",
                                 box));
            return;
        case Icon::redo:
            g.fillPath (svgIcon ("M18.4 10.6C16.55 8.99 14.15 8 11.5 8c-4.65 0-8.58 3.03-9.96 7.22L3.9 16c1.05-3.19 "
                                 "4.05-5.5 7.6-5.5 1.95 0 3.73.72 5.12 1.88L13 16h9V7l-3.6 3.6z",
                                 box));
            return;
        case Icon::save:
            path.startNewSubPath (cx, y + 0.1f * h);
            path.lineTo (cx, y + 0.6f * h);
            path.startNewSubPath (cx - 0.3f * w, y + 0.6f * h - 0.3f * w);
            path.lineTo (cx, y + 0.6f * h);
            path.lineTo (cx + 0.3f * w, y + 0.6f * h - 0.3f * w);
            tray();
            break;
        case Icon::load:
            path.startNewSubPath (cx, y + 0.6f * h);
            path.lineTo (cx, y + 0.1f * h);
            path.startNewSubPath (cx - 0.3f * w, y + 0.1f * h + 0.3f * w);
            path.lineTo (cx, y + 0.1f * h);
            path.lineTo (cx + 0.3f * w, y + 0.1f * h + 0.3f * w);
            tray();
            break;
        case Icon::home:
            path.addTriangle (cx, y + 0.1f * h, x + 0.8f * w, y + 0.45f * h, x + 0.2f * w, y + 0.45f * h);
            path.addRectangle (x + 0.28f * w, y + 0.45f * h, 0.44f * w, 0.45f * h);
            break;
        case Icon::gear:
        {
            const auto outer = 0.48f * w, inner = 0.65f * outer;
            auto point = [cx, cy] (float radius, float angle)
            { return juce::Point<float> (cx + std::cos (angle) * radius, cy + std::sin (angle) * radius); };

            for (int i = 0; i < 6; ++i)
            {
                // Each of the six teeth takes 60 degrees, the first starting at the top because of
                // the -90 degree offset (here angles count from the right, unlike the arcs).
                // Within a tooth the outline rises until 18 degrees, stays outside until 30, is
                // back inside at 42 and runs on to 60, where the next tooth begins.
                const auto e = (float) i * pi / 3.0f - pi / 2.0f;

                if (i == 0)
                    path.startNewSubPath (point (inner, e));
                else
                    path.lineTo (point (inner, e));

                path.lineTo (point (outer, e + pi / 10.0f));
                path.lineTo (point (outer, e + pi / 6.0f));
                path.lineTo (point (inner, e + 7.0f * pi / 30.0f));
                path.lineTo (point (inner, e + pi / 3.0f));
            }

            path.closeSubPath();
            path.addEllipse (cx - 0.32f * outer, cy - 0.32f * outer, 0.64f * outer, 0.64f * outer);
            break;
        }
    }

    g.strokePath (path, stroke (1.5f * s));
}

RingGeometry ringGeometryOf (const juce::Slider& knob, juce::Point<int> positionInEditor, float s)
{
    // The 10-unit inset on each side matches the knob body that CustomLookAndFeel draws, so the
    // ring stays 8 units outside it. A 100 x 120 knob at s = 1 leaves 80 x 100, so the shorter
    // side 80 gives a radius of 48.
    const auto square = juce::Rectangle<float> (0.0f, 0.0f, (float) knob.getWidth(), (float) knob.getHeight())
                            .reduced (10.0f * s);
    const auto side = juce::jmax (0.0f, juce::jmin (square.getWidth(), square.getHeight()));
    const auto params = knob.getRotaryParameters();
    const auto range = knob.getRange();

    RingGeometry ring;
    ring.centre = square.getCentre() + positionInEditor.toFloat();
    ring.radius = side * 0.5f + 8.0f * s;
    ring.startAngle = params.startAngleRadians;
    ring.endAngle = params.endAngleRadians;
    // An empty range gives 0 instead of a division by zero. The proportion is linear in the value,
    // so it agrees with the knob's pointer for sliders without a skew.
    ring.proportion = range.getLength() > 0.0
                        ? (float) ((knob.getValue() - range.getStart()) / range.getLength())
                        : 0.0f;
    ring.dimmed = isVisuallyDisabled (knob);
    return ring;
}

juce::Colour dimmedColour (juce::Colour colour) noexcept
{
    // Goes nine tenths of the way to mid grey, then darkens to five sixths; a white channel of 255
    // ends near 117. Alpha is carried over unchanged.
    const auto grey = colour.interpolatedWith (juce::Colour (0xff808080).withAlpha (colour.getAlpha()), 0.9f);
    auto darker = [] (juce::uint8 v) { return (juce::uint8) ((float) v * 0.8333333f); };
    return juce::Colour (darker (grey.getRed()), darker (grey.getGreen()), darker (grey.getBlue()), colour.getAlpha());
}

void drawLevelGradedRing (juce::Graphics& g, const RingGeometry& ring, float s)
{
    drawTrack (g, ring, s);
    const auto span = ring.endAngle - ring.startAngle;
    // The travel is cut into 256 steps and the partial step is dropped: a proportion of 0.5 lights
    // 128.
    const int n = (int) (ring.proportion * 256.0f);

    if (n > 0)
    {
        auto angleOf = [&] (int i) { return ring.startAngle + (float) i / 256.0f * span; };

        // The glow has one colour, taken halfway along the lit arc: n = 128 asks for 0.25, or -27
        // dB. Flat ends keep it from spilling past the arc.
        if (! ring.dimmed)
            strokeGlow (g, arc (ring, ring.startAngle, angleOf (n)), levelColourForProportion ((float) n / 512.0f), s, false);

        // Neighbouring segments of nearly the same colour are drawn as one arc.
        int runStart = 0;
        auto runColour = levelColourForProportion (0.5f / 256.0f);
        auto close = [] (juce::Colour a, juce::Colour b)
        {
            return std::abs (a.getFloatRed() - b.getFloatRed()) <= 1.5f / 255.0f
                && std::abs (a.getFloatGreen() - b.getFloatGreen()) <= 1.5f / 255.0f
                && std::abs (a.getFloatBlue() - b.getFloatBlue()) <= 1.5f / 255.0f;
        };

        for (int i = 1; i <= n; ++i)
        {
            // Steps are coloured at their middle. At i == n there is no further step; that last
            // pass only closes the open run.
            const auto next = i < n ? levelColourForProportion (((float) i + 0.5f) / 256.0f) : juce::Colour();

            // The next step is compared with the colour that began the run, not with its
            // neighbour, so small differences cannot add up across a long run.
            if (i == n || ! close (next, runColour))
            {
                strokeCoreAndBody (g, arc (ring, angleOf (runStart), angleOf (i)), ringColour (ring, runColour), s);
                runStart = i;
                runColour = next;
            }
        }
    }

    // Below 0.004 at most one step is lit, so a marker shows where the travel starts.
    if (ring.proportion < 0.004f)
    {
        if (! ring.dimmed)
        {
            drawMarker (g, ring, ring.startAngle, zeroMarkerColour, s);
            return;
        }

        const auto c = dimmedColour (zeroMarkerColour);
        const auto path = arc (ring, ring.startAngle - 0.018f, ring.startAngle + 0.018f);
        g.setColour (c.withAlpha (0.5f));
        g.strokePath (path, stroke (1.8f * s));
        g.setColour (c.withAlpha (0.3f));
        g.strokePath (path, stroke (4.0f * s));
    }
}

void drawClipDriveRing (juce::Graphics& g, const RingGeometry& ring, float s, float gainReductionShare)
{
    const auto c = ringColour (ring, levelToColour (juce::jlimit (0.0f, 1.0f, gainReductionShare) * 36.0f - 36.0f));
    drawTrack (g, ring, s);

    if (ring.proportion < 0.004f)
    {
        drawMarker (g, ring, ring.startAngle, c, s);
        return;
    }

    const auto path = arc (ring, ring.startAngle, ring.startAngle + ring.proportion * (ring.endAngle - ring.startAngle));

    if (! ring.dimmed)
        strokeGlow (g, path, c, s);

    strokeCoreAndBody (g, path, c, s);
}

void drawBipolarRing (juce::Graphics& g, const RingGeometry& ring, float s, juce::Colour colour)
{
    const auto c = ringColour (ring, colour);
    drawTrack (g, ring, s);
    const auto middle = (ring.startAngle + ring.endAngle) * 0.5f;
    const auto value = ring.startAngle + ring.proportion * (ring.endAngle - ring.startAngle);

    if (std::abs (value - middle) < 0.001f)
    {
        drawMarker (g, ring, middle, c, s);
        return;
    }

    // Values below the centre lie at a smaller angle; ordering the ends keeps the arc running
    // clockwise on both sides. With angles from -2.4 to 2.4, a proportion of 0.25 gives an arc
    // from -1.2 to 0.
    const auto path = arc (ring, juce::jmin (middle, value), juce::jmax (middle, value));
    strokeGlow (g, path, c, s);
    strokeCoreAndBody (g, path, c, s);
    drawMarker (g, ring, value, c, s);
}

int peakSegmentCount (int areaHeight, float s) noexcept
{
    // Segments repeat every 2.5 units: 100 pixels at s = 1 hold 40. The scale must be above 0, and
    // a tiny area still yields one segment.
    return juce::jmax (1, (int) std::floor ((float) areaHeight / (2.5f * s)));
}

int litPeakSegments (float peak, int segmentCount) noexcept
{
    // Zero, negative and NaN peaks take the -36 dB floor without reaching the logarithm. With 40
    // segments a peak of 0.5 is about -6 dB, so 33 light up; 1.0 and above light them all.
    const auto level = peak > 0.0f ? juce::jmax (-36.0f, 20.0f * std::log10 (peak)) : -36.0f;
    return (int) std::floor (juce::jlimit (0.0f, 1.0f, level / 36.0f + 1.0f) * (float) segmentCount);
}

juce::Rectangle<float> peakSegmentArea (juce::Rectangle<int> area, size_t bar, int segment, float s) noexcept
{
    // For an area 200 wide at x = 0 and s = 1 the bars are 22.5 wide with left edges at 51, 74.5,
    // 103 and 126.5: a gap of 1 within each pair and 6 between the pairs.
    const auto barWidth = juce::jmin (22.5f * s, 0.18f * (float) area.getWidth());
    const auto x0 = (float) area.getX() + (float) area.getWidth() * 0.5f;
    const std::array<float, 4> lefts { x0 - 3.0f * s - 2.0f * barWidth - s, x0 - 3.0f * s - barWidth, x0 + 3.0f * s,
                                       x0 + 3.0f * s + barWidth + s };
    // The mask keeps the index within the four entries. A segment fills 1.5 of its 2.5 units, and
    // the lowest one ends 1 unit above the area's bottom.
    return { lefts[bar & 3], (float) area.getBottom() - (float) (segment + 1) * 2.5f * s, barWidth, 1.5f * s };
}

void drawPeakLedBars (juce::Graphics& g, juce::Rectangle<int> area, const std::array<float, 4>& heldPeaks, float s)
{
    if (area.getHeight() < 1)
        return;

    const auto n = peakSegmentCount (area.getHeight(), s);

    for (size_t bar = 0; bar < 4; ++bar)
    {
        const auto lit = litPeakSegments (heldPeaks[bar], n);

        for (int i = 0; i < n; ++i)
        {
            // A repaint of a few segments draws only those.
            const auto segment = peakSegmentArea (area, bar, i, s);

            if (! g.clipRegionIntersects (segment.getSmallestIntegerContainer()))
                continue;

            // Colour follows the segment's height, not the peak: the bottom one is -36 dB and the
            // top one 0 dB. The lower limit of 1 avoids dividing by zero when there is just one
            // segment.
            const auto colour = levelToColour ((float) i / (float) juce::jmax (n - 1, 1) * 36.0f - 36.0f);
            g.setColour (colour.withAlpha (i < lit ? 0.9f : 0.12f));
            g.fillRect (segment);
        }
    }
}
} // namespace ControlPainters
