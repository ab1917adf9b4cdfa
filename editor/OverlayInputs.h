#pragma once

#include "editor/EQResponseOverlay.h"
#include "engine/AnalogClipper.h"

class AmalgoraProcessor;

// What the two display overlays show, read from the processor as its engine reads it: the parameters' raw
// values, the mute flags and the clipper bias mode, the fixed filter specs and the rates (message thread).
AnalogClipper::Settings clipperSettingsOf (const AmalgoraProcessor& processor);
EQResponseOverlay::Settings eqSettingsOf (const AmalgoraProcessor& processor);
