/*
 * Turns linear amplitudes and the clipper's reduction into dB values, meter text and bar lengths.
 */
#include "editor/MeterValues.h"

#include <cmath>

juce::String formatMeterDb (float dB)
{
    // Negated so that NaN also reads "-inf dB".
    if (! (dB > -99.0f))
        return "-inf dB";

    return juce::String (dB, 1) + " dB";
}

float amplitudeToMeterDb (float amplitude) noexcept
{
    return amplitude > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (amplitude)) : -100.0f;
}

float gainReductionDb (float reduction) noexcept
{
    if (! (reduction > 1.0e-6f))
        return 0.0f;

    return -20.0f * std::log10 (juce::jmax (1.0f - reduction, 0.001f));
}

float gainReductionBarFraction (float reduction) noexcept
{
    if (! (reduction > 1.0e-6f))
        return 0.0f;

    // The factor is 20 / 6: a reduction of 0.25 is 2.5 dB, so about 0.42 of the bar.
    return juce::jlimit (0.0f, 1.0f, -3.3333335f * std::log10 (juce::jmax (1.0f - reduction, 0.001f)));
}
