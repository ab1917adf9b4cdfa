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
    // A ramp read out one value per frame, with room for the largest oversampled block.
    struct FrameRamp
    {
        explicit FrameRamp (float initial = 0.0f) noexcept : ramp (initial) {}

        void prepare (int maxFrames, int rampFrames)
        {
            frames.assign ((size_t) std::max (1, maxFrames), 0.0f);
            setLength (rampFrames);
        }

        void setLength (int rampFrames) noexcept { ramp.reset (std::max (0, rampFrames)); }
        bool holds (int numFrames) const noexcept { return numFrames <= (int) frames.size(); }

        // The ramp's next numFrames values, one per frame.
        const float* fill (int numFrames) noexcept
        {
            for (int j = 0; j < numFrames; ++j)
                frames[(size_t) j] = ramp.getNextValue();

            return frames.data();
        }

        juce::SmoothedValue<float> ramp;
        std::vector<float> frames;
    };

    // The drive (tube) or tolerance (transformer) the neural models take as their conditioning input. Taken
    // once per block, a move would step every model's scale and shift at a block edge, and the output with
    // them; instead a new value is reached over 20 ms, frame by frame. At rest nothing glides and the
    // block's value is the parameter's, as it always was.
    class ConditioningGlide
    {
    public:
        // The next block takes its value at once.
        void prepare (int maxFrames, int rampFrames)
        {
            glide.prepare (maxFrames, rampFrames);
            restart();
        }

        void setRampLength (int rampFrames) noexcept
        {
            glide.setLength (rampFrames);
            restart();
        }

        // The next block takes its value at once (a fresh start: preparation, a model change, a reset).
        void restart() noexcept { known = false; }

        // The block's conditioning, one value per frame, while it glides toward target; null when every
        // frame takes target itself. A glide lands exactly on target.
        const float* advance (float target, int numFrames) noexcept
        {
            if (! known || ! glide.holds (numFrames))
            {
                glide.ramp.setCurrentAndTargetValue (target);
                known = true;
                return nullptr;
            }

            glide.ramp.setTargetValue (target);

            if (! glide.ramp.isSmoothing())
                return nullptr;

            return glide.fill (numFrames);
        }

        bool isGliding() const noexcept { return glide.ramp.isSmoothing(); }

    private:
        FrameRamp glide;
        bool known = false;
    };


    // The static curve's table is rebuilt at a block edge when the drive or tolerance moves; switching
    // tables there would step the output. Instead the output crossfades from the previous table (and its
    // normalisation) to the new one over the chain's 5 ms ramp. A move that comes while a fade runs waits
    // for its end, so every fade is between two whole tables and nothing is allocated. At rest nothing
    // fades and the stage runs its one table as it always did.
    class CurveFade
    {
    public:
        // Nothing fades until the curve has run a block.
        void prepare (int maxFrames, int rampFrames)
        {
            weight.prepare (maxFrames, rampFrames);
            restart();
        }

        void setRampLength (int rampFrames) noexcept
        {
            weight.setLength (rampFrames);
            restart();
        }

        // A fresh start (preparation, a model change, a reset): the next table is taken at once.
        void restart() noexcept
        {
            weight.ramp.setCurrentAndTargetValue (1.0f);
            armed = false;
        }

        // Whether a new table would be heard against the one before: the curve ran the last block.
        void arm (bool curveRan) noexcept { armed = curveRan; }
        bool canStart() const noexcept { return armed && ! weight.ramp.isSmoothing(); }
        bool isFading() const noexcept { return weight.ramp.isSmoothing(); }

        void start (float normalisationBefore) noexcept
        {
            previousNormalisation = normalisationBefore;
            weight.ramp.setCurrentAndTargetValue (0.0f);
            weight.ramp.setTargetValue (1.0f);
        }

        // The new table's weight for each frame of the block while it fades; null when the new table
        // alone is heard. A block larger than the room ends the fade at once.
        const float* advance (int numFrames) noexcept
        {
            if (! weight.ramp.isSmoothing())
                return nullptr;

            if (! weight.holds (numFrames))
            {
                weight.ramp.setCurrentAndTargetValue (1.0f);
                return nullptr;
            }

            return weight.fill (numFrames);
        }

        float previousNormalisation = 1.0f;

    private:
        FrameRamp weight { 1.0f };
        bool armed = false;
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
    CurveFade curveFade;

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
