#include "editor/AmalgoraEditor.h"

#include "editor/Theme.h"
#include "processor/AmalgoraProcessor.h"

// Every length is a design-unit length scaled by s and rounded on its own; positions are sums of such
// rounded lengths, so the layout at 150 % is exactly 1.5 times the one at 100 %.
void AmalgoraEditor::resized()
{
    backgroundDirty = true;

    const auto width = getWidth();
    const auto height = getHeight();
    const auto s = (float) width * widthToScale;
    const auto r = [s] (float length) { return juce::roundToInt (length * s); };

    audioProcessor.editorScale.exchange (juce::roundToInt (s * 100.0f));
    lookAndFeel.setScale (s);

    // Bands: header, top section (meters), grid row, extended row, footer.
    const auto topSectionY = r (50);
    const auto topSectionHeight = r (6) + 4 * r (26) + 2 * r (4) + r (8) + r (18) + r (82);
    const auto gridY = topSectionY + topSectionHeight + r (38);
    const auto gridContentHeight = 2 * r (4) + 3 * r (26) + r (6) + r (8) + r (18) + r (82);
    const auto x0 = r (8);
    const auto column = (width - 2 * r (8)) / 7;

    rmsMeter.setBounds (x0 + column, topSectionY, 5 * column, topSectionHeight - r (14) - r (8));

    const auto toggleWidth = r (40);
    const auto toggleHeight = r (22);
    const auto toggleY = extendedLayout ? gridY + gridContentHeight + 2 * r (4)
                                        : (height + gridContentHeight + gridY - r (40)) / 2 - toggleHeight / 2;
    layoutToggleButton.setBounds (width / 2 - toggleWidth / 2, toggleY, toggleWidth, toggleHeight);

    // Footer readouts, placed from the right edge of the band.
    const auto footerY = height - r (40) + r (6);
    const auto footerHeight = r (40) - 2 * r (6);
    auto right = width - r (8) - r (90);

    if (gpuAvailable)
        right -= r (6) + r (48);

    right -= r (20);
    const auto cpuWidth = r (6) + r (4) + r (40) + r (20);
    cpuArea = { right - cpuWidth, footerY, cpuWidth, footerHeight };
    cpuBar.setBounds (right - r (6), footerY + r (2), r (6), footerHeight - 2 * r (2));
    right = cpuArea.getX() - r (20);

    const auto dryWetWidth = r (50) + 2 * r (4) + r (42);
    dryWetBar.area = { right - dryWetWidth, footerY, dryWetWidth, footerHeight };
    right = dryWetBar.area.getX() - r (20);

    const auto gainReductionWidth = r (46) + r (4) + r (6);
    gainReductionArea = { right - gainReductionWidth, footerY, gainReductionWidth, footerHeight };
    gainReductionBar.setBounds (right - r (6), footerY + r (2), r (6), footerHeight - 2 * r (2));
    right = gainReductionArea.getX() - r (4);

    ceilingBar.area = { right - r (100), footerY, r (100), footerHeight };

    if (resizeCorner != nullptr)
        resizeCorner->setBounds (width - 16, height - 16, 16, 16);
}

void AmalgoraEditor::paint (juce::Graphics& g)
{
    const auto width = getWidth();
    const auto height = getHeight();
    const auto s = (float) width / (float) baseWidth;
    const auto band = juce::roundToInt (40.0f * s);
    const auto hairline = juce::roundToInt (s);

    auto displayScale = 2.0f;

    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForPoint (
            localPointToGlobal (getLocalBounds().getCentre())))
        displayScale = (float) display->scale;

    const auto physicalWidth = juce::jmax (1, juce::roundToInt ((float) width * displayScale));
    const auto physicalHeight = juce::jmax (1, juce::roundToInt ((float) height * displayScale));

    if (backgroundDirty || ! backgroundImage.isValid() || backgroundImage.getWidth() != physicalWidth
        || backgroundImage.getHeight() != physicalHeight)
        renderBackground (physicalWidth, physicalHeight, displayScale);

    g.drawImage (backgroundImage, getLocalBounds().toFloat());

    g.setColour (Theme::panel);
    g.fillRect (0, 0, width, band);
    g.setColour (Theme::accent.withAlpha (0.25f));
    g.fillRect (0, band, width, hairline);
    g.fillRect (0, height - band, width, hairline);
    g.setColour (Theme::panel);
    g.fillRect (0, height - band + hairline, width, band);

    drawFooterBar (g, ceilingBar.area, ceilingBar.outline, ceilingBar.fraction, ceilingBar.fill);
    drawFooterBar (g, dryWetBar.area, dryWetBar.outline, dryWetBar.fraction, dryWetBar.fill);
}

void AmalgoraEditor::renderBackground (int physicalWidth, int physicalHeight, float displayScale)
{
    struct Glow
    {
        float fx, fy, fr;
        std::initializer_list<std::pair<double, juce::Colour>> stops;
    };

    const juce::Colour none = juce::Colours::transparentBlack;
    const auto rgb = [] (juce::uint32 colour, float alpha) { return juce::Colour (colour).withAlpha (alpha); };
    const Glow glows[] {
        { 0.22f, 0.55f, 0.50f, { { 0.0, rgb (0xb03030, 0.65f) }, { 0.25, rgb (0xc04535, 0.45f) }, { 1.0, none } } },
        { 0.42f, 0.40f, 0.45f, { { 0.0, rgb (0x203080, 0.6f) }, { 1.0, none } } },
        { 0.65f, 0.38f, 0.50f, { { 0.0, rgb (0x18a070, 0.6f) }, { 0.25, rgb (0x30a878, 0.4f) }, { 1.0, none } } },
        { 0.60f, 0.35f, 0.22f, { { 0.0, rgb (0x98c840, 0.3f) }, { 1.0, none } } },
        { 0.82f, 0.45f, 0.38f, { { 0.0, rgb (0x2060c0, 0.55f) }, { 1.0, none } } },
        { 0.48f, 0.50f, 0.28f, { { 0.0, rgb (0x0c0a1a, 0.2f) }, { 1.0, none } } },
        { 0.50f, 0.45f, 0.65f, { { 0.0, none }, { 0.7, none }, { 1.0, rgb (0x050508, 0.2f) } } }, // vignette
    };

    const auto width = (float) getWidth();
    const auto fullHeight = (float) extendedHeight * width / (float) baseWidth;
    const juce::Rectangle<int> glowArea (0, 0, (int) width, (int) fullHeight);

    backgroundImage = juce::Image (juce::Image::RGB, physicalWidth, physicalHeight, false, juce::SoftwareImageType());
    juce::Graphics g (backgroundImage);
    g.addTransform (juce::AffineTransform::scale (displayScale));
    g.fillAll (juce::Colour (0xff101018));

    for (const auto& glow : glows)
    {
        const juce::Point<float> centre (glow.fx * width, glow.fy * fullHeight);
        const auto radius = glow.fr * juce::jmax (width, fullHeight);
        juce::ColourGradient gradient (glow.stops.begin()->second, centre,
                                       (glow.stops.end() - 1)->second, centre.translated (radius, 0.0f), true);

        for (auto stop = glow.stops.begin() + 1; stop != glow.stops.end() - 1; ++stop)
            gradient.addColour (stop->first, stop->second);

        g.setGradientFill (gradient);
        g.fillRect (glowArea);
    }

    if (grainTexture.isValid())
    {
        g.setTiledImageFill (grainTexture, 0, 0, 1.0f);
        g.fillRect (glowArea);
    }

    backgroundDirty = false;
    ++backgroundRenderCount;
}

void AmalgoraEditor::drawFooterBar (juce::Graphics& g, juce::Rectangle<int> area, juce::Colour outline,
                                    float fraction, juce::Colour fill)
{
    if (area.getWidth() < 1 || area.getHeight() < 1)
        return;

    const auto bounds = area.toFloat();
    g.setColour (juce::Colour (0xff121220));
    g.fillRoundedRectangle (bounds, 4.0f);

    if (fraction > 0.001f)
    {
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (area);
        g.setColour (fill);
        g.fillRoundedRectangle (bounds.withWidth (bounds.getWidth() * fraction), 4.0f);
    }

    g.setColour (outline);
    g.drawRoundedRectangle (bounds.reduced (0.5f), 4.0f, 1.0f);
}
