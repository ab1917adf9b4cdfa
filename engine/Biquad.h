#pragma once

#include "engine/EngineBuildNamespace.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cstring>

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

    // b0, b1, b2, a1, a2, divided by a0 as JUCE divides them.
    const std::array<double, 5>& getNormalisedDesign() const noexcept { return raw; }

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

protected:
    // Runs the section on these normalised coefficients; the coefficient object keeps the last design.
    void setNormalisedDesign (const std::array<double, 5>& normalised) noexcept { raw = normalised; }

private:
    Coefficients::Ptr coefficients;
    std::array<double, 5> raw { 1.0, 0.0, 0.0, 0.0, 0.0 };  // b0, b1, b2, a1, a2 over a0
    std::array<double, 2> state {};
};

// Two channels' sections of one design, their states side by side, so that a stereo frame steps both in
// the lanes of one vector (stepStereoBiquad below); processSample steps one lane alone and leaves the other.
// Every lane takes Biquad's operations in its order, so each channel's output has the bits of a Biquad of
// its own.
struct StereoBiquad
{
    using Lanes = double __attribute__ ((vector_size (16)));

    void setDesign (const std::array<double, 6>& design)
    {
        normalisation.setDesign (design);
        raw = normalisation.getNormalisedDesign();
    }

    double processSample (int lane, double x) noexcept
    {
        const auto k = (size_t) lane;
        const double y = (raw[0] * x) + state[0][k];
        state[0][k] = (raw[1] * x) - (raw[3] * y) + state[1][k];
        state[1][k] = (raw[2] * x) - (raw[4] * y);
        return y;
    }

    void reset() noexcept { state = {}; }

    void reset (int lane) noexcept
    {
        for (auto& s : state)
            s[(size_t) lane] = 0.0;
    }

    void snapToZero() noexcept
    {
        for (auto& lanes : state)
            for (auto& s : lanes)
                juce::dsp::util::snapToZero (s);
    }

    Biquad normalisation;  // normalises a design as JUCE does
    std::array<double, 5> raw { 1.0, 0.0, 0.0, 0.0, 0.0 };
    alignas (16) std::array<std::array<double, 2>, 2> state {};  // [state][lane]
};

// Gives every section of an array the design; a section without a coefficient object gets one (the only
// allocation), an existing object is overwritten in place.
template <typename Sections>
void assignDesign (Sections& sections, const std::array<double, 6>& design)
{
    for (auto& section : sections)
        section.setDesign (design);
}

// Clears the states of every section of an array.
template <typename Sections>
void resetFilterStates (Sections& sections) noexcept
{
    for (auto& section : sections)
        section.reset();
}

namespace AmalgoraEngine::AMALGORA_ENGINE_BUILD
{
// One sample of each lane, in the lanes of one vector.
inline StereoBiquad::Lanes stepStereoBiquad (StereoBiquad& b, StereoBiquad::Lanes x) noexcept
{
    using Lanes = StereoBiquad::Lanes;
    const auto& r = b.raw;
    Lanes s0, s1;
    std::memcpy (&s0, b.state[0].data(), sizeof (Lanes));
    std::memcpy (&s1, b.state[1].data(), sizeof (Lanes));
    const Lanes y = (Lanes { r[0], r[0] } * x) + s0;
    s0 = (Lanes { r[1], r[1] } * x) - (Lanes { r[3], r[3] } * y) + s1;
    s1 = (Lanes { r[2], r[2] } * x) - (Lanes { r[4], r[4] } * y);
    std::memcpy (b.state[0].data(), &s0, sizeof (Lanes));
    std::memcpy (b.state[1].data(), &s1, sizeof (Lanes));
    return y;
}
} // namespace AmalgoraEngine::AMALGORA_ENGINE_BUILD
