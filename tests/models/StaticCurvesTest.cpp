/*
 * Follows the static curves from file to sample. A family loads a set of curves ordered by gain,
 * buildTable blends them into one table for a given gain, and the table then answers plain lookups
 * or anti-aliased ones that also take the previous input. Beside that path, computeNormalisation
 * derives one level factor per curve and normalisationForGain blends those factors. Malformed
 * files must leave every step harmless: the signal passes unchanged and the factor is 1.
 */
#include <gtest/gtest.h>

#include "ModelFixtures.h"
#include "models/StaticCurves.h"
#include "models/ToneModels.h"

#include <algorithm>

#include <cmath>

using ModelJson::Json;

namespace
{
// A malformed file does not throw out of load; it shows only in the family's valid flag, which the
// callers check.
StaticCurveFamily loadFamily (const Json& value)
{
    StaticCurveFamily family;
    family.load (value);
    return family;
}

// Starts from a fresh table each time, so nothing from an earlier gain can hide a value that
// buildTable failed to write.
StaticCurveTable tableFor (const StaticCurveFamily& family, float gain)
{
    StaticCurveTable table;
    family.buildTable (gain, table);
    return table;
}

// The reference points into the family, which therefore has to outlive it.
const std::vector<float>& curveValues (const StaticCurveFamily& family, int index)
{
    return family.curves[(size_t) index].curve;
}
} // namespace

TEST (StaticCurves, LoadsCurvesTableSizeAndAntiderivativeFlag)
{
    const auto family = loadFamily (ModelFixtures::makeCurveFile (9, 257));
    EXPECT_TRUE (family.valid);
    EXPECT_TRUE (family.hasAntiderivative);
    EXPECT_EQ (family.curves.size(), 9u);
    EXPECT_EQ (family.tableSize, 257);
    EXPECT_FLOAT_EQ (family.curves[4].gainNorm, 0.5f);

    // The table takes the length of the shortest array in the file, integrals included: one
    // curve_f1 of 60 points cuts 100 down to 60.
    auto shorter = ModelFixtures::makeCurveFile (3, 100);
    shorter["curves"][1]["curve_f1"] = std::vector<double> (60, 0.0);
    EXPECT_EQ (loadFamily (shorter).tableSize, 60);

    // A single curve without its integral switches the antiderivative off for the whole family,
    // but the curves themselves stay usable.
    auto withoutIntegral = ModelFixtures::makeCurveFile (3, 100);
    withoutIntegral["curves"][2].erase ("curve_f1");
    EXPECT_TRUE (loadFamily (withoutIntegral).valid);
    EXPECT_FALSE (loadFamily (withoutIntegral).hasAntiderivative);
}

TEST (StaticCurves, MalformedFilesLeaveTheFamilyInvalid)
{
    // Every case starts from a new valid file, so the one change made to it is the only reason for
    // it to be refused.
    const auto modified = [] (auto change)
    {
        auto file = ModelFixtures::makeCurveFile (3, 64);
        change (file);
        return file;
    };

    const Json cases[] {
        Json::object(),
        Json::array ({ 1 }),
        Json { { "table_size", 64 } },
        modified ([] (Json& f) { f["curves"][1]["curve_f1"] = 3; }),
        modified ([] (Json& f) { f["curves"][0]["curve"][5] = "x"; }),
        modified ([] (Json& f) { f["curves"][0]["curve"][5] = 1e39; }),
        modified ([] (Json& f) { f["curves"][2]["gain_norm"] = "high"; }),
        modified ([] (Json& f) { f["curves"][2]["gain_norm"] = 0.1; }), // not ascending
        modified ([] (Json& f) { f["table_size"] = 1; }),                // fewer than 2 points
        modified ([] (Json& f) { f["curves"] = Json::array ({ Json { { "curve", { 0.5 } } } }); }),
        modified ([] (Json& f) { f["curves"] = Json::array ({ 1, 2 }); }), // no element with a curve
        modified ([] (Json& f) { f["curves"] = 4; }),
    };

    for (const auto& file : cases)
    {
        const auto family = loadFamily (file);
        EXPECT_FALSE (family.valid) << file.dump().substr (0, 80);

        // The 9 put in beforehand shows that the list is cleared, not merely left alone. An empty
        // list then gives the neutral factor 1.
        std::vector<float> norms { 9.0f };
        family.computeNormalisation (norms);
        EXPECT_TRUE (norms.empty());
        EXPECT_EQ (family.normalisationForGain (norms, 0.3f), 1.0f);

        // An invalid table hands the input through, and the anti-aliased path does so too,
        // whatever the previous input was.
        auto table = tableFor (family, 0.5f);
        EXPECT_FALSE (table.valid);
        EXPECT_EQ (table.lookup (0.3f), 0.3f);
        EXPECT_EQ (table.processAdaa (0.3f, 0.1f), 0.3f);
    }
}

TEST (StaticCurves, OneCurveServesEveryGain)
{
    const auto family = loadFamily (ModelFixtures::makeCurveFile (1, 65));

    // With one curve there is no segment to blend over, so even gains outside 0 ... 1 give its
    // values unchanged.
    for (float gain : { -1.0f, 0.0f, 0.3f, 1.0f, 7.0f })
        EXPECT_EQ (tableFor (family, gain).values, curveValues (family, 0)) << gain;
}

TEST (StaticCurves, BlendingPicksLinearOrCubicByTheSegment)
{
    const auto family = loadFamily (ModelFixtures::makeCurveFile (9, 129));
    const int k = 100;

    // A gain that falls exactly on a curve gives that curve bit for bit, and a gain beyond the
    // last one holds the last.
    EXPECT_EQ (tableFor (family, 0.5f).values, curveValues (family, 4));
    EXPECT_EQ (tableFor (family, 1.5f).values, curveValues (family, 8));

    // First segment: linear between curves 0 and 1.
    const float t0 = 0.05f / 0.125f;
    // t0 is 0.4, so the result is 0.6 of curve 0 plus 0.4 of curve 1. The segment has no curve
    // before it from which a tangent at its start could be taken.
    EXPECT_FLOAT_EQ (tableFor (family, 0.05f).values[k],
                     (1.0f - t0) * curveValues (family, 0)[k] + t0 * curveValues (family, 1)[k]);

    // Interior segment between curves 4 and 5: Hermite over curves 3 ... 6.
    const float t = (0.55f - 0.5f) / 0.125f;
    // The tangents run across the gain, not along the input: they are worked out anew for each
    // table point from the values of four neighbouring curves at that point. Here t is 0.4 again.
    float m0, m1;
    monotoneTangents (curveValues (family, 3)[k], curveValues (family, 4)[k], curveValues (family, 5)[k],
                      curveValues (family, 6)[k], m0, m1);
    EXPECT_FLOAT_EQ (tableFor (family, 0.55f).values[k],
                     hermite (curveValues (family, 4)[k], m0, curveValues (family, 5)[k], m1, t));
}

TEST (StaticCurves, TangentRule)
{
    // Both start at 1 so that the zeros must have been written. The two middle values are equal,
    // so the tangents vanish although the outer values differ.
    float m0 = 1.0f, m1 = 1.0f;
    monotoneTangents (0.0f, 2.0f, 2.0f, 5.0f, m0, m1);
    EXPECT_EQ (m0, 0.0f);
    EXPECT_EQ (m1, 0.0f);

    // A rescale uses the ratios from before the sign correction: a = -1 comes back as a negative tangent.
    monotoneTangents (3.0f, 0.0f, 1.0f, 8.0f, m0, m1);
    // The middle step is 1, so ratios and tangents are the same numbers. a = -1 and b = 4 give a *
    // a + b * b = 17, above the limit of 9, hence tau = 3 / sqrt (17), about 0.728, and tangents
    // of about -0.728 and 2.91.
    const float a = ((0.0f - 3.0f) + 1.0f) / 2.0f, b = ((8.0f - 1.0f) + 1.0f) / 2.0f;
    const float tau = 3.0f / std::sqrt (a * a + b * b);
    EXPECT_FLOAT_EQ (m0, tau * a);
    EXPECT_FLOAT_EQ (m1, tau * b);
}

TEST (StaticCurves, LookupHoldsTheEndValuesBeyondTheRange)
{
    const auto table = tableFor (loadFamily (ModelFixtures::makeCurveFile (9, 129)), 0.7f);
    const float first = table.values.front(), last = table.values.back();

    EXPECT_EQ (table.lookup (-1.0f), first);
    EXPECT_EQ (table.lookup (1.0f), last);
    EXPECT_EQ (table.lookup (1.5f), last);
    EXPECT_EQ (table.lookup (-3.0f), first);
    // NaN has no position in the table and must still end at a defined entry, the first.
    EXPECT_EQ (table.lookup (std::nanf ("")), first);
}

TEST (StaticCurves, FlatSegmentStaysFlat)
{
    auto file = ModelFixtures::makeCurveFile (1, 5);
    // Five points lie at -1, -0.5, 0, 0.5 and 1, so the two equal values span the inputs from -0.5
    // to 0. Tangents taken from the rising neighbours would make the curve bulge between them.
    file["curves"][0]["curve"] = { -1.0, 0.25, 0.25, 0.6, 1.0 };
    const auto table = tableFor (loadFamily (file), 0.5f);

    for (float x : { -0.5f, -0.4f, -0.2f, 0.0f })
        EXPECT_FLOAT_EQ (table.lookup (x), 0.25f) << x;
}

TEST (StaticCurves, AntiAliasedEvaluation)
{
    const auto table = tableFor (loadFamily (ModelFixtures::makeCurveFile (9, 257)), 0.6f);

    // The anti-aliased value is a difference of integrals divided by the step between the inputs.
    // Without a step there is nothing to divide by, so the plain lookup takes over.
    EXPECT_EQ (table.processAdaa (0.3f, 0.3f), table.lookup (0.3f));
    EXPECT_EQ (table.processAdaa (0.3f, 0.3f + 1e-11f), table.lookup (0.3f));

    // The mean of the curve over [0.4, 0.5].
    double sum = 0.0;
    const int steps = 20000;

    // Midpoint sum as an independent reference: it uses only lookup, so it also shows that the
    // stored integral belongs to the curve.
    for (int i = 0; i < steps; ++i)
        sum += table.lookup (0.4f + 0.1f * ((float) i + 0.5f) / steps);

    EXPECT_NEAR (table.processAdaa (0.5f, 0.4f), sum / steps, 1e-5);
}

// F continues linearly beyond the ends, so inputs that stay beyond an end give the end value, not 0.
TEST (StaticCurves, InputsBeyondAnEndAntiAliasToTheEndValue)
{
    const auto table = tableFor (loadFamily (ModelFixtures::makeCurveFile (9, 257)), 0.6f);
    // From 1.2 to 1.5 the integral grows by 0.3 times the end value, and dividing by the step of
    // 0.3 returns the end value, up to rounding.
    EXPECT_NEAR (table.processAdaa (1.5f, 1.2f), table.values.back(), 1e-6);
    EXPECT_NEAR (table.processAdaa (-2.0f, -1.1f), table.values.front(), 1e-6);

    // Crossing the end: the mean over [0.9, 1.3] is the curve's part up to 1 plus the end value beyond.
    double sum = 0.0;
    const int steps = 40000;

    // Only 0.1 of the 0.4 wide step lies on the curve; the other three quarters carry the end
    // value.
    for (int i = 0; i < steps; ++i)
        sum += table.lookup (0.9f + 0.4f * ((float) i + 0.5f) / steps);

    EXPECT_NEAR (table.processAdaa (1.3f, 0.9f), sum / steps, 1e-5);
}

TEST (StaticCurves, WithoutAntiderivativeAntiAliasingIsPlainLookup)
{
    auto file = ModelFixtures::makeCurveFile (3, 65);
    // Removing the integral from one curve is enough: the previous input no longer matters and the
    // antiderivative reads 0.
    file["curves"][0].erase ("curve_f1");
    const auto table = tableFor (loadFamily (file), 0.2f);
    EXPECT_FALSE (table.hasAntiderivative());
    EXPECT_EQ (table.processAdaa (0.5f, 0.1f), table.lookup (0.5f));
    EXPECT_EQ (table.antiderivative (0.5f), 0.0);
}

TEST (StaticCurves, NormalisationInvertsTheGainAtMinus18dB)
{
    auto file = ModelFixtures::makeCurveFile (2, 201);
    std::vector<float> linear, silent;

    for (int k = 0; k < 201; ++k)
    {
        // The grid runs from -1 to 1 in steps of 0.01. A level of -18 dB is an amplitude of about
        // 0.126, where the first curve gives half the input and the second, being 0 below 0.3,
        // gives nothing.
        const float x = -1.0f + 2.0f * (float) k / 200.0f;
        linear.push_back (0.5f * x);
        silent.push_back (std::abs (x) < 0.3f ? 0.0f : x);
    }

    file["curves"][0]["curve"] = linear;
    file["curves"][1]["curve"] = silent;
    const auto family = loadFamily (file);
    std::vector<float> norms;
    family.computeNormalisation (norms);

    ASSERT_EQ (norms.size(), 2u);
    // Half the level is made up by a factor of 2. A silent output has no inverse, so its factor is
    // 1.
    EXPECT_NEAR (norms[0], 2.0f, 1e-4);
    EXPECT_EQ (norms[1], 1.0f);
    // A quarter of the way from the first curve to the second: 0.75 * 2 + 0.25 * 1 = 1.75. Beyond
    // the last curve its factor is held.
    EXPECT_NEAR (family.normalisationForGain (norms, 0.25f), 0.75f * norms[0] + 0.25f * norms[1], 1e-6);
    EXPECT_EQ (family.normalisationForGain (norms, 3.0f), norms[1]);
}

TEST (StaticCurves, BuiltInFamiliesLoad)
{
    const std::pair<const char*, size_t> files[] { { "static_curves_tube_R_json", 9 },
                                                   { "static_curves_trans_A_json", 10 },
                                                   { "static_curves_trans_B_json", 10 } };

    for (const auto& [identifier, numCurves] : files)
    {
        const auto value = ToneModels::parseEmbeddedJson (identifier);

        // Skipping leaves the whole test, not just this round of the loop.
        if (ModelJson::isEmpty (value))
            GTEST_SKIP() << identifier << " is not built in";

        const auto family = loadFamily (value);
        EXPECT_TRUE (family.valid) << identifier;
        EXPECT_TRUE (family.hasAntiderivative) << identifier;
        EXPECT_EQ (family.curves.size(), numCurves) << identifier;
        EXPECT_EQ (family.tableSize, 4096) << identifier;

        // The 0 dB curve sits at gain_norm 0.5 and is taken as it is.
        const auto middle = std::find_if (family.curves.begin(), family.curves.end(),
                                          [] (const StaticCurve& c) { return c.gainDb == 0.0f; });
        // Has to stop the test here, since the next line reads through the iterator.
        ASSERT_NE (middle, family.curves.end());
        EXPECT_EQ (tableFor (family, middle->gainNorm).values, middle->curve);
    }
}
