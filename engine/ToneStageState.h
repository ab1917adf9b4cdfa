#pragma once

#include "engine/CompensationDelay.h"
#include "engine/RecentPeak.h"

#include <algorithm>
#include <array>
#include <vector>

// What the tube or the transformer stage keeps from block to block: per channel the curve's anti-aliasing
// memory, its correction filter's history and the register that gives the stage the same latency whatever
// it runs; the residual gate with the recent peak of the stage's residual; and the glide of the neural
// models' conditioning value.
struct ToneStageState
{
    // The drive (tube) or tolerance (transformer) the neural models take as their conditioning input. Taken
    // once per block, a move would step every model's scale and shift at a block edge, and the output with
    // them; instead a new value is reached over the chain's 5 ms ramp, frame by frame. At rest nothing
    // glides and the block's value is the parameter's, as it always was.
    class ConditioningGlide
    {
    public:
        // Room for the largest oversampled block; the next block takes its value at once.
        void prepare (int maxFrames, int rampFrames)
        {
            frames.assign ((size_t) std::max (1, maxFrames), 0.0f);
            setRampLength (rampFrames);
        }

        void setRampLength (int rampFrames) noexcept
        {
            ramp.reset (std::max (0, rampFrames));
            restart();
        }

        // The next block takes its value at once (a fresh start: preparation, a model change, a reset).
        void restart() noexcept { known = false; }

        // The block's conditioning, one value per frame, while it glides toward target; null when every
        // frame takes target itself. A glide lands exactly on target.
        const float* advance (float target, int numFrames) noexcept
        {
            if (! known || numFrames > (int) frames.size())
            {
                ramp.setCurrentAndTargetValue (target);
                known = true;
                return nullptr;
            }

            ramp.setTargetValue (target);

            if (! ramp.isSmoothing())
                return nullptr;

            for (int j = 0; j < numFrames; ++j)
                frames[(size_t) j] = ramp.getNextValue();

            return frames.data();
        }

        bool isGliding() const noexcept { return ramp.isSmoothing(); }

    private:
        juce::SmoothedValue<float> ramp;
        std::vector<float> frames;
        bool known = false;
    };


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
    ConditioningGlide conditioning;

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
