#pragma once

#include <juce_graphics/juce_graphics.h>

// The editor's level colour scale: light blue at -36 dB, yellow at -12, red at -6, bright red from 0 dB.
// Levels outside -36 ... +3 dB take the colour of the nearer end.
juce::Colour levelToColour (float dB) noexcept;
