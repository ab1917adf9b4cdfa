#pragma once

#include <juce_graphics/juce_graphics.h>

// The editor's named colours, shared by its windows, panels and painters.
namespace Theme
{
inline const juce::Colour background { 0xff0e0e16 }; // dialog windows
inline const juce::Colour panel { 0xff12122a };      // header and footer bands, button and field fills
inline const juce::Colour accent { 0xff4fc3f7 };     // hairlines, active outlines, highlights
inline const juce::Colour text { 0xffddddee };       // light text of labels and icons
} // namespace Theme
