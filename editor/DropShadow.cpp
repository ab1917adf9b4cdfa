/*
 * Turns a path into a soft shadow on a graphics context. The render method draws the shape into a
 * temporary one-channel image, has blurMask soften it in place through boxPass, and paints it in
 * the shadow's colour. Nothing is cached here, so each call for a non-empty shape pays for the
 * image and the blur again.
 */
#include "editor/DropShadow.h"

#include <vector>

namespace
{
// One box-blur pass along rows or columns of a one-channel image, with clamped edges.
void boxPass (juce::Image::BitmapData& data, int boxRadius, bool alongRows)
{
    const auto lines = alongRows ? data.height : data.width;
    const auto length = alongRows ? data.width : data.height;
    const auto window = 2 * boxRadius + 1;
    std::vector<int> line ((size_t) length);

    for (int l = 0; l < lines; ++l)
    {
        auto pixel = [&] (int i) -> juce::uint8& {
            return *(alongRows ? data.getPixelPointer (i, l) : data.getPixelPointer (l, i));
        };

        for (int i = 0; i < length; ++i)
            line[(size_t) i] = pixel (i);

        auto at = [&] (int i) { return line[(size_t) juce::jlimit (0, length - 1, i)]; };
        int sum = 0;

        for (int i = -boxRadius; i <= boxRadius; ++i)
            sum += at (i);

        // The running sum covers i - boxRadius to i + boxRadius. It reads the copy in line because
        // pixel (i) is overwritten on the way. With boxRadius 2 the window is 5, and a sum of 13
        // gives (13 + 2) / 5 = 3, rounded to nearest.
        for (int i = 0; i < length; ++i)
        {
            pixel (i) = (juce::uint8) ((sum + window / 2) / window);
            sum += at (i + boxRadius + 1) - at (i - boxRadius);
        }
    }
}
} // namespace

DropShadow::DropShadow (juce::Colour c, int r, juce::Point<int> o, int s, bool i)
    : colour (c), radius (r), offset (o), spread (s), inner (i)
{
}

void DropShadow::blurMask (juce::Image& mask, int blurRadius)
{
    // Integer division: radius 5 gives box radius 2, and radius 1 gives 0, which leaves the mask
    // unblurred.
    const auto boxRadius = juce::jmax (0, blurRadius / 2);

    if (boxRadius == 0 || ! mask.isValid())
        return;

    juce::Image::BitmapData data (mask, juce::Image::BitmapData::readWrite);

    for (int pass = 0; pass < 3; ++pass)
    {
        boxPass (data, boxRadius, true);
        boxPass (data, boxRadius, false);
    }
}

// An outer shadow is the shape moved by the offset; an inner one is the outside of the shape, moved by the
// offset and drawn inside the shape only. The spread grows either by stroking the outline.
void DropShadow::render (juce::Graphics& g, const juce::Path& shape) const
{
    if (shape.isEmpty())
        return;

    const auto margin = radius + juce::jmax (0, spread) + 2
                        + (inner ? juce::jmax (std::abs (offset.x), std::abs (offset.y)) : 0);
    auto area = shape.getBounds().getSmallestIntegerContainer().expanded (margin);

    // An outer mask travels with its shadow; an inner one stays over the shape, which is why its
    // margin includes the offset.
    if (! inner)
        area += offset;

    juce::Image mask (juce::Image::SingleChannel, area.getWidth(), area.getHeight(), true,
                      juce::SoftwareImageType());

    {
        juce::Graphics maskContext (mask);
        maskContext.setColour (juce::Colours::white);
        const auto placed = juce::AffineTransform::translation ((float) (offset.x - area.getX()),
                                                                (float) (offset.y - area.getY()));

        if (inner)
        {
            juce::Path outside (shape);
            outside.applyTransform (placed);
            outside.addRectangle (mask.getBounds().toFloat().expanded (1.0f));
            // Even-odd filling turns the shape into a hole in the rectangle.
            outside.setUsingNonZeroWinding (false);
            maskContext.fillPath (outside);
        }
        else
        {
            maskContext.fillPath (shape, placed);
        }

        // The stroke is centred on the outline, so half of its 2 x spread width lies beyond the
        // filled area. A negative spread has no effect.
        if (spread > 0)
            maskContext.strokePath (shape, juce::PathStrokeType (2.0f * (float) spread), placed);
    }

    blurMask (mask, radius);
    juce::Graphics::ScopedSaveState saved (g);

    if (inner)
        g.reduceClipRegion (shape);

    g.setColour (colour);
    g.drawImageAt (mask, area.getX(), area.getY(), true);
}
