/*
 * Moves the processor's levels and the watched parameters into labels, bars, meters and knob
 * colours, once per tick. updateGainReductionColour takes the clipper's reduction into
 * heldGainReduction, from which the footer is drawn. updateMeters advances tickCount, which also
 * paces the text in updatePeaks and updateCeilingAndGainReduction. Most steps compare with the
 * last shown or painted value, and that value must be updated only when a change is really shown,
 * or slow drifts would be lost.
 */
#include "editor/AmalgoraEditor.h"

#include "editor/LevelColour.h"
#include "editor/Theme.h"
#include "processor/AmalgoraProcessor.h"

#include <cmath>
#include <utility>

// The tick's readouts: the footer's CPU, gain-reduction, ceiling and dry/wet displays, the meters, the
// peaks and the knob colours that follow the audio. Each changes (and repaints) only beyond a threshold.

namespace
{
const juce::Colour grey (0xff888888);
const juce::Colour inactiveOutline (0xff2a2c36);

float levelDbForKnob (float level)
{
    // Zero has no logarithm, so it gets the floor of -60 dB, as does anything quieter. A level of
    // 0.5 gives about -6 dB, and 0.0001 would be -80 dB but gives -60.
    return level > 0.0f ? juce::jmax (-60.0f, 20.0f * std::log10 (level)) : -60.0f;
}
} // namespace

void AmalgoraEditor::updateCpuReadout()
{
    const auto load = audioProcessor.cpuLoad.load();

    // From a shown load of 0.30, 0.34 changes nothing and 0.36 does. Written as a negated test so
    // that a load that is not a number also counts as no change.
    if (! (std::abs (load - lastCpuLoad) > 0.05f))
        return;

    lastCpuLoad = load;
    // The text may pass 100 while the bar stops at full: a load of 1.5 reads "150.0%".
    cpuValueLabel.setText (juce::String (juce::jlimit (0.0f, 999.0f, 100.0f * load), 1) + "%",
                           juce::dontSendNotification);
    cpuValueLabel.setColour (juce::Label::textColourId, levelColourForProportion (load));
    cpuBar.setValue (juce::jlimit (0.0f, 1.0f, load));
}

void AmalgoraEditor::updateMenuOutlines()
{
    // Safe to repeat on each tick, since setColour triggers a repaint only when the colour differs
    // from the one already set.
    presetBox.setColour (juce::ComboBox::outlineColourId,
                         Theme::accent.withAlpha ((juce::uint8) (presetPanel.isVisible() ? 178 : 89)));
    lpfScaleBox.setColour (juce::ComboBox::outlineColourId, lpfPanel.isVisible()
                                                                ? Theme::accent.withAlpha ((juce::uint8) 178)
                                                                : juce::Colour (0xff333355));
}

void AmalgoraEditor::updateCeilingAndGainReduction()
{
    // A parameter value of 0 gives -24 dB, 50 gives -12 dB and 100 gives 0 dB.
    const auto ceilingDb = watched (Watched::analogClipCeil) * 0.24f - 24.0f;

    if (ceilingDb != shownCeilingDb)
    {
        shownCeilingDb = ceilingDb;
        // Values that would round to zero are replaced by plain zero, so the text does not read
        // "-0.0 dB". A parameter value of 99.9 gives -0.024 dB and shows "0.0 dB".
        ceilingValueLabel.setText (juce::String (std::abs (ceilingDb) >= 0.05f ? ceilingDb : 0.0f, 1) + " dB",
                                   juce::dontSendNotification);
    }

    // Bypassing the clipper or the whole plug-in greys both displays and empties their bars. The
    // ceiling text keeps its number, as the setting itself still stands.
    if (watched (Watched::clipBypass) > 0.5f || watched (Watched::bypass) > 0.5f)
    {
        ceilingBarActive = false;
        ceilingCaption.setColour (juce::Label::textColourId, grey);
        ceilingValueLabel.setColour (juce::Label::textColourId, grey);
        ceilingBar.outline = inactiveOutline;
        ceilingBar.fraction = 0.0f;
        ceilingBar.fill = juce::Colours::transparentBlack;
        gainReductionBar.setValue (0.0f);
        gainReductionValueLabel.setText ("0.0 dB", juce::dontSendNotification);
        gainReductionValueLabel.setColour (juce::Label::textColourId, grey);
    }
    else
    {
        ceilingBarActive = true;
        const auto db = gainReductionDb (heldGainReduction);
        const auto f = gainReductionBarFraction (heldGainReduction);
        // The colour follows the reduction in steps of 1/64, so small movements do not alter the
        // outline or fill and force a repaint. A fraction of 0.30 becomes 19/64, about 0.297.
        const auto q = (float) juce::roundToInt (64.0f * f) / 64.0f;
        const auto c = f > 0.01f ? levelColourForProportion (q) : Theme::accent;

        ceilingCaption.setColour (juce::Label::textColourId, c);
        ceilingValueLabel.setColour (juce::Label::textColourId, Theme::text);
        ceilingBar.outline = c.withAlpha (0.7f);
        ceilingBar.fraction = watched (Watched::analogClipCeil) * 0.01f;
        ceilingBar.fill = levelColourForProportion (q).withAlpha (0.15f);
        gainReductionBar.setValue (f);

        // The number changes on every third tick so that it stays readable, but a reduction that
        // has ended shows as zero at once.
        if (tickCount % 3 == 0 || db <= 0.05f)
        {
            const auto reducing = db > 0.05f;
            gainReductionValueLabel.setText (reducing ? juce::String (db, 1) + " dB" : juce::String ("0.0 dB"),
                                             juce::dontSendNotification);
            gainReductionValueLabel.setColour (juce::Label::textColourId,
                                               reducing ? c : Theme::text.withAlpha (0.5f));
        }
    }

    repaintFooterBarIfChanged (ceilingBar, ceilingBarActive, paintedCeilingBar, paintedCeilingActive);
}

void AmalgoraEditor::updateDryWetReadout()
{
    const auto dryWet = watched (Watched::dryWet);

    if (dryWet != shownDryWet)
    {
        shownDryWet = dryWet;
        // The cast drops the decimals, so 33.7 shows as "33 %".
        dryWetValueLabel.setText (juce::String ((int) dryWet) + " %", juce::dontSendNotification);
    }

    // Delta monitoring, the mute and the bypass each make the bar inactive; the label keeps its
    // number and only turns grey.
    dryWetBarActive = ! (watched (Watched::deltaMonitor) > 0.5f) && ! dryWetMuted && ! (watched (Watched::bypass) > 0.5f);

    if (dryWetBarActive)
    {
        const auto mix = juce::jlimit (0.0f, 1.0f, dryWet * 0.01f);
        // The colour scale runs against the mix: 25 % wet is coloured as 0.75, fully wet as 0.
        const auto c = levelColourForProportion (1.0f - mix);
        dryWetCaption.setColour (juce::Label::textColourId, c);
        dryWetValueLabel.setColour (juce::Label::textColourId, Theme::text);
        dryWetBar.outline = c.withAlpha (0.7f);
        dryWetBar.fraction = mix;
        dryWetBar.fill = c.withAlpha (0.15f);
    }
    else
    {
        dryWetCaption.setColour (juce::Label::textColourId, grey);
        dryWetValueLabel.setColour (juce::Label::textColourId, grey);
        dryWetBar.outline = inactiveOutline;
        dryWetBar.fraction = 0.0f;
        dryWetBar.fill = juce::Colours::transparentBlack;
    }

    repaintFooterBarIfChanged (dryWetBar, dryWetBarActive, paintedDryWetBar, paintedDryWetActive);
}

// The painted copy holds the state at the last repaint request, not the last tick. Fraction
// changes up to 0.002 leave it alone, so they add up until they pass the threshold. Colours and
// the active flag must match exactly.
void AmalgoraEditor::repaintFooterBarIfChanged (FooterBarState& bar, bool active, FooterBarState& painted,
                                                bool& paintedActive)
{
    if (bar.outline == painted.outline && bar.fill == painted.fill && active == paintedActive
        && ! (std::abs (bar.fraction - painted.fraction) > 0.002f))
        return;

    painted = bar;
    paintedActive = active;
    repaint (bar.area);
}

//==================================================================================================
void AmalgoraEditor::updateMeters()
{
    // Read once, so the meters and their labels show the same values. The order, input left and
    // right and then output left and right, must match meterValueLabels, which may hold no more
    // than four.
    const float levels[] { audioProcessor.inputRms[0].load(), audioProcessor.inputRms[1].load(),
                           audioProcessor.outputRms[0].load(), audioProcessor.outputRms[1].load() };
    rmsMeter.inLeft.setTargetValue (levels[0]);
    rmsMeter.inRight.setTargetValue (levels[1]);
    rmsMeter.outLeft.setTargetValue (levels[2]);
    rmsMeter.outRight.setTargetValue (levels[3]);

    // The meters get new targets on each tick, the texts on every tenth. Running this before
    // updatePeaks lets the peak labels change on the same tick.
    if (++tickCount % 10 != 0)
        return;

    for (size_t i = 0; i < meterValueLabels.size(); ++i)
    {
        const auto dB = amplitudeToMeterDb (levels[i]);
        meterValueLabels[i].setText (formatMeterDb (dB), juce::dontSendNotification);
        meterValueLabels[i].setColour (juce::Label::textColourId, levelToColour (dB));
    }
}

// The held peaks fall by 0.92 a tick; the labels show the last reading, not the held value. A tick with no
// host block ended since the last one has no reading (large host blocks, a loaded machine): its peaks are
// 0 for the held values, and the labels keep what they showed instead of reading "-inf dB".
void AmalgoraEditor::updatePeaks()
{
    std::array<float, 4> peaks {};

    if (takeBlockPeaks (peaks))
        peakReading = peaks;

    // A higher peak is taken at once. A held 0.5 without a new peak goes to 0.46, then to about
    // 0.423.
    for (size_t i = 0; i < peaks.size(); ++i)
        heldPeaks[i] = peaks[i] >= heldPeaks[i] ? peaks[i] : heldPeaks[i] * 0.92f;

    if (tickCount % 10 != 0)
        return;

    for (size_t side = 0; side < 2; ++side)
    {
        // Side 0 joins entries 0 and 1, the input channels; side 1 joins entries 2 and 3, the
        // output channels.
        const auto dB = amplitudeToMeterDb (juce::jmax (peakReading[2 * side], peakReading[2 * side + 1]));
        peakValueLabels[side].setText (formatMeterDb (dB), juce::dontSendNotification);
        peakValueLabels[side].setColour (juce::Label::textColourId, levelToColour (dB));
    }
}

// Takes the processor's peaks when a block was published since the last take and none is being published.
// A take that a publication overlapped may hold part of a block; it is kept and joined with the next, so
// every reading holds whole blocks, the input and the output of the same ones.
bool AmalgoraEditor::takeBlockPeaks (std::array<float, 4>& peaks)
{
    const auto publications = audioProcessor.peakPublications.load();

    // The counter is odd while a block is being published. With 4 taken last, 6 allows a take, 7
    // means wait, and a later 6 holds nothing new.
    if (publications % 2 != 0 || publications == takenPeakPublications)
        return false;

    std::atomic<float>* sources[] { &audioProcessor.inputPeak[0], &audioProcessor.inputPeak[1],
                                    &audioProcessor.outputPeak[0], &audioProcessor.outputPeak[1] };

    // Each exchange reads and clears in one step, so a peak stored in between is not lost. The
    // maximum joins it with what an earlier, overlapped take left behind.
    for (size_t i = 0; i < partialPeakTake.size(); ++i)
        partialPeakTake[i] = juce::jmax (partialPeakTake[i], sources[i]->exchange (0.0f));

    takenPeakPublications = publications;

    // If the counter moved during the take, the values stay in partialPeakTake. Having started at
    // 6 and found 7, the next call at 8 sees a new count, takes again and joins both.
    if (audioProcessor.peakPublications.load() != publications)
        return false;

    // Handing the reading over also empties the partial take, so these peaks do not return in the
    // next one.
    peaks = std::exchange (partialPeakTake, {});
    return true;
}

void AmalgoraEditor::updateFlashCountdowns()
{
    // The button keeps the accent colour while the count is above zero and gets the panel colour
    // on the tick that reaches zero. After that it is left alone.
    const auto flash = [] (int& countdown, juce::TextButton& button)
    {
        if (countdown <= 0)
            return;

        --countdown;
        button.setColour (juce::TextButton::buttonColourId, countdown == 0 ? Theme::panel : Theme::accent);
    };

    flash (undoFlashCountdown, undoButton);
    flash (redoFlashCountdown, redoButton);

    // No button is coloured for this count here; setUpMenus gives it to presetRow.
    if (copyFlashCountdown > 0)
        --copyFlashCountdown;
}

void AmalgoraEditor::updateAutoLevelText()
{
    juce::String text ("AUTO LEVEL");

    switch (audioProcessor.loudness.loudnessPhase.load())
    {
        case LoudnessMeasurement::measuring:
            text = "Capturing...";
            break;

        case LoudnessMeasurement::finished:
        {
            // The plus sign is added by hand because the number conversion writes only a minus:
            // 1.26 becomes "+1.3 dB".
            const auto difference = audioProcessor.loudness.loudnessDifference.load();
            text = (difference >= 0.0f ? "+" : "") + juce::String (difference, 1) + " dB";
            break;
        }

        default:
            break;
    }

    if (autoLevelButton.getButtonText() != text)
        autoLevelButton.setButtonText (text);
}

// Only the clip-drive knob takes its colour from the gain reduction.
void AmalgoraEditor::updateGainReductionColour()
{
    // The louder reduction of the two channels counts. Both are then cleared, so the next tick
    // reads zero unless the processor has written again.
    const auto reduction = juce::jmax (audioProcessor.clipGainReduction[1].load(),
                                       audioProcessor.clipGainReduction[0].load());
    audioProcessor.clipGainReduction[0].store (0.0f);
    audioProcessor.clipGainReduction[1].store (0.0f);

    if (! (std::abs (reduction - heldGainReduction) > 0.002f))
        return;

    heldGainReduction = reduction;
    // The colour is stored as a signed int with the same bits, so a reader of the property must
    // cast it back to unsigned.
    analogClipToneKnob.getProperties().set (
        "levelColour", (int) levelColourForProportion (gainReductionBarFraction (reduction)).getARGB());
    markKnobDirty (&analogClipToneKnob);
}

void AmalgoraEditor::updateTrimKnobColours()
{
    const auto follow = [this] (std::array<std::atomic<float>, 2>& rms, float& lastDb, juce::Slider& knob)
    {
        const auto dB = levelDbForKnob (juce::jmax (rms[0].load(), rms[1].load()));

        if (! (std::abs (dB - lastDb) > 0.1f))
            return;

        // The new level is kept even if the colour stays the same. The property's set() returns
        // true only for a changed value, so the knob is marked dirty only when its look changes.
        lastDb = dB;

        // The knob and its ring show the level only by this colour.
        if (knob.getProperties().set ("levelColour", (int) levelToColour (dB).getARGB()))
            markKnobDirty (&knob);
    };

    follow (audioProcessor.inputRms, lastInputLevelDb, inputTrimKnob);
    follow (audioProcessor.outputRms, lastOutputLevelDb, outputTrimKnob);
}

void AmalgoraEditor::repaintPeakColumnIfChanged()
{
    // Without an area there are no segments to compute or repaint.
    if (peakColumnArea.isEmpty())
        return;

    // The LED bars show no more of a held peak than how many segments it lights: only the segments that
    // turn on or off are repainted.
    const auto s = (float) getWidth() * widthToScale;
    const auto segments = ControlPainters::peakSegmentCount (peakColumnArea.getHeight(), s);

    for (size_t bar = 0; bar < heldPeaks.size(); ++bar)
    {
        const auto lit = ControlPainters::litPeakSegments (heldPeaks[bar], segments);
        auto& painted = paintedPeakSegments[bar];

        if (lit == painted)
            continue;

        // Going from 9 to 12 lit segments, or back, repaints segments 9 to 11, counted from 0. The
        // test above guarantees a difference, so the upper index is never below the lower one.
        const auto lowest = ControlPainters::peakSegmentArea (peakColumnArea, bar, juce::jmin (lit, painted), s);
        const auto highest = ControlPainters::peakSegmentArea (peakColumnArea, bar, juce::jmax (lit, painted) - 1, s);
        repaint (lowest.getUnion (highest).getSmallestIntegerContainer().expanded (1));
        painted = lit;
    }
}

void AmalgoraEditor::repaintDirtyKnobs()
{
    if (dirtyKnobMask == 0)
        return;

    // The mask is taken and cleared together, so a knob marked later waits for the next call. Bit
    // i stands for knobs[i], which limits the list to 32 knobs.
    const auto mask = std::exchange (dirtyKnobMask, 0u);
    // The margin around a knob grows with the window: 28 pixels at a width of 1000.
    const auto margin = juce::roundToInt ((float) getWidth() * 0.027829314f);

    for (size_t i = 0; i < knobs.size(); ++i)
        if ((mask & (1u << i)) != 0)
            repaint (knobs[i]->getBounds().expanded (margin));
}
