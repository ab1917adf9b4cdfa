#pragma once

#include "editor/OverlayPanel.h"
#include "engine/AnalogClipper.h"

#include <array>

// The clipper at its current settings: the "Transfer" plot of input to output around the ceiling (both in
// units of the ceiling), the "GR" bar of the gain reduction and the "Harmonics" bars, the 2nd to 5th
// harmonic of a full-scale sine relative to its fundamental. Curve and harmonics come from the engine's own
// clipper function (clipperStaticOutput), so the panel shows what the clipper does, mutes included.
// Fed by the editor's timer; message thread only.
class ClipCharOverlay : public OverlayPanel
{
public:
    ClipCharOverlay();

    static constexpr int numCurvePoints = 129; // driven inputs -2 ... +2 in steps of 1/32
    static constexpr float floorDb = -60.0f;

    // A change of the curve's settings recomputes the harmonics and repaints; a change of the gain
    // reduction alone by 0.1 dB or more repaints.
    void setParameters (const AnalogClipper::Settings& settings, float gainReductionDb);

    const std::array<float, 4>& getHarmonicDb() const noexcept { return harmonicDb; }
    const ClipperValues& getValues() const noexcept { return values; }
    int getComputeCount() const noexcept { return computeCount; }
    int getPaintCount() const noexcept { return paintCount; }

    // The full-scale sine's amplitude after the drive, in units of the ceiling.
    double drivenAmplitude() const noexcept { return values.drive; }
    // Output, in units of the ceiling, for a driven input in units of the ceiling.
    double transfer (double drivenInput) const noexcept;

private:
    void computeHarmonics();
    void paintContent (juce::Graphics& g, float width, float height) override;

    AnalogClipper::Settings settings;
    bool settingsKnown = false;
    float gainReductionDb = 0.0f;
    ClipperValues values;
    std::array<float, 4> harmonicDb;
    int computeCount = 0, paintCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClipCharOverlay)
};
