/*
 * Turns a shelf gain in dB into second-order filter coefficients and hands them to a pair of
 * filters when the gain has moved enough. The gain sets both the corner and the linear gain, and a
 * shared step turns these into the terms from which either shelf is built. The caller holds the
 * last designed gain, so the functions here keep no state between calls.
 */
#include "engine/ShelfDesign.h"

#include <algorithm>
#include <cmath>

namespace
{
// The square root of the gain (a) and the corner's cosine and sine. The b side carries one more
// factor a than the a side, so the low shelf reaches a * a, the full gain, at DC.
struct ShelfTerms
{
    double a, cs, sn;
    bool valid;
};

// The shared first steps of both designs. The corner stays below half the rate, where the cookbook
// design would otherwise fold over or turn unstable (only sample rates below about 20 kHz get there);
// a gain that is not a finite number designs a flat shelf.
ShelfTerms shelfTerms (double sampleRate, double cornerHz, double linearGain) noexcept
{
    if (! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return { 1.0, 1.0, 0.0, false };

    // Written so that a corner that is not a number fails the comparison and becomes 2 Hz.
    const double f = std::min (cornerHz >= 2.0 ? cornerHz : 2.0, 0.45 * sampleRate);
    // The floor keeps a above zero: at zero, k would vanish and the poles would land on the unit
    // circle.
    const double g = std::isfinite (linearGain) ? std::max (linearGain, 1.0e-15) : 1.0;
    const double w = 2.0 * 3.141592653589793 * f / sampleRate;
    return { std::sqrt (g), std::cos (w), std::sin (w), true };
}

constexpr std::array<double, 6> flat { 1.0, 0.0, 0.0, 1.0, 0.0, 0.0 };
} // namespace

std::array<double, 6> designLowShelf (double sampleRate, double cornerHz, double linearGain) noexcept
{
    const auto [a, cs, sn, valid] = shelfTerms (sampleRate, cornerHz, linearGain);

    if (! valid)
        return flat;

    const double k = std::sqrt (a) * sn * 1.6583747927031509;  // 1 / 0.603

    // Not divided by a0. At unity gain a is 1 and the b and a terms match, so the signal passes
    // unchanged.
    return { a * ((a + 1.0) - (a - 1.0) * cs + k),
             2.0 * a * ((a - 1.0) - (a + 1.0) * cs),
             a * ((a + 1.0) - (a - 1.0) * cs - k),
             (a + 1.0) + (a - 1.0) * cs + k,
             -2.0 * ((a - 1.0) + (a + 1.0) * cs),
             (a + 1.0) + (a - 1.0) * cs - k };
}

std::array<double, 6> designHighShelf (double sampleRate, double cornerHz, double q, double linearGain) noexcept
{
    const auto [a, cs, sn, valid] = shelfTerms (sampleRate, cornerHz, linearGain);

    if (! valid || ! (q > 0.0) || ! std::isfinite (q))
        return flat;

    const double k = std::sqrt (a) * sn / q;

    return { a * ((a + 1.0) + (a - 1.0) * cs + k),
             -2.0 * a * ((a - 1.0) + (a + 1.0) * cs),
             a * ((a + 1.0) + (a - 1.0) * cs - k),
             (a + 1.0) - (a - 1.0) * cs + k,
             2.0 * ((a - 1.0) - (a + 1.0) * cs),
             (a + 1.0) - (a - 1.0) * cs - k };
}

namespace ShelfDesign
{
bool followGain (GlidingBiquadPair& filters, double sampleRate, float gainDb, float& lastGainDb, bool high)
{
    // Read first, because gainMoved overwrites the marker.
    const bool forced = lastGainDb == -999.0f;

    if (! gainMoved (gainDb, lastGainDb))
        return false;

    const auto design = high ? highShelfForGain (sampleRate, gainDb) : lowShelfForGain (sampleRate, gainDb);

    for (auto& filter : filters)
    {
        if (forced)
            filter.setDesign (design);
        else
            filter.glideTo (design, GlidingBiquad::glideSamples (sampleRate));
    }

    return true;
}

bool gainMoved (float gainDb, float& lastGainDb) noexcept
{
    // A refused gain is not stored, so slow drift adds up: two steps of 0.03 dB trigger a design
    // on the second.
    if (! (std::abs (gainDb - lastGainDb) > 0.05f))
        return false;

    lastGainDb = gainDb;
    return true;
}

double lowShelfCornerHz (float gainDb) noexcept
{
    return std::pow (2.0, -std::abs ((double) gainDb) / 3.0) * lowShelfFlatCornerHz;
}

double highShelfCornerHz (float gainDb) noexcept
{
    return std::pow (2.0, std::abs ((double) gainDb) / 3.0) * highShelfFlatCornerHz;
}

double linearGain (float gainDb) noexcept
{
    // The zero for -100 dB and below is raised to 1.0e-15 in shelfTerms.
    return gainDb <= -100.0f ? 0.0 : std::pow (10.0, (double) gainDb * 0.05);
}

std::array<double, 6> lowShelfForGain (double sampleRate, float gainDb) noexcept
{
    return designLowShelf (sampleRate, lowShelfCornerHz (gainDb), linearGain (gainDb));
}

std::array<double, 6> highShelfForGain (double sampleRate, float gainDb) noexcept
{
    return designHighShelf (sampleRate, highShelfCornerHz (gainDb), highShelfQ, linearGain (gainDb));
}
} // namespace ShelfDesign
