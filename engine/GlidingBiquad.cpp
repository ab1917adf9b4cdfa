/*
 * Moves a filter to a new design sample by sample: glideTo fixes the target and step, then
 * stepGlide counts down to it.
 */
#include "engine/GlidingBiquad.h"

#include <cmath>

void GlidingBiquad::glideTo (const std::array<double, 6>& design, int samples)
{
    const auto from = getNormalisedDesign();
    Biquad::setDesign (design);
    target = getNormalisedDesign();

    if (samples <= 0)
    {
        glideLeft = 0;
        return;
    }

    for (size_t i = 0; i < target.size(); ++i)
        step[i] = (target[i] - from[i]) / samples;

    glideLeft = samples;
    // setDesign has already installed the target, so the starting coefficients go back in.
    setNormalisedDesign (from);
}

void GlidingBiquad::stepGlide() noexcept
{
    --glideLeft;
    std::array<double, 5> now;

    // Gliding from 1.0 to 2.0 over 4 samples, the first call gives 2.0 - 0.25 * 3 = 1.25.
    for (size_t i = 0; i < now.size(); ++i)
        now[i] = target[i] - step[i] * glideLeft;

    setNormalisedDesign (glideLeft > 0 ? now : target);
}

void GlidingBiquad::reset() noexcept
{
    Biquad::reset();

    if (glideLeft > 0)
    {
        glideLeft = 0;
        setNormalisedDesign (target);
    }
}

int GlidingBiquad::glideSamples (double sampleRate) noexcept
{
    // 48000 Hz gives 240; a result of 0 makes glideTo switch at once.
    return sampleRate > 0.0 && std::isfinite (sampleRate) ? (int) (sampleRate * 0.005) : 0;
}
