#pragma once

#include "models/ModelJson.h"

#include <cstdint>
#include <vector>

// The working curve of a static-curve stage for one drive setting: N points over x = -1 ... +1 with
// monotone cubic Hermite tangents and, when the family has one, the running integral for anti-aliasing.
struct StaticCurveTable
{
    std::vector<float> values;
    std::vector<float> startTangents, endTangents;
    std::vector<double> antiderivativeTable;
    int32_t size = 0;
    bool valid = false;

    // f(x); inputs beyond -1 and +1 give the end values. An invalid table returns x.
    float lookup (float x) const noexcept;

    // F(x) over the normalised position (x + 1) / 2, continued beyond -1 and +1 with the end values as
    // slopes, so a steady input beyond an end anti-aliases to the end value. 0 without an antiderivative.
    double antiderivative (float x) const noexcept;

    // First-order antiderivative anti-aliasing of the step from previous to current.
    float processAdaa (float current, float previous) const noexcept;

    bool hasAntiderivative() const noexcept { return ! antiderivativeTable.empty(); }
};

struct StaticCurve
{
    float gainDb = 0.0f;
    float gainNorm = 0.5f;
    std::vector<float> curve;
    std::vector<double> curveF1;
};

// The measured curves of one stage, one per drive setting in ascending gain_norm.
struct StaticCurveFamily
{
    std::vector<StaticCurve> curves;
    int32_t tableSize = 0;
    bool valid = false;
    bool hasAntiderivative = false;

    // Reads a curve file. A malformed file (wrong types, values that are not finite, fewer than 2 points)
    // leaves the family invalid.
    void load (const ModelJson::Json& value);

    // One output normalisation per curve: the inverse of its mean absolute gain at +-0.12589 (-18 dBFS).
    void computeNormalisation (std::vector<float>& norms) const;

    // The family's value at x for a gain, straight from the curves (used for the normalisation).
    float evaluate (float x, float gain) const;

    static float sampleCurve (const StaticCurve& curve, int index, float fraction, int numPoints) noexcept;

    // Blends the curves for a gain into table; allocates only when the point count changes. Realtime-safe
    // once the table has its size.
    void buildTable (float gain, StaticCurveTable& table) const;

    // The output normalisation for a gain, interpolated between the curves' values.
    float normalisationForGain (const std::vector<float>& norms, float gain) const noexcept;

    struct Segment
    {
        int lower = 0, upper = 0;
        float t = 0.0f;
    };

    Segment locate (float gain) const noexcept;
};

// The monotone tangent rule for the segment p0 -> p1 with neighbours pm and p2.
void monotoneTangents (float pm, float p0, float p1, float p2, float& m0, float& m1) noexcept;
float hermite (float p0, float m0, float p1, float m1, float t) noexcept;
