#pragma once

#include "engine/CompensationDelay.h"
#include "engine/RecentPeak.h"

#include <array>

// What the tube or the transformer stage keeps from block to block: per channel the curve's anti-aliasing
// memory, its correction filter's history and the register that gives the stage the same latency whatever
// it runs; and the residual gate with the recent peak of the stage's residual.
struct ToneStageState
{
    using CorrectionHistory = std::array<double, 63>;

    struct Channel
    {
        float adaaPrevious = 0.0f;
        CorrectionHistory correctionHistory {};
        AlignmentRegister<32> alignment {};
    };

    std::array<Channel, 2> channels {};
    bool residualGate = true;
    RecentPeak residualPeak;

    void clearAntiAliasing() noexcept
    {
        for (auto& channel : channels)
            channel.adaaPrevious = 0.0f;
    }

    void clearCorrectionHistories() noexcept
    {
        for (auto& channel : channels)
            channel.correctionHistory.fill (0.0);
    }

    void clearAlignment() noexcept
    {
        for (auto& channel : channels)
            channel.alignment.clear();
    }
};
