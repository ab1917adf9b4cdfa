/*
 * Shapes samples with tabulated curves, each belonging to one gain. StaticCurveFamily::load reads
 * the curves, and buildTable blends them at a given gain into a StaticCurveTable, which then
 * answers lookup and processAdaa without the family. The table holds the values, two tangents per
 * segment and, if the family allows it, a running integral. Inputs from -1 to 1 span the table,
 * and lookup clamps those beyond. A table must be built before use; an invalid one returns its
 * input unchanged.
 */
#include "models/StaticCurves.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

// Sets each tangent to the mean of the steps on both sides of its point. Ratios to d that are too
// steep are scaled back to length 3: points -7, 0, 1 and 6 give ratios 4 and 3, length 5, so tau
// is 0.6 and the tangents become 2.4 and 1.8.
void monotoneTangents (float pm, float p0, float p1, float p2, float& m0, float& m1) noexcept
{
    const float d = p1 - p0;

    // A flat segment gets flat tangents, which also avoids dividing by zero below.
    if (d == 0.0f)
    {
        m0 = 0.0f;
        m1 = 0.0f;
        return;
    }

    m0 = ((p0 - pm) + d) / 2.0f;
    m1 = ((p2 - p1) + d) / 2.0f;
    const float a = m0 / d;
    const float b = m1 / d;

    if (a < 0.0f)
        m0 = 0.0f;

    if (b < 0.0f)
        m1 = 0.0f;

    // The rescale uses the ratios from before the sign correction.
    const float sumOfSquares = a * a + b * b;

    if (sumOfSquares > 9.0f)
    {
        const float tau = 3.0f / std::sqrt (sumOfSquares);
        m0 = tau * a * d;
        m1 = tau * b * d;
    }
}

// Cubic that meets p0 at t = 0 and p1 at t = 1. The tangents are per segment, not per unit of x,
// so no width is needed.
float hermite (float p0, float m0, float p1, float m1, float t) noexcept
{
    const float t2 = t * t;
    const float t3 = t2 * t;
    return (2.0f * t3 - 3.0f * t2 + 1.0f) * p0 + (t3 - 2.0f * t2 + t) * m0 + (-2.0f * t3 + 3.0f * t2) * p1
         + (t3 - t2) * m1;
}

//==================================================================================================
namespace
{
struct Position
{
    int index;
    float fraction;
};

// With 5 points, x = 0.25 gives position 2.5, so index 2 and fraction 0.5; x = 1 gives index 3 and
// fraction 1.
Position tablePosition (float x, int numPoints) noexcept
{
    const float last = (float) (numPoints - 1);
    // A NaN input lands on the first point instead of indexing with garbage.
    float pos = (x + 1.0f) * 0.5f * last;
    pos = pos >= 0.0f ? std::min (pos, last) : 0.0f;
    // Stops at the last segment, not the last point, because lookup also reads index + 1.
    const int index = std::min ((int) std::floor (pos), numPoints - 2);
    return { index, pos - (float) index };
}
} // namespace

float StaticCurveTable::lookup (float x) const noexcept
{
    if (! valid || size < 2)
        return x;

    const auto [i, t] = tablePosition (x, size);
    return hermite (values[(size_t) i], startTangents[(size_t) i], values[(size_t) i + 1], endTangents[(size_t) i], t);
}

// Integral of the table up to x, taken over the table position from 0 to 1, so a unit of x counts
// as a half. It is a double because processAdaa subtracts two values that can be almost equal.
double StaticCurveTable::antiderivative (float x) const noexcept
{
    if (! valid || size < 2 || antiderivativeTable.size() < (size_t) size)
        return 0.0;

    const double n1 = (double) (size - 1);
    const double xd = (double) x;

    // Beyond the ends lookup holds the end value, so the integral goes on as a straight line: x =
    // 1.5 adds 0.25 times the last value.
    if (xd > 1.0)
        return antiderivativeTable[(size_t) size - 1] + (xd - 1.0) * 0.5 * (double) values[(size_t) size - 1];

    if (xd < -1.0)
        return antiderivativeTable[0] + (xd + 1.0) * 0.5 * (double) values[0];

    double pos = (xd + 1.0) * 0.5 * n1;
    pos = pos >= 0.0 ? std::min (pos, n1) : 0.0;
    const int i = std::min ((int) std::floor (pos), size - 2);
    const double c = pos - (double) i;
    const double c2 = c * c, c3 = c2 * c, c4 = c3 * c;
    const auto k = (size_t) i;

    // The segment's cubic integrated from its start to c. At c = 1 the weights are 1/2, 1/12, 1/2
    // and -1/12, as in buildTable, so the integral has no jump between segments.
    return antiderivativeTable[k]
         + ((c - c3 + c4 / 2.0) * (double) values[k] + (c4 / 4.0 - 2.0 * c3 / 3.0 + c2 / 2.0) * (double) startTangents[k]
            + (c3 - c4 / 2.0) * (double) values[k + 1] + (c4 / 4.0 - c3 / 3.0) * (double) endTangents[k])
               / n1;
}

// Returns the mean of the curve between the two inputs. The factor 2 undoes the halved scale of
// antiderivative: for a constant curve of 1, going from -1 to 1 changes the integral by 1, and 1 *
// 2 / 2 is 1.
float StaticCurveTable::processAdaa (float current, float previous) const noexcept
{
    if (! valid || size < 2)
        return current;

    if (! hasAntiderivative())
        return lookup (current);

    const double difference = (double) current - (double) previous;

    if (std::abs (difference) >= 1e-10)
        return (float) ((antiderivative (current) - antiderivative (previous)) * 2.0 / difference);

    // For nearly equal inputs the quotient would be 0 / 0 or mostly rounding error, so the curve
    // is read at their midpoint.
    return lookup ((current + previous) / 2.0f);
}

//==================================================================================================
void StaticCurveFamily::load (const ModelJson::Json& value)
{
    if (ModelJson::isEmpty (value) || ! value.is_object() || ! value.contains ("curves"))
        return;

    try
    {
        auto numPoints = ModelJson::readJsonInt (value, "table_size", 2048);
        (void) ModelJson::readJsonFloat (value, "norm_factor", 1.0f);

        const auto& list = value.at ("curves");

        if (! list.is_array())
            throw ModelJson::FileError ("curves is not an array");

        // Collected apart and moved in at the end: a bad element leaves the family as it was.
        std::vector<StaticCurve> loaded;
        bool everyCurveHasIntegral = true;
        float previousGain = -std::numeric_limits<float>::infinity();

        for (const auto& element : list)
        {
            if (! element.is_object() || ! element.contains ("curve"))
                continue;

            StaticCurve curve;
            curve.gainDb = ModelJson::readJsonFloat (element, "gain_db", 0.0f);
            curve.gainNorm = ModelJson::readJsonFloat (element, "gain_norm", 0.5f);

            // Equal gains pass and only a drop is refused, since locate searches the curves in
            // ascending order.
            if (! std::isfinite (curve.gainNorm) || curve.gainNorm < previousGain)
                throw ModelJson::FileError ("gain_norm not finite or not ascending");

            previousGain = curve.gainNorm;
            const auto values = ModelJson::readTensor (element, "curve");

            if (values.shape.size() != 1)
                throw ModelJson::FileError ("curve is not a list of numbers");

            curve.curve = values.values;

            if (element.contains ("curve_f1"))
            {
                const auto& integral = element.at ("curve_f1");

                if (! integral.is_array())
                    throw ModelJson::FileError ("curve_f1 is not an array");

                curve.curveF1 = integral.get<std::vector<double>>();
            }
            else
            {
                everyCurveHasIntegral = false;
            }

            // The shortest curve or integral sets the size for the whole family, so one index is
            // valid in every curve. The INT32_MAX limit keeps the cast from overflowing.
            numPoints = std::min (numPoints, (int32_t) std::min<size_t> (curve.curve.size(), INT32_MAX));

            if (! curve.curveF1.empty())
                numPoints = std::min (numPoints, (int32_t) std::min<size_t> (curve.curveF1.size(), INT32_MAX));

            loaded.push_back (std::move (curve));
        }

        // Interpolation needs a segment: fewer than 2 points is no curve at all.
        if (loaded.empty() || numPoints < 2)
            return;

        curves = std::move (loaded);
        tableSize = numPoints;
        valid = true;
        hasAntiderivative = everyCurveHasIntegral;
    }
    catch (const std::exception&)
    {
    }
}

StaticCurveFamily::Segment StaticCurveFamily::locate (float gain) const noexcept
{
    const int n = (int) curves.size();

    if (n <= 1)
        return {};

    // The first pair whose upper gain reaches the requested one is taken: between gains 0.2 and
    // 0.6, a gain of 0.3 gives t = 0.25. A gain above the last curve, or NaN, falls through to the
    // last curve alone.
    for (int i = 0; i < n - 1; ++i)
    {
        if (gain <= curves[(size_t) i + 1].gainNorm)
        {
            const float difference = curves[(size_t) i + 1].gainNorm - curves[(size_t) i].gainNorm;
            const float t = difference > 1e-6f ? (gain - curves[(size_t) i].gainNorm) / difference : 0.0f;
            return { i, i + 1, t };
        }
    }

    return { n - 1, n - 1, 0.0f };
}

namespace
{
// The cubic needs one more curve on each side. With four curves only the middle pair has both; the
// outer pairs blend linearly.
bool usesCubicBlend (const StaticCurveFamily::Segment& segment, int numCurves) noexcept
{
    return numCurves > 3 && segment.lower > 0 && segment.upper < numCurves - 1;
}

template <typename SampleOf>
float blend (const StaticCurveFamily::Segment& segment, int numCurves, SampleOf&& sampleOf) noexcept
{
    const float p0 = sampleOf (segment.lower);
    const float p1 = sampleOf (segment.upper);

    if (usesCubicBlend (segment, numCurves))
    {
        float m0, m1;
        monotoneTangents (sampleOf (segment.lower - 1), p0, p1, sampleOf (segment.upper + 1), m0, m1);
        return hermite (p0, m0, p1, m1, segment.t);
    }

    return (1.0f - segment.t) * p0 + segment.t * p1;
}
} // namespace

// Neighbours past either end repeat the end point, so index may be the last point itself.
float StaticCurveFamily::sampleCurve (const StaticCurve& curve, int index, float fraction, int numPoints) noexcept
{
    const auto& c = curve.curve;
    const auto at = [&] (int k) { return c[(size_t) k]; };
    float m0, m1;
    monotoneTangents (at (std::max (index - 1, 0)), at (index), at (std::min (index + 1, numPoints - 1)),
                      at (std::min (index + 2, numPoints - 1)), m0, m1);
    return hermite (at (index), m0, at (std::min (index + 1, numPoints - 1)), m1, fraction);
}

// Interpolates each curve at x and then blends, whereas buildTable blends the points first. The
// results can differ slightly between points, because limiting the tangents is not linear.
float StaticCurveFamily::evaluate (float x, float gain) const
{
    if (curves.empty() || tableSize < 2)
        return x;

    const auto segment = locate (gain);
    const float last = (float) (tableSize - 1);
    float pos = (x + 1.0f) * 0.5f * last;
    pos = pos >= 0.0f ? std::min (pos, last) : 0.0f;
    const int index = (int) std::floor (pos);
    const float fraction = pos - (float) index;

    return blend (segment, (int) curves.size(),
                  [&] (int k) { return sampleCurve (curves[(size_t) k], index, fraction, tableSize); });
}

void StaticCurveFamily::buildTable (float gain, StaticCurveTable& table) const
{
    if (! valid || curves.empty())
    {
        table.valid = false;
        return;
    }

    const int n = tableSize;

    // Resized only when the size changes, so a rebuild for another gain reuses the memory.
    // Tangents belong to segments, hence n - 1.
    if (n != table.size)
    {
        table.values.resize ((size_t) n);
        table.startTangents.resize ((size_t) n - 1);
        table.endTangents.resize ((size_t) n - 1);
        table.size = n;
    }

    const auto segment = locate (gain);

    for (int k = 0; k < n; ++k)
        table.values[(size_t) k] = blend (segment, (int) curves.size(),
                                          [&] (int c) { return curves[(size_t) c].curve[(size_t) k]; });

    for (int k = 0; k < n - 1; ++k)
        monotoneTangents (table.values[(size_t) std::max (k - 1, 0)], table.values[(size_t) k],
                          table.values[(size_t) k + 1], table.values[(size_t) std::min (k + 2, n - 1)],
                          table.startTangents[(size_t) k], table.endTangents[(size_t) k]);

    if (hasAntiderivative)
    {
        auto& f = table.antiderivativeTable;
        f.resize ((size_t) n);
        f[0] = 0.0;

        // Sums the segments' integrals from the blended values, not from curveF1, so the result
        // matches what lookup returns. Five points all equal to 1 add 1/4 per segment and end at
        // 1.
        for (int k = 1; k < n; ++k)
        {
            const auto s = (size_t) k - 1;
            f[(size_t) k] = f[s]
                          + (((double) table.values[s] + (double) table.values[s + 1]) / 2.0
                             + ((double) table.startTangents[s] - (double) table.endTangents[s]) / 12.0)
                                / (double) (n - 1);
        }
    }
    else
    {
        table.antiderivativeTable.clear();
    }

    table.valid = true;
}

// Stores one factor per curve in curve order, which normalisationForGain relies on. A curve that
// returns its input gives s close to 1 and a factor of about 1; twice that output gives 0.5. A
// nearly silent curve gets 1 instead of a huge factor.
void StaticCurveFamily::computeNormalisation (std::vector<float>& norms) const
{
    norms.clear();

    if (! valid)
        return;

    for (const auto& curve : curves)
    {
        const float y1 = evaluate (-0.12589f, curve.gainNorm);
        const float y2 = evaluate (0.12589f, curve.gainNorm);
        const float s = (std::abs (y2) + std::abs (y1)) * 3.9717214f;
        norms.push_back (s > 1e-6f ? 1.0f / s : 1.0f);
    }
}

float StaticCurveFamily::normalisationForGain (const std::vector<float>& norms, float gain) const noexcept
{
    if (norms.empty() || curves.empty())
        return 1.0f;

    if (norms.size() == 1)
        return norms[0];

    const auto segment = locate (gain);

    // A list shorter than the family would be read past its end, so it yields 1.
    if ((size_t) segment.upper >= norms.size())
        return 1.0f;

    return (1.0f - segment.t) * norms[(size_t) segment.lower] + segment.t * norms[(size_t) segment.upper];
}
