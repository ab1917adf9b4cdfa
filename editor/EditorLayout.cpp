/*
 * Lays out and paints the editor window, with everything derived from its current size. A resize
 * builds one Grid of scaled, rounded lengths and hands it to the layout steps in turn: header, top
 * section, main row, extended row, meter decorations, footer, then fonts. Some steps leave results
 * for later ones: the meter decorations read the bounds the top section gave rmsMeter, and the
 * footer step stores the rectangles that painting fills as bars. Painting draws a cached
 * background image, re-rendered when a layout has marked it dirty or its pixel size no longer
 * matches, then the two bands and the footer bars over it.
 */
#include "editor/AmalgoraEditor.h"

#include "diagnostics/DiagnosticsLogger.h"
#include "editor/Theme.h"
#include "processor/AmalgoraProcessor.h"

// Every length is a design-unit length scaled by s and rounded on its own; positions are sums of such
// rounded lengths. Columns are whole pixels of the inner width / 7, so at 150 % a rectangle is 1.5 times its
// 100 % value only where no column width enters it.
struct AmalgoraEditor::Grid
{
    // Adds up the vertical stack from top to bottom, so later values depend on earlier ones. At s
    // = 1 topHeight is 226, gridY is 50 + 226 + 38 = 314, gridContent is 200 and gridHeight is
    // 230, so the main row ends at 544.
    Grid (int w, int h, float progress)
        : width (w), height (h), s ((float) w * widthToScale), p (progress)
    {
        topY = r (50);
        // The sum mirrors the strips beside the meter: a 26 line for the value labels, the knob
        // (82), gap (8), caption (18), gap (6), then three 26 buttons with two gaps of 4. A height
        // changed in layoutTopSection has to be changed here as well.
        topHeight = r (6) + 4 * r (26) + 2 * r (4) + r (8) + r (18) + r (82);
        gridY = topY + topHeight + r (38);
        gridContent = 2 * r (4) + 3 * r (26) + r (6) + r (8) + r (18) + r (82);
        // The extra 2 * r(4) + r(22) under the controls is where the layout toggle button sits in
        // the extended layout.
        gridHeight = r (22) + 2 * r (4) + gridContent;
        x0 = r (8);
        // Integer division drops the remainder: a width of 1100 at s = 1 gives 1084 / 7 = 154, and
        // the 6 pixels left over stay empty at the right edge.
        column = (width - 2 * r (8)) / 7;
        // Grows from r(4) to r(10) as p goes from 0 to 1, so the extended row slides down a little
        // while it opens.
        extendedGap = juce::roundToInt ((float) r (4) + (float) (r (10) - r (4)) * p);
        extendedY = gridY + gridHeight + extendedGap;
        // Takes whatever the window leaves, clamped at zero for short windows. At s = 1 and p = 1
        // it is height - 604, so a height of 830 gives 226 from y = 554, ending at 780, which is
        // 10 above the footer band. The gap is added to extendedY and subtracted here, so the
        // row's bottom edge stays put while p changes.
        extendedHeight = juce::jmax (0, height - 2 * r (40) - 2 * r (10) - topHeight - r (38) - gridHeight
                                            - extendedGap);
    }

    // Because each length is rounded alone, sums must be built from the same pieces wherever they
    // have to meet. At s = 1.1, 2 * r(4) is 8 but r(8) is 9.
    int r (float length) const { return juce::roundToInt (length * s); }

    // Cell i of a row: the column inset by r(8) on both sides.
    juce::Rectangle<int> cell (int i, int y, int h) const
    {
        return { x0 + i * column + r (8), y, column - 2 * r (8), h };
    }

    int width, height;
    float s, p;
    int topY, topHeight, gridY, gridContent, gridHeight, x0, column, extendedGap, extendedY, extendedHeight;
};

// Places the child components and refreshes the state that paint() reads. The top section must
// come before the meter decorations, which take their positions from rmsMeter's new bounds.
void AmalgoraEditor::resized()
{
    backgroundDirty = true;

    // While an animation runs, the row follows its progress; otherwise it is fully open or fully
    // closed according to extendedLayout.
    const auto progress = layoutAnimating ? layoutProgress : (extendedLayout ? 1.0f : 0.0f);
    const Grid grid (getWidth(), getHeight(), progress);

    // Stored as a whole percentage, so a scale of 1.25 becomes 125. The previous value returned by
    // exchange is not needed.
    audioProcessor.editorScale.exchange (juce::roundToInt (grid.s * 100.0f));
    knobRepaintMargin = grid.r (30);
    lookAndFeel.setScale (grid.s);
    clipCharOverlay.setScale (grid.s);
    eqResponseOverlay.setScale (grid.s);

    for (auto* knob : knobs)
        knob->setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);

    layoutHeader (grid);
    layoutTopSection (grid);
    layoutGridRow (grid);

    // At or below this threshold the extended row's knobs, captions and overlays are not touched
    // and keep the bounds of their last layout. Nothing here hides them.
    if (progress > 0.01f)
        layoutExtendedRow (grid);

    layoutMeterDecorations (grid);

    const auto toggleWidth = grid.r (40);
    const auto toggleHeight = grid.r (22);
    // In the extended layout the button fills the 22 units reserved at the bottom of the main row.
    // In the compact one it is centred between the end of the row's controls and the footer: at s
    // = 1 and height 600 those are 514 and 560, so the centre is 537 and the top 526. The choice
    // follows extendedLayout, not the progress, so the button changes place at once when the flag
    // does.
    const auto toggleY = extendedLayout ? grid.gridY + grid.gridContent + 2 * grid.r (4)
                                        : (grid.height + grid.gridContent + grid.gridY - grid.r (40)) / 2
                                              - toggleHeight / 2;
    layoutToggleButton.setBounds (grid.width / 2 - toggleWidth / 2, toggleY, toggleWidth, toggleHeight);

    layoutFooter (grid);
    applyScaledFonts (grid.s);

    if (resizeCorner != nullptr)
        resizeCorner->setBounds (grid.width - 16, grid.height - 16, 16, 16);
}

// Slots from the left and from the right of the band, each item inset by r(2) inside its slot.
void AmalgoraEditor::layoutHeader (const Grid& grid)
{
    const auto r = [&grid] (float length) { return grid.r (length); };
    // The band is the 40-unit header less 6 above and below, and less 8 at each side.
    auto band = juce::Rectangle<int> (0, r (6), grid.width, r (40) - 2 * r (6)).reduced (r (8), 0);

    // Cuts the next slot off the band and returns nothing, so the order of the calls below is the
    // order on screen. A null item only uses up space. Once the band runs out, JUCE's rectangle
    // hands back narrower and finally empty slots instead of overlapping ones.
    const auto fromLeft = [&] (juce::Component* item, int slot)
    {
        const auto area = band.removeFromLeft (r ((float) slot));

        if (item != nullptr)
            item->setBounds (area.reduced (r (2), 0));
    };

    const auto fromRight = [&] (juce::Component* item, int slot)
    {
        const auto area = band.removeFromRight (r ((float) slot));

        if (item != nullptr)
            item->setBounds (area.reduced (r (2), 0));
    };

    fromLeft (&mainBypassButton, 36);
    fromLeft (&polarityButton, 36);
    fromLeft (nullptr, 8);
    fromLeft (&undoButton, 36);
    fromLeft (&redoButton, 36);
    fromLeft (nullptr, 8);
    fromLeft (&presetBox, 200);
    fromLeft (nullptr, 8);
    fromLeft (&savePresetButton, 36);
    fromLeft (&loadPresetButton, 36);
    fromLeft (nullptr, 8);
    fromLeft (&abToggle, 60);
    fromLeft (&abCopyButton, 45);

    // The first call takes the outermost slot, so this side reads from right to left. It is cut
    // after the left side and therefore is the one that shrinks if the window is too narrow for
    // both.
    fromRight (&settingsButton, 30);
    fromRight (&helpButton, 30);
    fromRight (&oversampleButton, 35);
    fromRight (nullptr, 20);
    fromRight (&subLpfButton, 65);
    // The font height travels as a component property because applyScaledFonts() does not cover
    // this button; it has to be set again at each new scale.
    subLpfButton.getProperties().set ("fontHeight", 12.0 * grid.s);
    fromRight (nullptr, 20);
    fromRight (&modelFamilySwitch, 280);

    // Raised above their siblings without taking keyboard focus, which is what the false argument
    // means.
    subLpfButton.toFront (false);
    modelFamilySwitch.toFront (false);
}

// The two strips beside the meter: a trim knob, its caption and three buttons each.
void AmalgoraEditor::layoutTopSection (const Grid& grid)
{
    const auto r = [&grid] (float length) { return grid.r (length); };
    // One 26 line below topY, so the knobs start level with the bottom of the value labels over
    // the meter.
    const auto stripTop = r (10) + r (40) + r (26);

    const auto layoutStrip = [&] (int columnIndex, juce::Slider& knob, juce::Label& caption,
                                  std::initializer_list<juce::Component*> buttons)
    {
        // Inset by 2 * r(8) on each side, twice the inset of a grid cell, so these controls are
        // narrower than those in the row below. The full window height is just a generous supply
        // for the cuts that follow.
        auto strip = juce::Rectangle<int> (grid.x0 + columnIndex * grid.column + 2 * r (8), stripTop,
                                           grid.column - 4 * r (8), grid.height);
        knob.setBounds (strip.removeFromTop (r (82)));
        strip.removeFromTop (r (8));
        caption.setBounds (strip.removeFromTop (r (18)));
        strip.removeFromTop (r (6));

        for (auto* button : buttons)
        {
            button->setBounds (strip.removeFromTop (r (26)).reduced (r (2), 0));
            strip.removeFromTop (r (4));
        }
    };

    layoutStrip (0, inputTrimKnob, inputTrimCaption, { &compensateGainButton, &unityButton, &bypassLinkedButton });
    layoutStrip (6, outputTrimKnob, outputTrimCaption, { &autoLevelButton, &clipOrderButton, &deltaButton });

    // Spans columns 1 to 5. The height leaves r(14) for the captions under the dials and a gap of
    // r(8) above them.
    rmsMeter.setBounds (grid.x0 + grid.column, grid.topY, 5 * grid.column, grid.topHeight - r (14) - r (8));
    rmsMeter.setColumnWidth ((float) grid.column);
}

// Fills the seven columns from a table, each with the same stack of knob, caption, switch or box,
// bypass and link. The cuts add up to gridContent, so a changed height here must also be changed
// in Grid.
void AmalgoraEditor::layoutGridRow (const Grid& grid)
{
    const auto r = [&grid] (float length) { return grid.r (length); };

    struct Column
    {
        juce::Slider& knob;
        juce::Label& caption;
        juce::Component& switchOrBox;
        juce::Component& bypass;
        juce::Component& link;
    };

    // The position in the table is the column on screen. The loop below runs to a fixed 7, so the
    // table must keep exactly that many rows.
    const Column columns[] {
        { tubeDriveKnob, tubeDriveCaption, expansionMsSwitch, tubeBypassButton, tubeLinkButton },
        { transToleranceKnob, transToleranceCaption, transPatternSwitch, transBypassButton, transLinkButton },
        { lowShelfGainKnob, lowShelfGainCaption, lowShelfPreTransSwitch, lowShelfBypassButton, lowShelfLinkButton },
        { highShelfGainKnob, highShelfGainCaption, highShelfPreTransSwitch, highShelfBypassButton,
          highShelfLinkButton },
        { analogClipToneKnob, analogClipToneCaption, clipperPosSwitch, clipBypassButton, clipLinkButton },
        { hpfResonanceKnob, hpfResonanceCaption, hpfTightSwitch, hpfBypassButton, filterLinkButton },
        { lpfResonanceKnob, lpfResonanceCaption, lpfScaleBox, lpfBypassButton, lpfLinkButton },
    };

    for (int i = 0; i < 7; ++i)
    {
        const auto& c = columns[i];
        auto cell = grid.cell (i, grid.gridY, grid.gridHeight);
        c.knob.setBounds (cell.removeFromTop (r (82)));
        cell.removeFromTop (r (8));
        c.caption.setBounds (cell.removeFromTop (r (18)));
        cell.removeFromTop (r (6));
        c.switchOrBox.setBounds (cell.removeFromTop (r (26)).reduced (r (2), 0));
        cell.removeFromTop (r (4));
        c.bypass.setBounds (cell.removeFromTop (r (26)).reduced (r (2), 0));
        cell.removeFromTop (r (4));
        c.link.setBounds (cell.removeFromTop (r (26)).reduced (r (2), 0));
    }
}

// Two knobs stacked in columns 0, 1 and 4, cut from what is left of the row (so they shrink to nothing
// while the row opens); the overlays over columns 2-3 and 5-6, with a margin for their shadows.
void AmalgoraEditor::layoutExtendedRow (const Grid& grid)
{
    // The stack needs 2 * (82 + 8 + 18) + 6 = 222 units; with less height the lower items are cut
    // short first, since each cut takes only what remains.
    const auto r = [&grid] (float length) { return grid.r (length); };

    const auto stack = [&] (int columnIndex, juce::Slider& upper, juce::Label& upperCaption, juce::Slider& lower,
                            juce::Label& lowerCaption)
    {
        auto cell = grid.cell (columnIndex, grid.extendedY, grid.extendedHeight);
        upper.setBounds (cell.removeFromTop (r (82)));
        cell.removeFromTop (r (8));
        upperCaption.setBounds (cell.removeFromTop (r (18)));
        cell.removeFromTop (r (6));
        lower.setBounds (cell.removeFromTop (r (82)));
        cell.removeFromTop (r (8));
        lowerCaption.setBounds (cell.removeFromTop (r (18)));
    };

    stack (0, analogExpansionKnob, analogExpansionCaption, amplitudeLfoKnob, amplitudeLfoCaption);
    stack (1, hysteresisKnob, hysteresisCaption, hysteresisBloomKnob, hysteresisBloomCaption);
    stack (4, analogClipCharKnob, analogClipCharCaption, clipSymmetryKnob, clipSymmetryCaption);

    // While the row opens, the overlays are cut to the row's height as the knobs are, so that they never
    // reach into the footer band.
    const auto overlayHeight = juce::jmin (2 * (r (8) + r (18) + r (82)) + r (6), grid.extendedHeight);
    // The union also covers the gutter between the two cells. With 150-pixel columns at s = 1,
    // cells 2 and 3 span x = 316 to 600, and the margin widens that to 298 to 618.
    const auto overlayArea = [&] (int firstColumn)
    {
        return grid.cell (firstColumn, grid.extendedY, overlayHeight)
            .getUnion (grid.cell (firstColumn + 1, grid.extendedY, overlayHeight))
            .expanded (r (18));
    };

    eqResponseOverlay.setBounds (overlayArea (2));
    clipCharOverlay.setBounds (overlayArea (5));
}

// Value labels above the dials, the "RMS" captions below them, and the peak column between them.
void AmalgoraEditor::layoutMeterDecorations (const Grid& grid)
{
    const auto r = [&grid] (float length) { return grid.r (length); };
    const auto meterX = rmsMeter.getX();
    const auto meterRight = rmsMeter.getRight();
    const auto c = grid.column;
    // The labels come in pairs around an axis one column in from each edge of the meter. The left
    // label of a pair is right-justified and the right one left-justified, so both numbers hug the
    // axis with r(16) between them.
    const auto halfGap = r (16) / 2;
    const auto labelY = grid.topY;
    const auto captionY = grid.topY + grid.topHeight - r (14);

    meterValueLabels[0].setBounds (meterX + c - halfGap - r (52), labelY, r (52), r (26));
    meterValueLabels[0].setJustificationType (juce::Justification::centredRight);
    meterValueLabels[1].setBounds (meterX + c + halfGap, labelY, r (52), r (26));
    meterValueLabels[1].setJustificationType (juce::Justification::centredLeft);
    meterValueLabels[2].setBounds (meterRight - c - halfGap - r (52), labelY, r (52), r (26));
    meterValueLabels[2].setJustificationType (juce::Justification::centredRight);
    meterValueLabels[3].setBounds (meterRight - c + halfGap, labelY, r (52), r (26));
    meterValueLabels[3].setJustificationType (juce::Justification::centredLeft);

    rmsInLabel.setBounds (meterX + c - r (56) / 2, captionY, r (56), r (14));
    rmsOutLabel.setBounds (meterRight - c - r (56) / 2, captionY, r (56), r (14));

    // Only the x position and width of the middle column are wanted, hence the zero y and height.
    const auto peakCell = grid.cell (3, 0, 0);
    const auto peakTop = r (10) + r (40) + r (26);
    // Starts below the value labels and ends level with the bottom of rmsMeter: at s = 1 from 76
    // to 254.
    peakColumnArea = { peakCell.getX(), peakTop, peakCell.getWidth(),
                       grid.topY + grid.topHeight - r (14) - r (8) - peakTop };
    peakHoverArea.setBounds (peakColumnArea);

    const auto cx = (float) peakColumnArea.getX() + (float) peakColumnArea.getWidth() * 0.5f;
    const auto g = 3.0f * grid.s;
    // The bar takes 18 % of the column but stops growing at 22.5 units. A 134-pixel column at s =
    // 1 would give 24.12, so 22.5 applies, and the two captions are centred 3 + 22.5 + 0.5 = 26
    // pixels either side of the middle.
    const auto barWidth = juce::jmin (0.18f * (float) peakColumnArea.getWidth(), 22.5f * grid.s);
    const auto centredOn = [&] (juce::Label& label, float centre)
    { label.setBounds (juce::roundToInt (centre) - r (36) / 2, captionY, r (36), r (14)); };
    centredOn (inLabel, cx - g - barWidth - grid.s / 2.0f);
    centredOn (outLabel, cx + g + barWidth + grid.s / 2.0f);

    const auto centre = peakColumnArea.getX() + peakColumnArea.getWidth() / 2;
    peakValueLabels[0].setBounds (centre - r (48) - r (2), labelY, r (48), r (26));
    peakValueLabels[1].setBounds (centre + r (2), labelY, r (48), r (26));

    // rmsMeter's bounds enclose this area, so it has to lie in front for the mouse to reach it
    // first.
    peakHoverArea.toFront (false);
}

// The footer band: home and credit from the left; the readouts from the right; the title in between.
void AmalgoraEditor::layoutFooter (const Grid& grid)
{
    const auto r = [&grid] (float length) { return grid.r (length); };
    // The same 28-unit inner height as in the header, measured up from the bottom edge. Every cut
    // below narrows this one band, so adding or resizing an item shifts all those further in and
    // takes the space from the title.
    auto band = juce::Rectangle<int> (r (8), grid.height - r (40) + r (6), grid.width - 2 * r (8),
                                      r (40) - 2 * r (6));
    const auto barInset = [&] (juce::Rectangle<int> area) { return area.reduced (0, r (2)); };

    homeButton.setBounds (band.removeFromLeft (r (30)).reduced (r (2), 0));
    creditLabel.setBounds (band.removeFromLeft (r (110)));

    // Kept empty at the right end of the footer.
    band.removeFromRight (r (90));

    // Without the GPU button neither its slot nor its gap is cut, so the readouts move 54 units to
    // the right.
    if (gpuAvailable)
    {
        band.removeFromRight (r (6));
        gpuButton.setBounds (band.removeFromRight (r (48)));
        gpuButton.getProperties().set ("fontHeight", 11.0 * grid.s);
    }

    band.removeFromRight (r (20));
    // The sum matches the pieces cut from it below: caption 20, value 40, gap 4, bar 6. The value
    // label gets the remainder, so a changed part must be changed in both places.
    cpuArea = band.removeFromRight (r (6) + r (4) + r (40) + r (20));
    {
        auto area = cpuArea;
        cpuCaption.setBounds (area.removeFromLeft (r (20)));
        cpuBar.setBounds (barInset (area.removeFromRight (r (6))));
        area.removeFromRight (r (4));
        cpuValueLabel.setBounds (area);
    }

    band.removeFromRight (r (20));
    // Stored for paint(), which draws the bar across the whole area. The caption and value are
    // inset by r(4) so that their text keeps clear of the bar's outline.
    dryWetBar.area = band.removeFromRight (r (50) + 2 * r (4) + r (42));
    {
        auto area = dryWetBar.area.reduced (r (4), 0);
        dryWetCaption.setBounds (area.removeFromLeft (r (50)));
        dryWetValueLabel.setBounds (area);
    }

    band.removeFromRight (r (20));
    gainReductionArea = band.removeFromRight (r (46) + r (4) + r (6));
    {
        auto area = gainReductionArea;
        gainReductionBar.setBounds (barInset (area.removeFromRight (r (6))));
        area.removeFromRight (r (4));
        gainReductionValueLabel.setBounds (area);
    }

    band.removeFromRight (r (4));
    // 100 units less the two insets of 4 leave 92: 42 for the caption and 50 for the value.
    ceilingBar.area = band.removeFromRight (r (100));
    {
        auto area = ceilingBar.area.reduced (r (4), 0);
        ceilingCaption.setBounds (area.removeFromLeft (r (42)));
        ceilingValueLabel.setBounds (area);
    }

    // Takes whatever is left between the two sides, so it is centred in the remaining gap and not
    // in the window. It goes to the back so that it cannot cover its neighbours.
    titleLabel.setBounds (band);
    titleLabel.toBack();
}

// Sets text heights from the scale; it runs at the end of each layout, so a font size set
// elsewhere on these components is overwritten by the next resize.
void AmalgoraEditor::applyScaledFonts (float s)
{
    // Keeps the typeface and style the look-and-feel picks for the label and replaces only the
    // height.
    const auto labelFont = [this] (juce::Label& label, float height)
    { return lookAndFeel.getLabelFont (label).withHeight (height); };

    for (auto* label : { &creditLabel, &cpuCaption, &cpuValueLabel, &dryWetCaption, &dryWetValueLabel,
                         &gainReductionValueLabel })
        label->setFont (labelFont (*label, 10.0f * s));

    for (auto* label : { &ceilingCaption, &ceilingValueLabel })
    {
        const auto font = labelFont (*label, 10.0f * s);

        // Font and repaint are skipped when nothing changed, so a layout at an unchanged scale
        // costs these labels no redraw.
        if (label->getFont() != font)
        {
            label->setFont (font);
            label->repaint();
        }
    }

    titleLabel.setFont (labelFont (titleLabel, 11.0f * s));

    if (titleLabel.getJustificationType() != juce::Justification::centred)
    {
        titleLabel.setJustificationType (juce::Justification::centred);
        titleLabel.repaint();
    }

    // Only stored here, not applied to the label. The height is rounded to a whole pixel: at s =
    // 1.25, 13.75 becomes 14.
    valuePopupFont = labelFont (valuePopupLabel, (float) juce::roundToInt (11.0f * s));

    for (auto* label : { &inLabel, &outLabel, &rmsInLabel, &rmsOutLabel, &peakValueLabels[0], &peakValueLabels[1],
                         &meterValueLabels[0], &meterValueLabels[1], &meterValueLabels[2], &meterValueLabels[3] })
        label->setFont (labelFont (*label, 13.0f * s));

    for (auto* toggle : { &hpfTightSwitch, &clipperPosSwitch, &expansionMsSwitch, &transPatternSwitch, &abToggle,
                          &modelFamilySwitch, &lowShelfPreTransSwitch, &highShelfPreTransSwitch })
    {
        toggle->setTypeface (lookAndFeel.getPlayTypeface());
        toggle->setFontHeight (12.0f * s);
    }

    const auto japanese = lookAndFeel.getJapaneseTypeface();
    // Falls back to JUCE's default font at the same height when no Japanese typeface is available.
    const auto helpFont = japanese != nullptr ? juce::Font (japanese).withHeight (13.0f * s) : juce::Font (13.0f * s);

    if (helpLabel.getFont() != helpFont)
        helpLabel.setFont (helpFont);
}

// Draws what lies beneath the child components. JUCE paints a parent before its children, so the
// footer labels appear on top of the bars drawn here.
void AmalgoraEditor::paint (juce::Graphics& g)
{
    recordPostPaint();
    paintedSinceMinimisedCheck = true;

    const auto width = getWidth();
    const auto height = getHeight();
    const auto clip = g.getClipBounds();
    const auto clipArea = (double) clip.getWidth() * (double) clip.getHeight();

    // A paint counts as full once its clip covers at least 90 % of the window: for 1000 x 600 that
    // is 540000 square pixels.
    if (clipArea >= 0.9 * (double) width * (double) height)
        ++fullPaintCount;

    // The paint's duration and area go to the logger however the paint ends.
    auto& logger = DiagnosticsLogger::getInstance();
    // Read once, so that logging switched on in the middle of a paint cannot record a duration
    // with no start time.
    const auto timed = logger.enabled.load();
    const auto started = timed ? logger.now() : 0.0;
    const auto areaThousands = (float) (clipArea / 1000.0);
    // Captures by reference, so it must stay declared after the values it uses: locals are
    // destroyed in reverse order, and the guard runs while they still exist.
    const juce::ScopeGuard timing { [&] { if (timed) recordPaintTiming (started, areaThousands); } };

    const auto s = (float) width / (float) baseWidth;
    const auto band = juce::roundToInt (40.0f * s);
    // Rounds to zero when s falls below one half, and the two separating lines then disappear.
    const auto hairline = juce::roundToInt (s);

    // Used when no display is found for the window's centre.
    auto displayScale = 2.0f;

    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForPoint (
            localPointToGlobal (getLocalBounds().getCentre())))
        displayScale = (float) display->scale;

    // The image is kept in physical pixels to stay sharp: a width of 1000 on a display at 1.5
    // needs 1500. Moving to a display with another scale changes this size and so triggers a new
    // render. The minimum of 1 keeps the image valid for an empty window.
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
    // Starts below the line and is a full band high, so it runs past the bottom edge by the line's
    // thickness, where it is clipped.
    g.fillRect (0, height - band + hairline, width, band);

    drawFooterBar (g, ceilingBar.area, ceilingBar.outline, ceilingBar.fraction, ceilingBar.fill);
    drawFooterBar (g, dryWetBar.area, dryWetBar.outline, dryWetBar.fraction, dryWetBar.fill);
}

// Rebuilds the cached image: base colour, then the glows in table order, then the grain. It is
// costly compared with drawing the finished image, which is why paint() calls it only when the
// cache is out of date.
void AmalgoraEditor::renderBackground (int physicalWidth, int physicalHeight, float displayScale)
{
    struct Glow
    {
        // Centre as fractions of the width and of the extended layout's height; the radius is a
        // fraction of the larger of the two. With 1000 x 700, the first glow is centred at (220,
        // 385) with a radius of 500.
        float fx, fy, fr;
        // Needs at least two entries, since the first and last become the gradient's ends and the
        // loop below walks those between. The positions of these two are not read; they act as 0
        // and 1.
        std::initializer_list<std::pair<double, juce::Colour>> stops;
    };

    const juce::Colour none = juce::Colours::transparentBlack;
    // The table's colours carry no alpha byte, so without withAlpha they would be fully
    // transparent.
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
    // Uses the editor's own extendedHeight, not the Grid field of that name. Taking the extended
    // layout's height even when the window is shorter keeps the glows in place when the row opens
    // or closes; whatever lies below the image is clipped.
    const auto fullHeight = (float) extendedHeight * width / (float) baseWidth;
    const juce::Rectangle<int> glowArea (0, 0, (int) width, (int) fullHeight);

    // Not cleared on creation, because the opaque fillAll below covers every pixel.
    backgroundImage = juce::Image (juce::Image::RGB, physicalWidth, physicalHeight, false, juce::SoftwareImageType());
    juce::Graphics g (backgroundImage);
    // Lets the rest of the drawing use the editor's logical coordinates while it fills physical
    // pixels.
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

    // Cleared only after the image is complete; the meter is then told that what lies behind it
    // has changed.
    backgroundDirty = false;
    ++backgroundRenderCount;
    rmsMeter.backdropChanged();
}

// Draws one footer bar as background, fill and outline. An empty area, such as one not yet laid
// out, draws nothing. The corner radius of 4 and the one-pixel outline do not follow the scale.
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
        // The clip keeps a fraction above 1 inside the bar, and the saved state lifts it again
        // before the outline is drawn. A fraction of 0.4 on a 100-pixel bar fills 40 pixels.
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (area);
        g.setColour (fill);
        g.fillRoundedRectangle (bounds.withWidth (bounds.getWidth() * fraction), 4.0f);
    }

    g.setColour (outline);
    // Moved in by half the stroke's width so that the whole line falls inside the area.
    g.drawRoundedRectangle (bounds.reduced (0.5f), 4.0f, 1.0f);
}
