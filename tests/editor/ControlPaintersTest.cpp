/*
 * Paints the editor's hand-drawn controls into off-screen software images and compares single
 * pixels, areas or colour values with results worked out beforehand. The peak bar tests check the
 * arithmetic from peak to segment count first, because the pixel checks choose their peaks and
 * positions by it. The ring test samples points from the same geometry it hands to the painter, so
 * its probes follow the ring. No image or control is shared between tests.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "EditorTestSupport.h"
#include "editor/ControlPainters.h"

using namespace ControlPainters;

TEST (ControlPainters, PeakBarsLightUpToTheHeldPeak)
{
    // A column of no height still counts one segment, so code that divides by the count has a
    // divisor.
    EXPECT_EQ (peakSegmentCount (178, 1.0f), 71);
    EXPECT_EQ (peakSegmentCount (0, 1.0f), 1);

    struct Case { float peak; int lit; };
    // The bar spans 36 dB up to 0 dB. A peak of 0.5 is -6.02 dB, and (1 - 6.02 / 36) x 71 = 59.1
    // lights 59 segments. 0.01 is -40 dB, below the scale, and 2.0 is held at the full 71.
    for (const auto& c : { Case { 1.0f, 71 }, Case { 2.0f, 71 }, Case { 0.0f, 0 }, Case { 0.5f, 59 }, Case { 0.01f, 0 } })
        EXPECT_EQ (litPeakSegments (c.peak, 71), c.lit) << c.peak;

    // Drawn: the lit part of a bar is bright, the rest faint.
    juce::Image image (juce::Image::ARGB, 200, 200, true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        drawPeakLedBars (g, { 0, 10, 200, 178 }, { 1.0f, 0.5f, 0.0f, 0.0f }, 1.0f);
    }
    // Input left at x0 - 3 - 2b - 1 = 100 - 3 - 45 - 1 = 51, 22.5 wide; segment 0 spans y 185.5 ... 187.
    EXPECT_GT (image.getPixelAt (60, 186).getBrightness(), 0.5f);
    EXPECT_GT (image.getPixelAt (60, 11).getBrightness(), 0.5f);   // the top segment of a full bar
    // Input right starts at 51 + 22.5 + 1 = 74.5, so x = 78 lies inside it. With 59 of 71 segments
    // lit, the top one is faint.
    EXPECT_LT (image.getPixelAt (78, 11).getBrightness(), 0.25f);  // input right at -6 dB stops lower
    EXPECT_LT (image.getPixelAt (110, 186).getBrightness(), 0.25f); // output left, silent
}

// The window repaints only the segments whose state changes: a segment's area holds every pixel its state
// changes, and a paint clipped to it draws what a whole paint draws there.
TEST (ControlPainters, ALitSegmentChangesOnlyThePixelsOfItsArea)
{
    const juce::Rectangle<int> column { 7, 10, 151, 178 };

    for (const auto s : { 0.75f, 1.0f, 1.5f })
    {
        const auto n = peakSegmentCount (column.getHeight(), s);

        // The bottom segment, its neighbour, the middle one and the top one.
        for (const auto segment : { 0, 1, n / 2, n - 1 })
        {
            // A peak half a segment above `count` segments lights that many; the other bars stay as they are.
            const auto peakLighting = [n] (int count)
            { return std::pow (10.0f, (((float) count + 0.5f) / (float) n - 1.0f) * 36.0f / 20.0f); };
            // With n = 71, a count of 59 gives (59.5 / 71 - 1) x 36 = -5.83 dB, a peak of 0.511,
            // which maps back to 59.5 and lights 59. The half keeps float rounding away from a
            // segment boundary. Bar 1 starts equal to bar 0 and stays put, so a change that spills
            // into the neighbour shows.
            const std::array<float, 4> before { peakLighting (segment), peakLighting (segment), 0.0f, 1.0f };
            auto after = before;
            after[0] = peakLighting (segment + 1);
            // The pixel comparisons mean something only if the two states differ by exactly this
            // segment. For the top segment the peak lies just above 0 dB and is held at n.
            ASSERT_EQ (litPeakSegments (after[0], n), segment + 1);
            ASSERT_EQ (litPeakSegments (before[0], n), segment);

            const auto draw = [&] (const std::array<float, 4>& peaks, juce::Rectangle<int> clip)
            {
                juce::Image image (juce::Image::ARGB, 170, 200, true, juce::SoftwareImageType());
                juce::Graphics g (image);
                // The background is filled before the clip is set, so it covers the whole image
                // and the clip limits the bars alone.
                g.fillAll (juce::Colour (0xff102030));
                g.reduceClipRegion (clip);
                drawPeakLedBars (g, column, peaks, s);
                return image;
            };

            // Rounded outwards, as a repaint area has whole pixels and a partly covered edge pixel
            // changes too.
            const auto area = peakSegmentArea (column, 0, segment, s).getSmallestIntegerContainer();
            const auto whole = draw (after, { 0, 0, 170, 200 });
            const auto old = draw (before, { 0, 0, 170, 200 });
            const auto clipped = draw (after, area);

            for (int y = 0; y < 200; ++y)
                for (int x = 0; x < 170; ++x)
                {
                    // Outside the area the old picture must already be right, and inside it the
                    // clipped paint must match the whole one. Together they make a partial repaint
                    // equal to a full one.
                    if (! area.contains (x, y))
                        ASSERT_EQ (whole.getPixelAt (x, y), old.getPixelAt (x, y)) << s << " " << segment << " " << x << "," << y;
                    else
                        ASSERT_EQ (clipped.getPixelAt (x, y), whole.getPixelAt (x, y)) << s << " " << segment;
                }

            // Without this the loop would also pass if the segment's state changed no pixel at
            // all.
            EXPECT_NE (whole.getPixelAt (area.getCentreX(), area.getCentreY()), old.getPixelAt (area.getCentreX(), area.getCentreY()));
        }
    }
}

TEST (ControlPainters, LevelGradedRingAtItsMinimumShowsTheCyanMarkerOnly)
{
    juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    knob.setRange (0.0, 100.0);
    knob.setBounds (0, 0, 80, 80);

    auto paint = [&knob] (double value)
    {
        knob.setValue (value, juce::dontSendNotification);
        juce::Image image (juce::Image::ARGB, 140, 140, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);
        drawLevelGradedRing (g, ringGeometryOf (knob, { 30, 30 }, 1.0f), 1.0f);
        return image;
    };

    const auto geometry = ringGeometryOf (knob, { 30, 30 }, 1.0f);
    // The 80 pixel knob has its middle at 40, and the offset of 30 moves that to 70 in the image.
    EXPECT_EQ (geometry.centre, juce::Point<float> (70.0f, 70.0f));
    EXPECT_FLOAT_EQ (geometry.radius, 38.0f);
    // JUCE measures this angle in radians clockwise from twelve o'clock, the convention of the
    // rotary angles too.
    auto pointAt = [&geometry] (float angle)
    {
        return geometry.centre.getPointOnCircumference (geometry.radius, angle).roundToInt();
    };

    const auto atMinimum = paint (0.0);
    const auto start = atMinimum.getPixelAt (pointAt (geometry.startAngle).x, pointAt (geometry.startAngle).y);
    EXPECT_GT (start.getBlue(), 200);
    EXPECT_GT (start.getGreen(), 180);
    const auto middleAngle = (geometry.startAngle + geometry.endAngle) * 0.5f;
    EXPECT_LT (atMinimum.getPixelAt (pointAt (middleAngle).x, pointAt (middleAngle).y).getBrightness(), 0.1f);

    const auto atHalf = paint (50.0);
    // A value of 50 in 0 to 100 ends the lit arc at the middle angle, so the probes sit 0.2 rad
    // before that point and 0.3 rad before the ring's end, clear of the edges.
    EXPECT_GT (atHalf.getPixelAt (pointAt (middleAngle - 0.2f).x, pointAt (middleAngle - 0.2f).y).getBrightness(), 0.5f);
    const auto late = geometry.endAngle - 0.3f;
    EXPECT_LT (atHalf.getPixelAt (pointAt (late).x, pointAt (late).y).getBrightness(), 0.1f);
}

TEST (ControlPainters, EveryIconDrawsInsideItsBox)
{
    // Icons are visited by number up to gear, so one declared after it is not covered until this
    // bound moves.
    for (int i = 0; i <= (int) Icon::gear; ++i)
    {
        juce::Image image (juce::Image::ARGB, 40, 40, true, juce::SoftwareImageType());
        {
            juce::Graphics g (image);
            drawIcon (g, (Icon) i, { 0.0f, 0.0f, 40.0f, 40.0f }, juce::Colours::white, 1.0f);
        }
        const auto inBox = EditorTest::shareDifferentFrom (image, { 13, 13, 14, 14 }, juce::Colours::transparentBlack);
        const auto outside = EditorTest::shareDifferentFrom (image, { 0, 0, 40, 10 }, juce::Colours::transparentBlack);
        EXPECT_GT (inBox, 0.1f) << i;
        EXPECT_EQ (outside, 0.0f) << i;
    }
}

TEST (ControlPainters, DimmedColoursAreGreyAndDarker)
{
    const auto dimmed = dimmedColour (juce::Colour (0xffff0000));
    EXPECT_EQ (dimmed.getAlpha(), 0xff);
    // Red is mixed 10 % with 90 % mid grey and then darkened: (25.5 + 115.2) x 0.8333 = 117. Green
    // has no share of its own and gives 96.
    EXPECT_NEAR (dimmed.getRed(), (int) ((0xff * 0.1 + 0x80 * 0.9) * 0.8333333), 2);
    EXPECT_NEAR (dimmed.getGreen(), (int) (0x80 * 0.9 * 0.8333333), 2);
}
