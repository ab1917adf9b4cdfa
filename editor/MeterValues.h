#pragma once

#include <juce_core/juce_core.h>

// Meter texts: "-inf dB" at -99 dB and below, else the level with one decimal and " dB".
juce::String formatMeterDb (float dB);

// A linear amplitude in dB, -100 for silence.
float amplitudeToMeterDb (float amplitude) noexcept;

// The clipper's gain reduction x (0 none ... 1 total) in dB, at most 60, and as the share of the footer
// bar's 6 dB full scale.
float gainReductionDb (float reduction) noexcept;
float gainReductionBarFraction (float reduction) noexcept;
