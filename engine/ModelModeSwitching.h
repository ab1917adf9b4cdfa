#pragma once

class EngineState;

// Which tone model each stage of the oversampled chain runs, and what a change of model family does to
// the models' memories and to the switch muting. Block-rate work only; the per-sample steps are in
// ToneStageKernel.h.
namespace ModelModeSwitching
{
// The model a stage runs in a block.
enum class StageModel
{
    none,  // the family the mode needs is not loaded: the stage passes its input
    curve,
    film16,
    film24,
    film8,
    lstm32,
    lstm64,
    lstm96
};

// The block's model kind: the "modelMode" choice (its value given), or in offline rendering the
// "bounceModel" override when that family's tube model is loaded. Always 0 to 6.
int selectModelKind (const EngineState& state, float modelModeValue) noexcept;

// When the kind differs from the last one of the current rendering kind: primes the LSTM models, clears
// the FiLMHybrid histories and the anti-aliasing and alignment memories, and starts the switch muting
// (a fresh start mutes to dry, longer after a backward jump for the nets with a long receptive field).
void applyModelKindChange (EngineState& state, int kind, float drive, float tolerance) noexcept;

// Acts on a non-finite LSTM output of the previous block: every LSTM model starts again, muted.
void serviceModelResetRequest (EngineState& state) noexcept;

// The models of the two stages for a kind; the transformer's family counts only with both A and B.
StageModel tubeStageModel (const EngineState& state, int kind) noexcept;
StageModel transStageModel (const EngineState& state, int kind) noexcept;

bool isFiLM (StageModel model) noexcept;

// The hidden size of an LSTM model (32, 64, 96); 0 for any other model.
int lstmHiddenSize (StageModel model) noexcept;

// The residual gate after a block: open at once while the input is there, closed only once the input
// and the previous block's residual have both died away.
bool nextResidualGate (bool gate, float inputPeak, float previousResidualPeak) noexcept;

// Resets one channel's LSTM model of a stage (the transformer's A or B model by the pattern).
void resetLstmChannel (EngineState& state, StageModel model, bool transformer, bool patternB,
                       int channel) noexcept;
} // namespace ModelModeSwitching
