#pragma once

#include "engine/Biquad.h"

#include <array>

// A section whose design moves glide. A redesign with the state kept steps the output by the change of b0
// times the input (b0 doubles between 0 and +6 dB on the high shelf), and a resonant section rings on the
// jump of its feedback, so a move glides: each sample moves the normalised coefficients a straight step
// from where they are towards the new design, and the last step lands on it exactly. Every filter on the
// way is stable, because the stable (a1, a2) region is a triangle and the glide runs on a straight line
// inside it. The coefficient object holds the design being glided to, so a response read from it shows
// where the section is going.
class GlidingBiquad : public Biquad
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

    // The samples a move glides over: 5 ms at the rate the section runs at.
    static int glideSamples (double sampleRate) noexcept;

private:
    void stepGlide() noexcept;

    std::array<double, 5> target {}, step {};
    int glideLeft = 0;
};

using GlidingBiquadPair = std::array<GlidingBiquad, 2>;
