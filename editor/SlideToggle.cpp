/*
 * Draws a switch with two or three labelled cells and a knob that slides between them. targetIndex
 * is the chosen cell, and knobPosition is where the knob is drawn, in cells and with fractions;
 * the timer eases the second towards the first, and paint() derives the knob's place and colour
 * from it. A click moves nothing by itself: mouseDown() only reports it, and the owner answers
 * with setIndex().
 */
#include "editor/SlideToggle.h"

#include <cmath>

namespace
{
const juce::Colour trackFill (0xff1a1c24);
const juce::Colour trackOutline (0xff2a2c36);
} // namespace

SlideToggle::~SlideToggle()
{
    stopTimer();
}

void SlideToggle::setLabels (const juce::String& label0, const juce::String& label1)
{
    setLabels (label0, label1, {});
}

void SlideToggle::setLabels (const juce::String& label0, const juce::String& label1, const juce::String& label2)
{
    // An empty third label is what makes this a two-position switch; the overload above relies on
    // it.
    const auto positions = label2.isEmpty() ? 2 : 3;

    // Unchanged labels cause no repaint, so this can be called repeatedly at little cost.
    if (labels[0] == label0 && labels[1] == label1 && labels[2] == label2 && numPositions == positions)
        return;

    labels[0] = label0;
    labels[1] = label1;
    labels[2] = label2;
    numPositions = positions;
    repaint();
}

void SlideToggle::setColours (juce::Colour colour0, juce::Colour colour1, juce::Colour colour2, juce::Colour text)
{
    if (positionColours[0] == colour0 && positionColours[1] == colour1 && positionColours[2] == colour2
        && textColour == text)
        return;

    positionColours[0] = colour0;
    positionColours[1] = colour1;
    positionColours[2] = colour2;
    textColour = text;
    repaint();
}

void SlideToggle::setIndex (int index, bool animate)
{
    // Out-of-range indexes go to the nearest end: with three positions, -1 becomes 0 and 7 becomes
    // 2.
    const auto i = index < 0 ? 0 : juce::jmin (index, numPositions - 1);

    if (i == targetIndex)
        return;

    targetIndex = i;

    if (animate)
    {
        startTimer (16);
    }
    else
    {
        // A slide still running needs no stop here: its next tick finds nothing remaining and ends
        // the timer.
        knobPosition = (float) i;
        repaint();
    }
}

// Blocks clicks on one position and fades its label; setIndex() can still select it. Positions
// outside the array are ignored.
void SlideToggle::setPositionEnabled (int position, bool enabled)
{
    if (! juce::isPositiveAndBelow (position, (int) positionEnabled.size())
        || positionEnabled[(size_t) position] == enabled)
        return;

    positionEnabled[(size_t) position] = enabled;
    repaint();
}

void SlideToggle::setTypeface (juce::Typeface::Ptr face)
{
    typeface = std::move (face);
    repaint();
}

void SlideToggle::setFontHeight (float height)
{
    fontHeight = height;
    repaint();
}

void SlideToggle::timerCallback()
{
    const auto remaining = (float) targetIndex - knobPosition;

    // Each tick covers 28 percent of what is left, so a move from 0 to 1 passes 0.28, 0.48 and
    // 0.63. Steps shrink without arriving, so within 0.005 the knob snaps to the target and the
    // timer stops.
    if (std::abs (remaining) > 0.005f)
    {
        knobPosition += 0.28f * remaining;
    }
    else
    {
        knobPosition = (float) targetIndex;
        stopTimer();
    }

    repaint();
}

void SlideToggle::mouseDown (const juce::MouseEvent& event)
{
    if (! isEnabled())
        return;

    // At least 1, since the next step divides by it. With three positions and a width of 150, a
    // click at x = 60 gives 1.2 and so position 1; the limit catches a click at the far edge.
    const auto width = juce::jmax (1, getWidth());
    const auto position = juce::jlimit (0, numPositions - 1,
                                        (int) ((float) numPositions * (float) event.x / (float) width));

    if (! positionEnabled[(size_t) position])
        return;

    // JUCE 7 counts only the right button as a pop-up click on this platform; ctrl counts too.
    const auto popup = event.mods.isPopupMenu() || event.mods.isCtrlDown();

    // One handler runs per click, the most detailed one that is set. With onClick alone, as
    // PresetRow uses it, the owner does not learn which side was clicked.
    if (onChange)
        onChange (position, popup);
    else if (onIndex)
        onIndex (position);
    else if (onClick)
        onClick();
}

float SlideToggle::contentAlpha() const
{
    // The "visuallyDisabled" property dims the switch like a disabled one but leaves it clickable,
    // since mouseDown() checks isEnabled() alone.
    const auto dimmed = ! isEnabled() || (bool) getProperties().getWithDefault ("visuallyDisabled", false);
    return dimmed ? 0.3f : 1.0f;
}

juce::Colour SlideToggle::getLabelColour (int position) const
{
    const auto slot = (size_t) juce::jlimit (0, 3, position);
    auto gain = contentAlpha();

    if (! positionEnabled[slot])
        gain *= 0.2f;

    // A label takes its position's colour while the knob is less than half a cell away, so the
    // highlight changes over midway through a slide.
    const auto base = std::abs (knobPosition - (float) position) < 0.5f ? positionColours[slot]
                                                                       : textColour.withAlpha ((juce::uint8) 89);
    // Scales the colour's own alpha: an unselected label at 89 becomes 27 on a dimmed switch, and
    // 5 if its position is disabled as well.
    return base.withAlpha ((juce::uint8) juce::jmin (255, juce::roundToInt ((float) base.getAlpha() * gain)));
}

void SlideToggle::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto alpha = contentAlpha();

    g.setColour (trackFill);
    g.fillRoundedRectangle (bounds, 4.0f);
    // The half-pixel inset centres the one-pixel outline on whole pixels, and the limits at 0 keep
    // a tiny switch from getting a negative size.
    g.setColour (trackOutline);
    g.drawRoundedRectangle (bounds.getX() + 0.5f, bounds.getY() + 0.5f, juce::jmax (0.0f, bounds.getWidth() - 1.0f),
                            juce::jmax (0.0f, bounds.getHeight() - 1.0f), 4.0f, 1.0f);

    const auto cell = bounds.getWidth() / (float) numPositions;
    const juce::Rectangle<float> knob (bounds.getX() + cell * knobPosition, bounds.getY(), cell, bounds.getHeight());

    // Between two neighbouring positions the knob blends their colours.
    const auto blend = [this] (int from, float t)
    {
        return positionColours[(size_t) from].interpolatedWith (positionColours[(size_t) from + 1],
                                                                 juce::jlimit (0.0f, 1.0f, t));
    };
    // With three positions, a knob at 1.4 shows colour 1 blended 40 percent towards colour 2. At
    // exactly 1 both neighbouring blends give colour 1, so the colour does not jump.
    const auto knobColour = numPositions == 2 || knobPosition <= 1.0f ? blend (0, knobPosition)
                            : knobPosition > 2.0f                     ? blend (2, knobPosition - 2.0f)
                                                                      : blend (1, knobPosition - 1.0f);

    g.setColour (knobColour.withMultipliedAlpha (0.18f * alpha));
    g.fillRoundedRectangle (knob, 4.0f);
    g.setColour (knobColour.withMultipliedAlpha (0.7f * alpha));
    g.drawRoundedRectangle (knob.getX() + 0.5f, knob.getY() + 0.5f, juce::jmax (0.0f, knob.getWidth() - 1.0f),
                            juce::jmax (0.0f, knob.getHeight() - 1.0f), 4.0f, 1.0f);

    // A highlight over the top 40 percent of the knob, fading to nothing at its lower edge.
    const auto gloss = knob.withHeight (0.4f * bounds.getHeight());
    g.setGradientFill (juce::ColourGradient (knobColour.withMultipliedAlpha (0.1f * alpha), gloss.getCentreX(),
                                             gloss.getY(), juce::Colours::transparentBlack, gloss.getCentreX(),
                                             gloss.getBottom(), false));
    g.fillRoundedRectangle (gloss, 4.0f);

    g.setColour (trackOutline.withAlpha ((juce::uint8) 128));

    for (int i = 1; i < numPositions; ++i)
    {
        const auto x = bounds.getX() + (float) i * cell;
        g.drawLine (x, bounds.getY() + 4.0f, x, bounds.getBottom() - 4.0f, 1.0f);
    }

    g.setFont (typeface != nullptr ? juce::Font (typeface).withHeight (fontHeight) : juce::Font (fontHeight));

    // Labels come last so that the knob and its gloss lie beneath them.
    for (int i = 0; i < juce::jmin (numPositions, 4); ++i)
    {
        g.setColour (getLabelColour (i));
        g.drawText (labels[(size_t) i], juce::Rectangle<float> (bounds.getX() + (float) i * cell, bounds.getY(), cell,
                                                                bounds.getHeight()),
                    juce::Justification::centred, false);
    }
}
