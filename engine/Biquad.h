#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>

// A second-order section in transposed direct form II, computed inline. Each sample takes the operations
// of juce::dsp::IIR::Filter<double>::processSample in the same order, so the output has its bits, without
// a call and an order check per sample. The design is kept in a JUCE coefficient object as well, for
// whoever asks for the section's response.
class Biquad
{
public:
    using Coefficients = juce::dsp::IIR::Coefficients<double>;

    // Takes a design (b0, b1, b2, a0, a1, a2). The coefficient object is made on the first design (the
    // only allocation) and overwritten in place after that.
    void setDesign (const std::array<double, 6>& design)
    {
        if (coefficients == nullptr)
            coefficients = new Coefficients (design);
        else
            *coefficients = design;

        const auto* normalised = coefficients->getRawCoefficients();
        std::copy (normalised, normalised + raw.size(), raw.begin());
    }

    const Coefficients::Ptr& getCoefficients() const noexcept { return coefficients; }

    double processSample (double x) noexcept
    {
        const double y = (raw[0] * x) + state[0];
        state[0] = (raw[1] * x) - (raw[3] * y) + state[1];
        state[1] = (raw[2] * x) - (raw[4] * y);
        return y;
    }

    void reset() noexcept { state = {}; }

    void snapToZero() noexcept
    {
        for (auto& s : state)
            juce::dsp::util::snapToZero (s);
    }

private:
    Coefficients::Ptr coefficients;
    std::array<double, 5> raw { 1.0, 0.0, 0.0, 0.0, 0.0 };  // b0, b1, b2, a1, a2 over a0
    std::array<double, 2> state {};
};
