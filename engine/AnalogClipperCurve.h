#pragma once

#include "engine/AnalogClipper.h"

// What the clipper makes of one input sample at these values without oversampling: the static curve a steady
// input sees, through the engine's own per-sample function. The editor plots and analyses it.
double clipperStaticOutput (const ClipperValues& values, double sample) noexcept;
