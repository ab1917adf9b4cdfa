#pragma once

#include "engine/HalfBandOversampler.h"

#include <array>
#include <memory>

// The output gain the dry signal takes where it meets the wet one (dry/wet mix, delta monitor). The wet
// signal takes its output gain inside the chain, and the stages after that point (alignment, down-sampling,
// padding, the amplitude LFO's held sample, the low-pass) bring a move of that gain to the output later and
// rounded. The dry signal was delayed to meet the wet one, but its gain was not: on the delta monitor,
// where the two nearly cancel, a ramp that leads by a sample leaves a step several times the monitored
// signal's own. So this is a copy of the wet ramp (the same length, at the same rate), brought down to the
// base rate by a copy of the down-sampling filters, as late as the other stages delay it (the part of the
// lag below a sample delays the oversampled ramp before the filters, as the wet signal's alignment does)
// and passed through the low-pass the wet signal passes. At rest it is the target, bit for bit.
class DryGainRamp
{
public:
    // The longest lag it holds, in samples at the base rate.
    static constexpr int maximumLag = 254;

    // Makes the down-sampling filters of every order (allocates).
    void prepare();

    // The ramp's length in its own steps and the oversampling order it runs at (0: the base rate). A change
    // of either takes the target at once.
    void configure (int rampSteps, int order) noexcept;

    // Every sample, from now and in the past, at gain.
    void setCurrentAndTargetValue (float gain) noexcept;

    void setTargetValue (float gain) noexcept;

    // How many base-rate samples after the ramp (and its down-sampling) its effect reaches the output: 0 up
    // to maximumLag, to the nearest step of the ramp's rate.
    void setLag (double samples) noexcept;

    // The low-pass section the wet signal takes after its gain (b0, b1, b2, a1, a2, normalised), or none.
    void setLowPass (const std::array<double, 5>& design) noexcept;
    void clearLowPass() noexcept { lowPassOn = false; }

    // The gain for the next sample.
    float getNextValue() noexcept;

    void skip (int numSamples) noexcept;

    bool isResting() const noexcept { return resting; }

private:
    static constexpr int historySize = maximumLag + 2;
    static constexpr int settledSamplesWanted = 16;

    void restAt (float gain) noexcept;
    void splitLag() noexcept;
    double nextFrame() noexcept;
    double nextBaseRateValue() noexcept;

    template <typename Next>
    static double downSample (HalfBandOversampler<double>& down, int order, Next&& next) noexcept;

    juce::SmoothedValue<float> ramp { 1.0f };
    int rampSteps = -1, order = 0;
    std::array<std::unique_ptr<HalfBandOversampler<double>>, 2> downSamplers;  // orders 1 and 2
    std::array<double, 2> dcGains { 1.0, 1.0 };
    std::array<float, historySize> history {};  // base-rate values, the newest at index newest
    int newest = 0;
    double lag = 0.0;
    int wholeLag = 0;   // base-rate samples, after the down-sampling
    int frameLag = 0;   // steps of the ramp's rate, before it: fewer than one sample's worth
    std::array<double, 4> frameHistory {};  // the last frameLag ramp values, the oldest at frameHead
    int frameHead = 0;
    std::array<double, 5> lowPass { 1.0, 0.0, 0.0, 0.0, 0.0 };
    std::array<double, 2> lowPassState {};
    bool lowPassOn = false;
    bool resting = true;
    int settledSamples = 0;  // samples in a row at the target, after every stage
};
