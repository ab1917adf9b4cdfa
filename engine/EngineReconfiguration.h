#pragma once

class EngineState;

// Topology changes of the engine that happen at the start of a block. Everything they touch was built by
// preparation, so they switch pointers, copy records and clear fixed-size state; none allocates (apart
// from the message that reports a changed latency).
namespace EngineReconfiguration
{
// Clears what a bypass release or an order change must not carry over: the tone models' states, the
// high-pass filter states and the memories of the oversampled chain. Leaves the low-pass, the smoothers
// and the compensation lines.
void fullReset (EngineState& state) noexcept;

// Installs an oversampling order: oversamplers, rates, alignment, total latency (posting a change to the
// message thread), the oversampled-rate high-pass and the chain's smoothers.
void switchOversamplingOrder (EngineState& state, int order);

// Ramp lengths and start values of the oversampled chain's smoothers at the current oversampled rate.
void resetChainSmoothers (EngineState& state) noexcept;

// Mutes a change of the GPU path (activation, release, fallback, a latency that follows the order) like a
// model change, for as many blocks of blockFrames as the new delay and the nets' settling take.
void followGpuPath (EngineState& state, int blockFrames) noexcept;

// Takes the total latency the current settings give (the amplitude LFO's sample follows "tubeBypass")
// when it differs from the one in force: compensation lines, and the change posted to the message thread.
void followTotalLatency (EngineState& state);

// The "oversample" order a block wants: the parameter's value (rounded, limited to the highest allowed
// index), or the highest index when rendering offline with the automatic 4x option.
int wantedOversamplingOrder (const EngineState& state, float oversampleValue) noexcept;
} // namespace EngineReconfiguration

// The rate the engine runs at: the host's, or the 44100 Hz the engine state describes before the first
// preparation.
double engineSampleRate (const EngineState& state) noexcept;
