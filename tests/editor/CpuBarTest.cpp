/*
 * Checks the CPU meter's two halves: which new values it accepts, and how an accepted value
 * becomes a filled, coloured bar in a snapshot.
 */
#include "editor/CpuBar.h"
#include "editor/LevelColour.h"
#include "EditorTestSupport.h"

TEST (CpuBar, IgnoresChangesBelowOneTwentieth)
{
    CpuBar bar;
    bar.setValue (0.04f);
    EXPECT_EQ (bar.getValue(), 0.0f);
    bar.setValue (0.05f);
    EXPECT_EQ (bar.getValue(), 0.05f);
    bar.setValue (0.06f);
    EXPECT_EQ (bar.getValue(), 0.05f);
    // Every comparison with NaN is false, so the shown value must survive it.
    bar.setValue (std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ (bar.getValue(), 0.05f);
}

TEST (CpuBar, FillsFromTheBottomInTheLevelColour)
{
    CpuBar bar;
    bar.setSize (10, 100);

    bar.setValue (0.5f);
    auto image = EditorTest::snapshot (bar);
    // Half load maps to -18 dB; the fill's edge is at y = 50, between the next two probes.
    const auto fill = levelToColour (0.5f * 36.0f - 36.0f);
    EXPECT_EQ (image.getPixelAt (5, 90).getARGB(), fill.getARGB());
    EXPECT_EQ (image.getPixelAt (5, 55).getARGB(), fill.getARGB());
    EXPECT_NE (image.getPixelAt (5, 45).getARGB(), fill.getARGB());

    // A tenth of a pixel of fill is not drawn: only the faint background remains.
    CpuBar tiny;
    tiny.setSize (10, 100);
    // The step through 0.06 is needed: 0.001 set straight from zero would be ignored as too small
    // a change.
    tiny.setValue (0.06f);
    tiny.setValue (0.001f);
    image = EditorTest::snapshot (tiny);
    EXPECT_EQ (image.getPixelAt (5, 99).getAlpha(), image.getPixelAt (5, 50).getAlpha());
    EXPECT_LT (image.getPixelAt (5, 99).getAlpha(), 0x30);
}
