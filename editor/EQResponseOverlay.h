#pragma once

#include "editor/OverlayPanel.h"

#include <array>

// "EQ Response": the summed magnitude response of the low shelf, the high shelf, the low-pass and the
// high-pass filter over a logarithmic axis from 3 Hz to a little below half the host rate, coloured point by
// point after the filter that shapes it there. Each filter is designed by the engine's own design function
// and evaluated at the rate it runs at: the shelves and the high-pass at the oversampled rate, the low-pass
// at the host rate. Fed by the editor's timer; message thread only.
class EQResponseOverlay : public OverlayPanel
{
public:
    // What the overlay shows, as the engine uses it.
    struct Settings
    {
        float lowGainDb = 0.0f, highGainDb = 0.0f;
        bool lowBypassed = false, highBypassed = false;
        bool lpfOn = false;
        float lpfCutoffHz = 0.0f, lpfQ = 0.707f;
        bool hpfOn = false;
        float hpfCutoffHz = 0.0f, hpfQ = 0.707f;
        float lpfResonance = 0.0f, hpfResonance = 0.0f; // 0 ... 100, for the colours
        float filterRate = 0.0f;                          // the oversampled rate
        float hostRate = 48000.0f;
    };

    static constexpr int numPoints = 128;
    using Curve = std::array<float, numPoints>;

    EQResponseOverlay();

    // Recomputes and repaints when a value moved by more than its display tolerance.
    void setParameters (const Settings& settings);

    const Curve& getFrequencies() const noexcept { return frequencies; }
    const Curve& getSumCurve() const noexcept { return sumCurve; }
    int getComputeCount() const noexcept { return computeCount; }

    // Magnitude in dB of a biquad (b0, b1, b2, a0, a1, a2) at a frequency.
    static double magnitudeDb (const std::array<double, 6>& design, double frequency, double sampleRate) noexcept;

private:
    void computeResponse();
    void paintContent (juce::Graphics& g, float width, float height) override;
    float topRate() const noexcept { return std::max (stored.hostRate, 44100.0f); }

    Settings stored;
    bool known = false;
    juce::Colour lowColour, highColour, lpfColour, hpfColour;
    Curve lowCurve {}, highCurve {}, lpfCurve {}, hpfCurve {}, sumCurve {}, frequencies {};
    int computeCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EQResponseOverlay)
};
