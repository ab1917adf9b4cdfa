/*
 * Checks the JSON helpers that model loading builds on, each with small in-memory values. The
 * helpers treat bad input in two ways. Text that doesn't parse and keys that are absent give an
 * empty object or a default, while a present value of the wrong type throws. Tensors are stricter:
 * a missing key throws as well.
 */
#include <gtest/gtest.h>

#include "models/ModelJson.h"

#include <nlohmann/json.hpp>

#include <string>

using ModelJson::Json;

TEST (ModelJson, ParseAcceptsOnlyOneWholeStandardText)
{
    struct Case
    {
        std::string text;
        bool parses;
    };

    const Case cases[] {
        { "", false },
        { "{}", false },           // 2 bytes count as missing
        { "[1]", true },
        { " {\"a\": 1} \n", true },
        { "{\"a\": 1} // note", false },
        { "{\"a\": 1}x", false },
        { "{\"a\": 1}{}", false },
        { "{\"a\": [1, 2", false }, // truncated
        { "{\"a\": NaN}", false },
        { "\xff\xfe{}", false },
    };

    for (const auto& c : cases)
    {
        // The length travels beside the pointer, so the parser sees exactly these bytes, and
        // trailing text after the first value is its job to refuse.
        const auto value = ModelJson::parse (c.text.data(), (int64_t) c.text.size());
        EXPECT_EQ (! ModelJson::isEmpty (value), c.parses) << c.text;
        // isEmpty also accepts null, so this separately requires that a refused text comes back as
        // an object.
        EXPECT_TRUE (c.parses || value.is_object()) << c.text;
    }

    // The claimed 100 bytes must not be read through a null pointer.
    EXPECT_TRUE (ModelJson::parse (nullptr, 100).empty());
}

TEST (ModelJson, EmptyMeansNullOrNoMembersOrNoElements)
{
    // The scalars 0 and false are values in their own right and must not pass for a missing file.
    const std::pair<Json, bool> cases[] { { Json(), true }, { Json::object(), true }, { Json::array(), true },
                                          { Json (0), false }, { Json (""), false }, { Json (false), false },
                                          { Json { { "a", 1 } }, false }, { Json::array ({ 1 }), false } };

    for (const auto& [value, empty] : cases)
        EXPECT_EQ (ModelJson::isEmpty (value), empty) << value.dump();
}

TEST (ModelJson, MetadataFloatDefaultsToOne)
{
    // Booleans count as numbers. Only the false case shows it, as 0.0, because true gives the same
    // 1.0 as the default.
    const std::pair<Json, float> cases[] {
        { Json (3), 1.0f },
        { Json::object(), 1.0f },
        { Json { { "__metadata__", 2 } }, 1.0f },
        { Json { { "__metadata__", Json::object() } }, 1.0f },
        { Json { { "__metadata__", { { "norm_factor", 0.75 } } } }, 0.75f },
        { Json { { "__metadata__", { { "norm_factor", true } } } }, 1.0f },
        { Json { { "__metadata__", { { "norm_factor", false } } } }, 0.0f },
    };

    for (const auto& [value, expected] : cases)
        EXPECT_EQ (ModelJson::readMetadataFloat (value, "norm_factor"), expected) << value.dump();

    // A number in quotes is not converted and does not fall back to 1; it throws.
    EXPECT_THROW (ModelJson::readMetadataFloat (Json { { "__metadata__", { { "norm_factor", "0.7" } } } }, "norm_factor"),
                  Json::type_error);
}

TEST (ModelJson, ResidualFlagIsABooleanOrTheDefault)
{
    EXPECT_TRUE (ModelJson::readResidualFlag (Json::object(), true));
    EXPECT_FALSE (ModelJson::readResidualFlag (Json { { "residual", false } }, true));
    EXPECT_THROW (ModelJson::readResidualFlag (Json { { "residual", "yes" } }, false), Json::type_error);
    // A value that is no object throws here, whereas readMetadataFloat answers 1 for one.
    EXPECT_THROW (ModelJson::readResidualFlag (Json (1), false), Json::type_error);
}

TEST (ModelJson, IntegersAreLimitedNotWrapped)
{
    // Fractions are cut off, so 4096.7 gives 4096. 5000000000 is above INT32_MAX and stops there;
    // wrapped to 32 bits it would come out as 705032704.
    const std::pair<Json, int32_t> cases[] { { Json { { "n", 4096 } }, 4096 },      { Json { { "n", 4096.7 } }, 4096 },
                                             { Json { { "n", 1e12 } }, INT32_MAX },  { Json { { "n", -1e12 } }, INT32_MIN },
                                             { Json { { "n", 5000000000 } }, INT32_MAX }, { Json::object(), 2048 } };

    for (const auto& [value, expected] : cases)
        EXPECT_EQ (ModelJson::readJsonInt (value, "n", 2048), expected) << value.dump();

    EXPECT_THROW (ModelJson::readJsonInt (Json { { "n", "12" } }, "n", 0), Json::type_error);
}

TEST (ModelJson, TensorsMustBeRectangularFiniteNumbers)
{
    // Values are stored with the last dimension running fastest: element [1][1][2] is at 1 * 6 + 1
    // * 3 + 2 = 11.
    const auto tensor = ModelJson::readTensor (Json::parse ("[[[1,2,3],[4,5,6]],[[7,8,9],[10,11,12]]]"));
    EXPECT_EQ (tensor.shape, (std::vector<size_t> { 2, 2, 3 }));
    EXPECT_EQ (tensor.values.size(), 12u);
    EXPECT_EQ (tensor.values[11], 12.0f);

    // 1e39 is a valid double but above the largest float (about 3.4e38), so it is refused like a
    // ragged row.
    for (const char* bad : { "[[1,2],[3]]", "[[1,2],3]", "[1,[2]]", "[[1,\"2\"]]", "[1e39]", "[true]", "5", "\"x\"", "null" })
        EXPECT_THROW (ModelJson::readTensor (Json::parse (bad)), ModelJson::FileError) << bad;

    EXPECT_THROW (ModelJson::readTensor (Json { { "a", 1 } }, "b"), ModelJson::FileError);
}
