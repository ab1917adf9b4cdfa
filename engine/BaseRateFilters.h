#pragma once

#include "engine/Biquad.h"

#include <array>

class EngineState;
struct BlockSnapshot;

using BiquadPair = std::array<Biquad, 2>;

// Working Q for a resonance control in percent: 0.707 at 0 %, the loaded Q at 100 %.
float resonanceQ (float resonancePercent, float loadedQ) noexcept;

// The low-pass and high-pass designs of the chain (b0, b1, b2, a0, a1, a2).
std::array<double, 6> lowPassDesign (double sampleRate, double cutoffHz, double q);
std::array<double, 6> highPassDesign (double sampleRate, double cutoffHz, double q);

// The designs preparation makes: the low-pass at the base rate from the current "lpfScale", the
// high-pass pair in use at the oversampled and the base rate.
void designPreparedFilters (EngineState& state, double sampleRate);

// Once per block: redesigns the low-pass when its resonance moved by more than 0.01 or its scale changed
// (gliding there, unless preparation forced the design), and the high-passes when their resonance moved or "hpfTight" changed.
void updateBlockFilterDesigns (EngineState& state, const BlockSnapshot& snapshot, double sampleRate);

// The high-pass at the oversampled rate after an order change, with the design in use.
void redesignOversampledHighPass (EngineState& state);
