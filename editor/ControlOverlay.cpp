/*
 * Paints button icons, knob rings, the peak bars and the help bubble on top of the editor's
 * children, using controls registered beforehand and a set of values passed in with each paint.
 * The paint call derives one scale from the editor's width, cuts open menus out of the clip, then
 * tests each element against what remains before handing it to the stateless painters. The
 * registered controls are held as plain pointers, so they must outlive the painting. Counters
 * record what was drawn until they are reset.
 */
#include "editor/ControlOverlay.h"

#include "editor/CustomLookAndFeel.h"
#include "editor/LevelColour.h"
#include "editor/OptionsPanel.h"
#include "editor/Theme.h"

namespace
{
// The bounds are taken in the parent's space and converted from there, so this also works for
// controls nested deeper than the editor's direct children.
juce::Rectangle<int> boundsInEditor (const juce::Component& component, const juce::Component& editor)
{
    return editor.getLocalArea (component.getParentComponent(), component.getBoundsInParent());
}
} // namespace

void ControlOverlay::addIcon (juce::Button& button, ControlPainters::Icon icon)
{
    icons.emplace_back (&button, icon);
}

void ControlOverlay::addRing (juce::Slider& knob, Ring ring)
{
    rings.emplace_back (&knob, ring);
}

void ControlOverlay::keepClearOf (const OptionsPanel& panel)
{
    clearPanels.push_back (&panel);
}

// Looks up with find, so asking about a knob that was never drawn gives 0 without adding an entry.
int ControlOverlay::getRingPaintCount (const juce::Slider& knob) const
{
    const auto found = ringPaints.find (&knob);
    return found != ringPaints.end() ? found->second : 0;
}

void ControlOverlay::resetPaintCounts()
{
    ringPaints.clear();
    totalRingPaints = 0;
    iconPaints = 0;
}

void ControlOverlay::paint (juce::Graphics& g, const juce::Component& editor, const Values& values,
                            CustomLookAndFeel& lookAndFeel)
{
    // An editor 1078 pixels wide gives a scale of about 1; half that width gives 0.5.
    const auto s = (float) editor.getWidth() * 0.0009276438f;

    {
        // The reduced clip ends with this block, so the help bubble below can still cover an open
        // menu.
        juce::Graphics::ScopedSaveState state (g);

        // Nothing of this is drawn over an open menu.
        juce::RectangleList<int> allowed (editor.getLocalBounds());

        for (const auto* panel : clearPanels)
        {
            if (! panel->isVisible())
                continue;

            allowed.subtract (boundsInEditor (*panel, editor));

            // A sub-panel is subtracted by its own bounds, since it may reach outside its panel.
            if (const auto* sub = panel->getSubPanel(); sub != nullptr && sub->isVisible() && ! sub->getBounds().isEmpty())
                allowed.subtract (boundsInEditor (*sub, editor));
        }

        g.reduceClipRegion (allowed);

        for (const auto& [button, icon] : icons)
        {
            if (! button->isVisible())
                continue;

            const auto bounds = button->getBoundsInParent().toFloat().transformedBy (button->getTransform());

            if (! g.clipRegionIntersects (bounds.getSmallestIntegerContainer()))
                continue;

            const bool white = (icon == ControlPainters::Icon::power || icon == ControlPainters::Icon::polarity)
                            && button->getToggleState();
            auto colour = white ? juce::Colours::white : Theme::text;

            if (isVisuallyDisabled (*button))
                colour = colour.withAlpha (0.3f);

            ControlPainters::drawIcon (g, icon, bounds, colour, s);
            ++iconPaints;
        }

        for (const auto& [knob, ring] : rings)
        {
            if (! knob->isVisible())
                continue;

            // The square the ring and its glow can reach: a knob fills a whole grid cell, so its bounds with a
            // margin would reach into its neighbours' repaints.
            const auto geometry = ControlPainters::ringGeometryOf (*knob, boundsInEditor (*knob, editor).getPosition(), s);
            // Half of the 10-unit glow stroke lies outside the radius, hence 5 units, plus a pixel
            // for soft edges. With s = 1 and a radius of 48 the square is 108 wide.
            const auto reach = geometry.radius + 5.0f * s + 1.0f;
            const auto test = juce::Rectangle<float> (2.0f * reach, 2.0f * reach).withCentre (geometry.centre);

            if (g.clipRegionIntersects (test.getSmallestIntegerContainer()))
                paintRing (g, *knob, ring, geometry, editor, s, values);
        }

        if (g.clipRegionIntersects (values.peakColumnArea))
            ControlPainters::drawPeakLedBars (g, values.peakColumnArea, values.heldPeaks, s);
    }

    if (values.helpLabel != nullptr && values.helpLabel->isVisible())
        helpPopup.paint (g, boundsInEditor (*values.helpLabel, editor).toFloat(), values.helpText, values.helpOpacity, s,
                         lookAndFeel);
}

void ControlOverlay::paintRing (juce::Graphics& g, const juce::Slider& knob, Ring ring,
                                const ControlPainters::RingGeometry& geometry, const juce::Component& editor, float s,
                                const Values& values)
{
    ++ringPaints[&knob];
    ++totalRingPaints;

    switch (ring)
    {
        case Ring::levelGraded:
            ControlPainters::drawLevelGradedRing (g, geometry, s);
            break;
        case Ring::clipDrive:
            ControlPainters::drawClipDriveRing (g, geometry, s, values.gainReductionShare);
            break;
        case Ring::inputTrim:
            ControlPainters::drawBipolarRing (g, geometry, s, levelToColour (values.inputLevelDb));
            break;
        case Ring::outputTrim:
        {
            // The output trim's glow stays out of the header band.
            juce::Graphics::ScopedSaveState state (g);
            const auto band = juce::roundToInt (40.0f * s);
            g.reduceClipRegion (0, band, editor.getWidth(), editor.getHeight() - band);
            ControlPainters::drawBipolarRing (g, geometry, s, levelToColour (values.outputLevelDb));
            break;
        }
        // Cut and boost colour alike: a value of -3 or +3 gives 0.5 and so -18 dB on the colour
        // scale, and 6 or more either way gives 0 dB.
        case Ring::shelf:
            ControlPainters::drawBipolarRing (
                g, geometry, s,
                levelToColour (juce::jlimit (0.0f, 1.0f, (float) std::abs (knob.getValue()) / 6.0f) * 36.0f - 36.0f));
            break;
    }
}
