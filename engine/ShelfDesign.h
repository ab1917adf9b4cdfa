#pragma once

#include "engine/Biquad.h"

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

// One channel's shelf. A redesign with the state kept would step the output by the change of b0 times the
// input (b0 doubles between 0 and +6 dB on the high shelf), so a gain move glides: each sample moves the
// normalised coefficients a straight step from where they are towards the new design, and the last step
// lands on it exactly. Every filter on the way is stable, because the stable (a1, a2) region is a
// triangle and the glide runs on a straight line inside it. The coefficient object holds the design
// being glided to, so a response read from it shows where the shelf is going.
class ShelfFilter : public Biquad
{
public:
    // The design at once: after preparation, a rate change or a reset there is nothing to glide from.
    void setDesign (const std::array<double, 6>& design)
    {
        Biquad::setDesign (design);
        glideLeft = 0;
    }

    // Glides from the coefficients in use to the design over the given number of samples; a move during a
    // glide starts from where that glide is. No allocation once the first design has been made.
    void glideTo (const std::array<double, 6>& design, int samples);

    double processSample (double x) noexcept
    {
        if (glideLeft > 0)
            stepGlide();

        return Biquad::processSample (x);
    }

    // Clears the state; a glide under way ends on its design, since the output starts again from rest.
    void reset() noexcept;

    bool isGliding() const noexcept { return glideLeft > 0; }

private:
    void stepGlide() noexcept;

    std::array<double, 5> target {}, step {};
    int glideLeft = 0;
};

using ShelfPair = std::array<ShelfFilter, 2>;

namespace ShelfDesign
{
// The samples a gain move glides over: 5 ms at the rate the shelves run at.
int glideSamples (double sampleRate) noexcept;

// Brings both channels' shelves to the design for a gain in dB when it moved (gainMoved): directly after a
// forced redesign (-999), else by a glide. Returns whether it redesigned.
bool followGain (ShelfPair& filters, double sampleRate, float gainDb, float& lastGainDb, bool high);

void setDesign (ShelfPair& filters, const std::array<double, 6>& design);
void reset (ShelfPair& filters) noexcept;
} // namespace ShelfDesign
