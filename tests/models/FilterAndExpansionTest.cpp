/*
 * Loads filter specs and the expansion table from JSON values and compares every result exactly.
 * The filter tests fill three specs through one loadFilterSpecs call and expect fixed defaults
 * wherever a value is absent or unusable. The expansion tests check the curve's length, the valid
 * flag and the norm factor. The two loaders treat bad input differently: a filter value falls back
 * on its own, while one bad field in an expansion file rejects the whole table.
 */
#include <gtest/gtest.h>

#include "ModelFixtures.h"
#include "models/FilterAndExpansion.h"
#include "models/ToneModels.h"

using ModelJson::Json;

namespace
{
struct Specs
{
    FilterSpec tubeLpf, xfmrHpf, tubeHpf;

    void load (const Json& value) { loadFilterSpecs (value, tubeLpf, xfmrHpf, tubeHpf); }
};

void expectSpec (const FilterSpec& spec, float cutoff, float q)
{
    EXPECT_EQ (spec.cutoffHz, cutoff);
    EXPECT_EQ (spec.q, q);
    EXPECT_EQ (spec.loadedQ, q);
}
} // namespace

TEST (FilterSpecs, MissingFileOrEntriesGiveTheFixedDefaults)
{
    for (const auto& value : { Json::object(), Json (3), Json { { "tube_lpf", 5 } }, Json { { "other", { { "fc", 1 } } } } })
    {
        Specs specs;
        specs.load (value);
        expectSpec (specs.tubeLpf, 18970.0f, 0.707f);
        expectSpec (specs.xfmrHpf, 5.0f, 0.707f);
        expectSpec (specs.tubeHpf, 5.46875f, 0.707f);
    }
}

TEST (FilterSpecs, ReadsFcAndQOfTheThreeEntries)
{
    Specs specs;
    // Defaults apply per value, not per entry: xfmr_hpf has no fc, so its cutoff stays at 5 while
    // its Q is read. The xfmr_hpf_A entry is a decoy whose 99 and 9 must not reach any spec.
    specs.load (Json { { "tube_lpf", { { "fc", 37951.57 }, { "Q", 1.1986276677578838 } } },
                       { "xfmr_hpf", { { "Q", 1.2549249999999987 } } },
                       { "xfmr_hpf_A", { { "fc", 99.0 }, { "Q", 9.0 } } },
                       { "tube_hpf", { { "fc", 5.46875 }, { "Q", 1.222336718749999 } } } });

    expectSpec (specs.tubeLpf, 37951.57f, (float) 1.1986276677578838);
    expectSpec (specs.xfmrHpf, 5.0f, (float) 1.2549249999999987);
    expectSpec (specs.tubeHpf, 5.46875f, (float) 1.222336718749999);
}

// A present value that is not a finite number counts as missing instead of escaping the constructor.
TEST (FilterSpecs, NonNumericValuesCountAsMissing)
{
    Specs specs;
    // 1e39 is a finite double but exceeds the float maximum of about 3.4e38, so it must be
    // rejected as well as the string and the null.
    specs.load (Json { { "tube_hpf", { { "fc", "loud" }, { "Q", nullptr } } }, { "xfmr_hpf", { { "fc", 1e39 } } } });
    expectSpec (specs.tubeHpf, 5.46875f, 0.707f);
    expectSpec (specs.xfmrHpf, 5.0f, 0.707f);
}

TEST (FilterSpecs, BuiltInFileHoldsTheQuotedConstants)
{
    const auto value = ToneModels::parseEmbeddedJson ("filter_coefficients_json");

    if (ModelJson::isEmpty (value))
        GTEST_SKIP() << "filter_coefficients.json is not built in";

    Specs specs;
    specs.load (value);
    expectSpec (specs.xfmrHpf, 5.0f, (float) 1.2549249999999987);
    expectSpec (specs.tubeHpf, 5.46875f, (float) 1.222336718749999);
    EXPECT_EQ (specs.tubeLpf.q, (float) 1.1986276677578838);
}

TEST (ExpansionTable, SizeIsTheSmallerOfTableSizeAndCurveLength)
{
    struct Case
    {
        Json value;
        int32_t size;
        bool valid;
    };

    // Without table_size the limit is 2048, so 3000 points are cut to 2048 while 5 points stay 5.
    // An empty curve gives size 0, which is not valid even though table_size is 4.
    const Case cases[] {
        { Json { { "table_size", 2048 }, { "diff_curve", std::vector<float> (10, 0.5f) } }, 10, true },
        { Json { { "diff_curve", std::vector<float> (3000, 0.5f) } }, 2048, true },
        { Json { { "diff_curve", std::vector<float> (5, 0.5f) } }, 5, true },
        { Json { { "table_size", 4 }, { "diff_curve", std::vector<float> (10, 0.5f) } }, 4, true },
        { Json { { "table_size", 4 }, { "diff_curve", Json::array() } }, 0, false },
    };

    for (const auto& c : cases)
    {
        ExpansionDiffTable table;
        loadExpansionTable (c.value, table);
        EXPECT_EQ (table.size, c.size) << c.value.dump();
        EXPECT_EQ (table.valid, c.valid) << c.value.dump();
    }
}

TEST (ExpansionTable, BadFilesLeaveTheTableInvalid)
{
    // The last two texts have a usable curve and fail only through table_size or a zero norm
    // factor. In each case the size stays 0 and the norm factor 1.
    for (const char* text : { "{}", "[1,2]", "{\"table_size\": 4}", "{\"diff_curve\": 3}", "{\"diff_curve\": [1, \"a\"]}",
                              "{\"diff_curve\": [1, 1e39]}", "{\"diff_curve\": [1], \"table_size\": \"x\"}",
                              "{\"diff_curve\": [1], \"norm_factor_R\": 0}" })
    {
        ExpansionDiffTable table;
        loadExpansionTable (Json::parse (text), table);
        EXPECT_FALSE (table.valid) << text;
        EXPECT_EQ (table.size, 0) << text;
        EXPECT_EQ (table.normFactorR, 1.0f) << text;
    }
}

TEST (ExpansionTable, ReadsNormFactorR)
{
    ExpansionDiffTable table;
    // The left factor differs from the right one, so reading the wrong key would show.
    loadExpansionTable (Json { { "norm_factor_R", 0.7251815795898438 }, { "norm_factor_L", 0.5 },
                               { "diff_curve", { 0.0, 0.25, 0.5 } } },
                        table);
    EXPECT_EQ (table.normFactorR, 0.7251815795898438f);
    EXPECT_EQ (table.curve, (std::vector<float> { 0.0f, 0.25f, 0.5f }));
}
