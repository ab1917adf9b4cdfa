#pragma once

#include <juce_core/juce_core.h>

// Pieces of a host block: a block longer than the prepared size is processed in pieces of at most that
// size (2P + 1 samples as P, P, 1). A prepared size of 0 or less counts as 1, so the walk always ends.
template <typename Callback>
void forEachBlockPiece (int numSamples, int preparedSize, Callback&& processPiece)
{
    const int pieceSize = juce::jmax (1, preparedSize);

    for (int offset = 0; offset < numSamples; offset += pieceSize)
        processPiece (offset, juce::jmin (pieceSize, numSamples - offset));
}

// True when the host's transport went back by more than half a second of audio since the previous block
// reported its time; exactly half a second, and every forward jump, are not.
bool isBackwardPlayheadJump (juce::int64 previousSample, juce::int64 currentSample, double sampleRate) noexcept;

// The smoothed processing load after one more block: 0.9 old plus 0.1 of the block's share of its
// real-time duration (0 for a block without duration).
float smoothedCpuLoad (float previous, double elapsedSeconds, int numSamples, double sampleRate) noexcept;
