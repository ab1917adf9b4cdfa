/*
 * Turns four smoothed amplitudes into needle angles and draws them over a cached image of the two
 * dial faces. The path is amplitude, level in dB, angle, point on the dial, and the same functions
 * place the arc, ticks and labels, so needles and scale agree. Setters that alter the face mark it
 * dirty, and the next paint() rebuilds the image. paint() is also what advances the needles, and
 * it notes where it drew them; repaintMovingNeedles() uses those notes to choose the areas to
 * repaint.
 */
#include "editor/RmsMeter.h"

#include "editor/LevelColour.h"

#include <cmath>

namespace
{
constexpr float dialFloorDb = -36.0f;
constexpr int faceSegments = 50;
} // namespace

juce::Point<float> RmsMeter::Dial::pointAt (float r, float angle) const noexcept
{
    return { centreX + r * std::sin (angle), centreY - r * std::cos (angle) };
}

RmsMeter::RmsMeter()
{
    for (auto* value : { &inLeft, &inRight, &outLeft, &outRight })
        value->reset (2);
}

// Lengths are in units of a 400th of the width. At 400 by 100 with the default gap, each panel is
// 188 wide, the left dial centres on x = 98 with radius 169.2, and the pivot is at y = 177, below
// the meter's edge, so just the upper part of a needle shows.
RmsMeter::Dial RmsMeter::getDial (bool outputPanel) const noexcept
{
    const auto width = (float) getWidth();
    const auto height = (float) getHeight();
    const auto unit = 0.0025f * width;
    auto gap = 16.0f * unit;

    // A panelGap of 0 or more wins over the column width. With a column width, each panel comes
    // out 2 * (columnWidth - 4 units) wide, which puts the left centre at columnWidth and the
    // right one at width - columnWidth.
    if (panelGap >= 0.0f)
        gap = panelGap;
    else if (columnWidth > 0.0f)
        gap = width - 8.0f * unit - 4.0f * (columnWidth - 4.0f * unit); // panels 2 (column - 4 units) wide

    const auto panelWidth = (width - 8.0f * unit - gap) / 2.0f;
    const auto panelLeft = outputPanel ? 4.0f * unit + panelWidth + gap : 4.0f * unit;
    const auto panelTop = 0.85f * height + 4.0f * unit;
    const auto panelBottom = panelTop + height - 8.0f * unit;

    return { panelLeft + panelWidth / 2.0f, panelBottom - 4.0f * unit, 0.9f * panelWidth };
}

// Maps -36 dB to -0.5, -18 dB to 0 and 0 dB to 0.5; levels beyond either end rest at that end. The
// divisor 36 is the span above dialFloorDb, so the two have to change together.
float RmsMeter::angleForLevel (float dB) noexcept
{
    return (juce::jlimit (dialFloorDb, 0.0f, dB) - dialFloorDb) / 36.0f - 0.5f;
}

float RmsMeter::needleLevel (float amplitude) noexcept
{
    // NaN and negative amplitudes rest at the floor like silence.
    if (! (amplitude > 0.0f))
        return -60.0f;

    // Amplitude 0.5 gives about -6 dB. The floor of -60 lies below the dial's -36, so it reaches
    // levelToColour() but not the angle.
    return juce::jmax (-60.0f, 20.0f * std::log10 (amplitude));
}

void RmsMeter::setLabelTypeface (juce::Typeface::Ptr face)
{
    labelTypeface = std::move (face);
    backgroundDirty = true;
    repaint();
}

juce::Rectangle<int> RmsMeter::getScaleLabelArea (const Dial& dial, int dB) const noexcept
{
    const auto unit = 0.0025f * (float) getWidth();
    // Same tick lengths as in drawFace(), so a label is centred 8 units beyond the end of its
    // tick.
    const auto tickLength = (dB % 3 == 0 ? 10.0f : 4.0f) * unit;
    const auto centre = dial.pointAt (dial.radius + tickLength + 8.0f * unit, angleForLevel ((float) dB));
    const auto labelWidth = 32.0f * unit;
    const auto labelHeight = 16.0f * unit;
    return juce::Rectangle<float> (centre.x - labelWidth / 2.0f, centre.y - labelHeight / 2.0f, labelWidth, labelHeight)
        .toNearestInt();
}

void RmsMeter::setColumnWidth (float width)
{
    if (std::abs (width - columnWidth) <= 0.5f)
        return;

    columnWidth = width;
    backgroundDirty = true;
    repaint();
}

void RmsMeter::setBackdrop (std::function<void (juce::Graphics&)> paintBackdrop)
{
    backdrop = std::move (paintBackdrop);
    // An opaque component must cover every pixel itself; the RGB image that paint() builds with a
    // backdrop does that.
    setOpaque (backdrop != nullptr);
    backdropChanged();
}

void RmsMeter::backdropChanged()
{
    backgroundDirty = true;
    repaint();
}

std::array<juce::LinearSmoothedValue<float>*, 4> RmsMeter::needleValues() noexcept
{
    // The order matters: index / 2 picks the dial, and drawnNeedleAreas uses the same index.
    return { &inLeft, &inRight, &outLeft, &outRight };
}

bool RmsMeter::wouldMoveVisibly (const juce::LinearSmoothedValue<float>& value, float radius) const noexcept
{
    // A quarter of a physical pixel of travel at the tip, so 0.125 logical pixels at scale 2.
    // Going from silence to -40 dB counts as no movement, as both rest at the dial's floor.
    const auto visible = 0.25f / juce::jmax (1.0f, displayScale);
    const auto shown = angleForLevel (needleLevel (value.getCurrentValue()));
    const auto wanted = angleForLevel (needleLevel (value.getTargetValue()));
    return radius * std::abs (wanted - shown) >= visible;
}

juce::Rectangle<int> RmsMeter::getNeedleArea (const Dial& dial, float amplitude) const noexcept
{
    const auto unit = 0.0025f * (float) getWidth();
    const auto tip = dial.pointAt (dial.radius, angleForLevel (needleLevel (amplitude)));

    // Half the wider stroke for the sides and round ends, two pixels for anti-aliasing and rounding.
    return juce::Rectangle<float> ({ dial.centreX, dial.centreY }, tip)
        .expanded (0.8f * unit + 2.0f)
        .getSmallestIntegerContainer()
        .getIntersection (getLocalBounds());
}

juce::RectangleList<int> RmsMeter::repaintMovingNeedles()
{
    juce::RectangleList<int> areas;
    const Dial dials[] { getDial (false), getDial (true) };
    const auto values = needleValues();

    for (size_t i = 0; i < values.size(); ++i)
    {
        const auto& value = *values[i];
        const auto& dial = dials[i / 2];
        const auto current = getNeedleArea (dial, value.getCurrentValue());
        auto& drawn = drawnNeedleAreas[i];
        // Nothing stale remains if the needle was not drawn or its old areas lie within the
        // current one; otherwise both need painting.
        auto area = drawn.isEmpty() || current.contains (drawn) ? juce::Rectangle<int>() : drawn.getUnion (current);

        if (wouldMoveVisibly (value, dial.radius))
        {
            // A copy is stepped, because getNextValue() on the member would advance the needle
            // without painting it.
            auto next = value;
            area = area.getUnion (current).getUnion (getNeedleArea (dial, next.getNextValue()));
        }

        // From here on it collects the areas of paints that follow this call.
        drawn = {};

        if (! area.isEmpty())
            areas.add (area);
    }

    for (const auto& area : areas)
        repaint (area);

    return areas;
}

void RmsMeter::setDisplayScaleForTesting (float scale)
{
    displayScale = scale;
    backgroundDirty = true;
}

void RmsMeter::resized()
{
    backgroundDirty = true;
    updateDisplayScale();
}

void RmsMeter::moved()
{
    // The backdrop under the meter is another part of the window now.
    if (backdrop != nullptr)
        backgroundDirty = true;
}

void RmsMeter::parentHierarchyChanged()
{
    updateDisplayScale();
}

void RmsMeter::updateDisplayScale()
{
    auto scale = 1.0f;

    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForPoint (
            getScreenBounds().getCentre()))
        scale = (float) display->scale;

    if (std::abs (scale - displayScale) > 0.01f)
    {
        displayScale = scale;
        backgroundDirty = true;
        repaint();
    }
}

void RmsMeter::paint (juce::Graphics& g)
{
    g.reduceClipRegion (getLocalBounds());

    // The image is sized in physical pixels: 300 logical pixels at scale 1.5 make 450.
    const auto imageWidth = juce::jmax (1, juce::roundToInt ((float) getWidth() * displayScale));
    const auto imageHeight = juce::jmax (1, juce::roundToInt ((float) getHeight() * displayScale));

    if (backgroundDirty || ! background.isValid() || background.getWidth() != imageWidth
        || background.getHeight() != imageHeight)
    {
        const auto format = backdrop != nullptr ? juce::Image::RGB : juce::Image::ARGB;
        background = juce::Image (format, imageWidth, imageHeight, true, juce::SoftwareImageType());
        juce::Graphics faceContext (background);
        faceContext.addTransform (juce::AffineTransform::scale (displayScale));

        if (backdrop != nullptr)
            backdrop (faceContext);

        drawFace (faceContext, getDial (false));
        drawFace (faceContext, getDial (true));
        backgroundDirty = false;
    }

    g.drawImage (background, getLocalBounds().toFloat());

    const Dial dials[] { getDial (false), getDial (true) };
    const auto values = needleValues();

    for (size_t i = 0; i < values.size(); ++i)
    {
        // Each paint steps all four needles, even if its clip covers just one. Several paints can
        // come between two ticks, so the drawn areas add up.
        const auto amplitude = values[i]->getNextValue();
        drawNeedle (g, dials[i / 2], amplitude);
        drawnNeedleAreas[i] = drawnNeedleAreas[i].getUnion (getNeedleArea (dials[i / 2], amplitude));
    }
}

void RmsMeter::drawFace (juce::Graphics& g, const Dial& dial) const
{
    const auto unit = 0.0025f * (float) getWidth();
    if (labelTypeface != nullptr)
        g.setFont (juce::Font (labelTypeface));

    const juce::PathStrokeType arcStroke (2.5f * unit, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);

    // The 50 segments of 0.72 dB span the 36 dB, each in the colour of its middle: the first runs
    // from -36 to -35.28 and takes the colour of -35.64.
    for (int i = 0; i < faceSegments; ++i)
    {
        const auto from = (float) i * 0.72f + dialFloorDb;
        const auto to = (float) (i + 1) * 0.72f + dialFloorDb;
        juce::Path arc;
        arc.addCentredArc (dial.centreX, dial.centreY, dial.radius, dial.radius, 0.0f, angleForLevel (from),
                           angleForLevel (to), true);
        g.setColour (levelToColour ((float) (2 * i + 1) * 0.36f + dialFloorDb).withAlpha ((juce::uint8) 242));
        g.strokePath (arc, arcStroke);
    }

    for (int k = -36; k <= 0; ++k)
    {
        const bool major = k % 3 == 0;
        const auto length = (major ? 10.0f : 4.0f) * unit;
        const auto angle = angleForLevel ((float) k);
        g.setColour (levelToColour ((float) k).withAlpha ((juce::uint8) (major ? 242 : 178)));
        g.drawLine ({ dial.pointAt (dial.radius, angle), dial.pointAt (dial.radius + length, angle) },
                    (major ? 0.8f : 0.4f) * unit);

        if (k % 6 == 0)
        {
            g.setColour (levelToColour ((float) k));
            g.drawText (juce::String (k), getScaleLabelArea (dial, k), juce::Justification::centred, true);
        }
    }
}

void RmsMeter::drawNeedle (juce::Graphics& g, const Dial& dial, float amplitude) const
{
    const auto unit = 0.0025f * (float) getWidth();
    const auto level = needleLevel (amplitude);
    juce::Path needle;
    needle.startNewSubPath (dial.centreX, dial.centreY);
    needle.lineTo (dial.pointAt (dial.radius, angleForLevel (level)));

    const auto colour = levelToColour (level);
    g.setColour (colour.interpolatedWith (juce::Colours::white, 0.2f).withAlpha ((juce::uint8) 204));
    // The wider of the two strokes; getNeedleArea() expands by half of its 1.6 units, so a change
    // here belongs there too.
    g.strokePath (needle, { 1.6f * unit, juce::PathStrokeType::curved, juce::PathStrokeType::rounded });
    g.setColour (colour.interpolatedWith (juce::Colours::white, 0.5f));
    g.strokePath (needle, { 1.2f * unit, juce::PathStrokeType::curved, juce::PathStrokeType::rounded });
}
