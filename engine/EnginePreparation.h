#pragma once

class EngineState;

// The engine's share of preparing and releasing a processor. Everything the audio thread needs is built
// here (oversamplers of every order, alignment records, delay-line capacity, dry buffers, filter
// coefficient objects), so the audio thread does not allocate for them.
namespace EnginePreparation
{
// The state the constructor starts from: 44100 Hz, 512 samples, 2 channels, so a block that arrives
// before the first preparation is processed safely (unchanged by the oversampled section).
void initialise (EngineState& state);

// The stages prepared at the base rate before the oversamplers: the hysteresis (re-prepared at the
// oversampled rate at the end) and the delay modulation.
void prepareBaseRateStages (EngineState& state, double sampleRate);

// Oversamplers of orders 0, 1 and 2 (single and double precision), the current pair, and the alignment
// records with the oversampling latency; installs the prepared order's alignment.
void prepareOversampling (EngineState& state, double sampleRate, int blockSize);

// Compensation delay lines for the total latency, dry buffers, switch state, smoothers, base-rate and
// high-pass filters, shelves, loudness measurements and meters.
void prepareBaseRateState (EngineState& state, double sampleRate, int blockSize, int totalLatency);

// The last clears and resets: chain memories, curve tables, delta monitor, hysteresis at the oversampled
// rate, oversamplers, delay lines and the delay modulation.
void finishPreparation (EngineState& state);

// Frees the oversamplers and clears the bypass, idle and pad delay lines.
void release (EngineState& state);
} // namespace EnginePreparation
