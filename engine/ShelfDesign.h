#pragma once

#include "engine/GlidingBiquad.h"

#include <array>

// The amplifier's two ±6 dB shelves. Their corners move with the gain: the low shelf's falls by an
// octave for every 3 dB of boost or cut (125.8 Hz flat, 31.45 Hz at ±6 dB), the high shelf's rises by
// one (2212.5 Hz flat, 8850 Hz at ±6 dB). A design is six doubles in the order b0, b1, b2, a0, a1, a2.

// Second-order low shelf with a fixed Q of 0.603.
std::array<double, 6> designLowShelf (double sampleRate, double cornerHz, double linearGain) noexcept;

// Second-order high shelf with the given Q.
std::array<double, 6> designHighShelf (double sampleRate, double cornerHz, double q, double linearGain) noexcept;

namespace ShelfDesign
{
constexpr double highShelfQ = 0.352;
constexpr double lowShelfFlatCornerHz = 125.8;
constexpr double highShelfFlatCornerHz = 2212.5;

// Whether a shelf must be redesigned for this gain (in dB): it moved more than 0.05 dB from the last
// design, or the last design was forced with -999. Stores the gain when it did; a gain that is not a
// number never triggers a design.
bool gainMoved (float gainDb, float& lastGainDb) noexcept;

double lowShelfCornerHz (float gainDb) noexcept;
double highShelfCornerHz (float gainDb) noexcept;
double linearGain (float gainDb) noexcept;

// The designs the chain uses for a shelf gain in dB.
std::array<double, 6> lowShelfForGain (double sampleRate, float gainDb) noexcept;
std::array<double, 6> highShelfForGain (double sampleRate, float gainDb) noexcept;
} // namespace ShelfDesign

namespace ShelfDesign
{
// Brings both channels' shelves to the design for a gain in dB when it moved (gainMoved): directly after a
// forced redesign (-999), else by a glide. Returns whether it redesigned.
bool followGain (GlidingBiquadPair& filters, double sampleRate, float gainDb, float& lastGainDb, bool high);
} // namespace ShelfDesign
