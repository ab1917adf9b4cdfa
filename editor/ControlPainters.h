#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

// The drawings that lie over the window's controls: the vector icons of the icon buttons, the value rings
// around the knobs and the peak LED bars. Stateless; every size is a design size times the window scale s.
namespace ControlPainters
{
enum class Icon
{
    power,
    polarity,
    undo,
    redo,
    save,
    load,
    home,
    gear
};

// Draws an icon in a 14 x 14 unit box centred on a button's bounds.
void drawIcon (juce::Graphics& g, Icon icon, juce::Rectangle<float> buttonBounds, juce::Colour colour, float s);

// Where a knob's ring lies: centre and radius in the editor, the rotary angles and the value's position
// 0 ... 1 along the knob's travel.
struct RingGeometry
{
    juce::Point<float> centre;
    float radius = 0.0f;
    float startAngle = 0.0f, endAngle = 0.0f;
    float proportion = 0.0f;
    bool dimmed = false; // the knob is drawn greyed ("visuallyDisabled")
};

RingGeometry ringGeometryOf (const juce::Slider& knob, juce::Point<int> positionInEditor, float s);

// A colour greyed for a dimmed control.
juce::Colour dimmedColour (juce::Colour colour) noexcept;

// Ten knobs: a ring graded along the level scale from the start to the value.
void drawLevelGradedRing (juce::Graphics& g, const RingGeometry& ring, float s);
// The clip drive: one colour from the held gain reduction (as a share of the bar's 6 dB full scale).
void drawClipDriveRing (juce::Graphics& g, const RingGeometry& ring, float s, float gainReductionShare);
// Trims and shelves: from the centre of the travel to the value, in one colour.
void drawBipolarRing (juce::Graphics& g, const RingGeometry& ring, float s, juce::Colour colour);

// Four segmented bars (input left, input right, output left, output right) lit up to their held peaks.
void drawPeakLedBars (juce::Graphics& g, juce::Rectangle<int> area, const std::array<float, 4>& heldPeaks, float s);
// Where segment `segment` (0 at the bottom) of bar `bar` (0 to 3, left to right) of the column `area` is drawn.
juce::Rectangle<float> peakSegmentArea (juce::Rectangle<int> area, size_t bar, int segment, float s) noexcept;
int peakSegmentCount (int areaHeight, float s) noexcept;
int litPeakSegments (float peak, int segmentCount) noexcept;
} // namespace ControlPainters
