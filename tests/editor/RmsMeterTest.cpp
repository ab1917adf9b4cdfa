/*
 * Checks how the level meter turns amplitudes into needle angles, where its two dials lie and what
 * it repaints. An amplitude becomes a level and then an angle from -0.5 to 0.5, which a dial turns
 * into a point. Painting also moves the needles, so many tests take a snapshot just to advance
 * them by one step. The face behind the needles is cached between paints, and
 * repaintMovingNeedles() returns the areas that the next paint has to cover.
 */
#include "editor/RmsMeter.h"
#include "EditorTestSupport.h"

TEST (RmsMeter, NeedleRestsAtTheDialEnds)
{
    struct Case
    {
        float amplitude, angle;
    };

    // The scale runs from -36 dB to 0 dB. 0.01 is -40 dB and rests at the left end, as do negative
    // amplitudes and NaN; 4.0 is about +12 dB and rests at the right. 0.125893 is -18 dB, which
    // gives 0.5 - 18/36 = 0, straight up.
    const Case cases[] { { 0.0f, -0.5f },  { 0.001f, -0.5f }, { 0.01f, -0.5f }, { -1.0f, -0.5f },
                         { std::numeric_limits<float>::quiet_NaN(), -0.5f },
                         { 1.0f, 0.5f },   { 4.0f, 0.5f },     { 0.125893f, 0.5f - 18.0f / 36.0f } };

    for (const auto& c : cases)
        EXPECT_NEAR (RmsMeter::angleForLevel (RmsMeter::needleLevel (c.amplitude)), c.angle, 1.0e-4f) << c.amplitude;
}

TEST (RmsMeter, DialGeometryFollowsTheWidth)
{
    RmsMeter meter;
    meter.setSize (755, 204);
    const auto unit = 0.0025f * 755.0f;
    // Margins of 4 units at each side and a gap of 16 leave the rest to two equal panels. Here a
    // unit is 1.8875 and a panel 354.85 wide, so the IN dial centres at x = 184.975.
    const auto panelWidth = (755.0f - 8.0f * unit - 16.0f * unit) / 2.0f;

    const auto in = meter.getDial (false);
    const auto out = meter.getDial (true);
    EXPECT_FLOAT_EQ (in.centreX, 4.0f * unit + panelWidth / 2.0f);
    EXPECT_FLOAT_EQ (out.centreX - in.centreX, panelWidth + 16.0f * unit);
    // This gives 362.3, well below the meter's height of 204: only the upper part of each circle
    // is in view.
    EXPECT_FLOAT_EQ (in.centreY, 1.85f * 204.0f - 8.0f * unit);
    EXPECT_FLOAT_EQ (in.radius, 0.9f * panelWidth);

    // Straight up at -18 dB, the middle of the scale.
    const auto top = in.pointAt (in.radius, RmsMeter::angleForLevel (-18.0f));
    EXPECT_NEAR (top.x, in.centreX, 1.0e-3f);
    EXPECT_NEAR (top.y, in.centreY - in.radius, 1.0e-3f);
}

TEST (RmsMeter, WithTheColumnWidthEachDialCentresOneColumnInFromItsEdge)
{
    RmsMeter meter;
    meter.setSize (755, 204);
    meter.setColumnWidth (151.0f);
    const auto unit = 0.0025f * 755.0f;

    const auto in = meter.getDial (false);
    const auto out = meter.getDial (true);
    EXPECT_FLOAT_EQ (in.centreX, 151.0f);
    EXPECT_FLOAT_EQ (out.centreX, 755.0f - 151.0f);
    // The panel reaches equally far to both sides of its centre, from the 4-unit margin at the
    // edge, so it is 2 * (151 - 7.55) = 286.9 wide.
    EXPECT_FLOAT_EQ (in.radius, 0.9f * 2.0f * (151.0f - 4.0f * unit));
    EXPECT_FLOAT_EQ (in.centreY, 1.85f * 204.0f - 8.0f * unit);
}

TEST (RmsMeter, EachPaintMovesHalfWayToANewTarget)
{
    RmsMeter meter;
    meter.setSize (400, 120);
    meter.inLeft.setTargetValue (1.0f);

    // Taken for its side effect, as each paint advances the needle. The steps are equal halves of
    // the whole distance, so the second one arrives at 1.0 and not at 0.75.
    EditorTest::snapshot (meter);
    EXPECT_FLOAT_EQ (meter.inLeft.getCurrentValue(), 0.5f);
    EditorTest::snapshot (meter);
    EXPECT_FLOAT_EQ (meter.inLeft.getCurrentValue(), 1.0f);
    EditorTest::snapshot (meter);
    EXPECT_FLOAT_EQ (meter.inLeft.getCurrentValue(), 1.0f);
}

TEST (RmsMeter, FaceIsCachedUntilTheSizeOrDisplayScaleChanges)
{
    RmsMeter meter;
    meter.setSize (400, 120);
    EditorTest::snapshot (meter);
    const auto first = meter.getCachedFace();
    ASSERT_TRUE (first.isValid());
    EXPECT_EQ (first.getWidth(), 400);

    meter.outRight.setTargetValue (0.5f);
    EditorTest::snapshot (meter);
    // Comparing juce::Image objects asks whether they share the same pixel data, so a face redrawn
    // with identical content would fail here.
    EXPECT_EQ (meter.getCachedFace(), first) << "a needle change must not redraw the face";

    meter.setSize (600, 180);
    EditorTest::snapshot (meter);
    EXPECT_NE (meter.getCachedFace(), first);
    EXPECT_EQ (meter.getCachedFace().getWidth(), 600);

    // The cache holds physical pixels: 600 x 180 at a scale of 1.5 makes 900 x 270.
    meter.setDisplayScaleForTesting (1.5f);
    EditorTest::snapshot (meter);
    EXPECT_EQ (meter.getCachedFace().getWidth(), 900);
    EXPECT_EQ (meter.getCachedFace().getHeight(), 270);
}

TEST (RmsMeter, NeedlesShowInTheirPanels)
{
    RmsMeter meter;
    meter.setSize (755, 204);
    const auto silent = EditorTest::snapshot (meter);

    // Full scale on the output only: the needle points to the right end of the OUT dial.
    meter.outLeft.setTargetValue (1.0f);
    // Sets the current value as well, so the first paint already draws the needle at the end and
    // not half way.
    meter.outLeft.setCurrentAndTargetValue (1.0f);
    const auto loud = EditorTest::snapshot (meter);
    const auto out = meter.getDial (true);
    const auto in = meter.getDial (false);
    // Eight tenths of the radius lies on the needle itself, inside the arc. The same spot on the
    // IN dial is compared to show that its needle stayed put.
    const auto tip = out.pointAt (out.radius * 0.8f, 0.5f).toInt();
    const auto inTip = in.pointAt (in.radius * 0.8f, 0.5f).toInt();

    EXPECT_NE (loud.getPixelAt (tip.x, tip.y), silent.getPixelAt (tip.x, tip.y));
    EXPECT_EQ (loud.getPixelAt (inTip.x, inTip.y), silent.getPixelAt (inTip.x, inTip.y));
}

// With a backdrop the meter is opaque: its face holds what lies under it, so nothing behind is painted.
TEST (RmsMeter, WithABackdropTheFaceIsOpaqueAndShowsTheBackdrop)
{
    RmsMeter meter;
    meter.setSize (400, 120);
    const juce::Colour behind (0xff203040);
    meter.setBackdrop ([behind] (juce::Graphics& g) { g.fillAll (behind); });
    EXPECT_TRUE (meter.isOpaque());

    const auto image = EditorTest::snapshot (meter);
    EXPECT_EQ (image.getPixelAt (2, 2), behind) << "a corner no dial reaches";
    const auto dial = meter.getDial (false);
    const auto onTheArc = dial.pointAt (dial.radius, 0.0f).toInt();
    EXPECT_NE (image.getPixelAt (onTheArc.x, onTheArc.y), behind);
    EXPECT_EQ (image.getPixelAt (onTheArc.x, onTheArc.y).getAlpha(), 255);

    const auto face = meter.getCachedFace();
    // The backdrop is only a function to the meter, which has to be told when that function would
    // draw something else.
    meter.backdropChanged();
    EditorTest::snapshot (meter);
    EXPECT_NE (meter.getCachedFace(), face) << "a changed backdrop redraws the face";
}

// A needle whose tip would move by less than a quarter of a pixel asks the tick for no repaint.
TEST (RmsMeter, NeedlesAskForARepaintOnlyToMoveByAVisibleAmount)
{
    struct Case
    {
        float from, to;
        bool moves;
    };

    // From 0.3 to 0.30015 is about 0.004 dB, or 0.0001 of angle, while 0.305 is about 0.14 dB, or
    // 0.004. A level of 0.001 is still below the scale, so the needle does not leave its rest.
    const Case cases[] { { 0.3f, 0.3f, false }, { 0.3f, 0.30015f, false }, { 0.3f, 0.305f, true },
                         { 0.3f, 0.0f, true },   { 0.0f, 0.001f, false },   { 0.0f, 0.0f, false },
                         { 1.0f, 2.0f, false } }; // below the floor and beyond the end the needles rest

    for (const auto& c : cases)
    {
        RmsMeter meter;
        meter.setSize (755, 204);
        meter.outRight.setCurrentAndTargetValue (c.from);
        meter.outRight.setTargetValue (c.to);
        EXPECT_EQ (! meter.repaintMovingNeedles().isEmpty(), c.moves) << c.from << " -> " << c.to;

        if (c.moves)
        {
            EditorTest::snapshot (meter);
            EditorTest::snapshot (meter);
            meter.repaintMovingNeedles(); // where the two paints drew it
            EXPECT_TRUE (meter.repaintMovingNeedles().isEmpty()) << "arrived after two paints";
        }
    }
}

// The tick repaints only where needles move. Painting just those areas, as the window does, with now and then
// a paint of some other area that moves the needles too, ends in the picture a paint of the whole meter gives.
TEST (RmsMeter, RepaintingTheMovingNeedlesLeavesNoTraceOfTheirOldPositions)
{
    RmsMeter meter;
    meter.setSize (755, 204);
    meter.setBackdrop ([] (juce::Graphics& g) { g.fillAll (juce::Colour (0xff203040)); });

    // Kept from paint to paint like a window's contents, so anything a partial paint fails to
    // clear stays visible to the comparison at the end.
    juce::Image screen (juce::Image::ARGB, meter.getWidth(), meter.getHeight(), true, juce::SoftwareImageType());
    const auto paintOnScreen = [&] (const juce::RectangleList<int>& areas)
    {
        if (areas.isEmpty())
            return; // the window paints nothing then

        juce::Graphics g (screen);
        g.reduceClipRegion (areas);
        meter.paintEntireComponent (g, true);
    };

    paintOnScreen (juce::RectangleList<int> (meter.getLocalBounds()));

    struct Step
    {
        float in, out;
        bool paintElsewhere;
    };

    // Between the dials, where the IN needles reach at high levels.
    const juce::RectangleList<int> elsewhere (juce::Rectangle<int> (300, 0, 120, 204));

    for (const auto& step : { Step { 0.5f, 0.1f, false }, Step { 0.05f, 0.9f, true }, Step { 0.9f, 0.3f, true },
                              Step { 1.0f, 0.0f, false }, Step { 0.2f, 0.6f, true } })
    {
        // The left and right values differ, so the two needles of a dial take separate paths and
        // each must clear its own.
        meter.inLeft.setTargetValue (step.in);
        meter.inRight.setTargetValue (step.in * 0.5f);
        meter.outLeft.setTargetValue (step.out);
        meter.outRight.setTargetValue (step.out * 0.7f);

        for (int tick = 0; tick < 3; ++tick)
        {
            // The areas are fetched before the paint elsewhere, which moves the needles once more.
            // They must therefore still cover what is drawn when their own paint comes.
            const auto areas = meter.repaintMovingNeedles();

            if (step.paintElsewhere && tick == 0)
                paintOnScreen (elsewhere);

            paintOnScreen (areas);
        }
    }

    // Lets the last step finish, since a needle that is still moving would differ from the
    // snapshot for a harmless reason.
    for (int tick = 0; tick < 3; ++tick)
        paintOnScreen (meter.repaintMovingNeedles());

    ASSERT_TRUE (meter.repaintMovingNeedles().isEmpty()) << "the needles have settled";
    const auto whole = EditorTest::snapshot (meter);
    // Counted and checked once, as a check for each pixel could report up to 755 * 204 = 154020
    // failures.
    int differing = 0;

    for (int y = 0; y < screen.getHeight(); ++y)
        for (int x = 0; x < screen.getWidth(); ++x)
            differing += screen.getPixelAt (x, y) != whole.getPixelAt (x, y) ? 1 : 0;

    EXPECT_EQ (differing, 0);

    // A move of the IN needles alone repaints nothing of the OUT dial's half.
    meter.inLeft.setTargetValue (0.7f);
    const auto areas = meter.repaintMovingNeedles();
    EXPECT_FALSE (areas.isEmpty());
    EXPECT_FALSE (areas.intersectsRectangle (meter.getLocalBounds().withTrimmedLeft (meter.getWidth() / 2)));
}
