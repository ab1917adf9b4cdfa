#include "editor/DropShadow.h"
#include "EditorTestSupport.h"

namespace
{
juce::Image renderShadow (const DropShadow& shadow, const juce::Path& shape)
{
    juce::Image image (juce::Image::ARGB, 100, 100, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    shadow.render (g, shape);
    return image;
}

juce::Path disc()
{
    juce::Path path;
    path.addEllipse (30.0f, 30.0f, 40.0f, 40.0f);
    return path;
}
} // namespace

TEST (DropShadow, OuterShadowIsOffsetAndBlurred)
{
    const auto image = renderShadow ({ juce::Colours::black.withAlpha (0.55f), 4, { 0, 8 } }, disc());

    // Under the shape's centre the shadow is at full strength; its alpha is the colour's.
    EXPECT_NEAR (image.getPixelAt (50, 58).getAlpha(), 140, 3);
    // Offset downwards: more below the disc than above it.
    EXPECT_GT (image.getPixelAt (50, 74).getAlpha(), image.getPixelAt (50, 34).getAlpha());
    EXPECT_EQ (image.getPixelAt (50, 25).getAlpha(), 0);
    // Blurred: the edge below fades over several pixels instead of stopping.
    const auto a1 = image.getPixelAt (50, 76).getAlpha();
    const auto a2 = image.getPixelAt (50, 78).getAlpha();
    const auto a3 = image.getPixelAt (50, 80).getAlpha();
    EXPECT_GT (a1, a2);
    EXPECT_GT (a2, a3);
    EXPECT_GT (a2, 0);
}

TEST (DropShadow, SpreadGrowsTheShadow)
{
    const auto plain = renderShadow ({ juce::Colours::black, 2, {} }, disc());
    const auto spread = renderShadow ({ juce::Colours::black, 2, {}, 6 }, disc());
    EXPECT_EQ (plain.getPixelAt (50, 24).getAlpha(), 0);
    EXPECT_GT (spread.getPixelAt (50, 26).getAlpha(), 200);
}

TEST (DropShadow, InnerShadowShadesOnlyTheInside)
{
    const auto image = renderShadow ({ juce::Colours::black, 4, { 0, 4 }, 0, true }, disc());

    EXPECT_EQ (image.getPixelAt (50, 20).getAlpha(), 0) << "nothing outside the shape";
    EXPECT_EQ (image.getPixelAt (50, 80).getAlpha(), 0);
    // The offset moves the outside down, so the top edge inside is darker than the bottom edge.
    EXPECT_GT (image.getPixelAt (50, 32).getAlpha(), image.getPixelAt (50, 68).getAlpha());
    EXPECT_LT (image.getPixelAt (50, 50).getAlpha(), 10) << "the middle stays light";
}

TEST (DropShadow, EmptyShapeDrawsNothing)
{
    const auto image = renderShadow ({ juce::Colours::black, 4, { 0, 8 } }, {});
    EXPECT_EQ (EditorTest::shareDifferentFrom (image, image.getBounds(), juce::Colours::transparentBlack, 0), 0.0f);
}
