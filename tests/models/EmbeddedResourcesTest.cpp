/*
 * Checks the resources built into the binary: which identifiers are found, in which order they are
 * listed, and whether their bytes equal the files in the source tree. One table pairs identifiers
 * with file names and serves both the listing test and the byte comparison. Further tests pin down
 * the hash behind the lookup, including that two names with one hash reach the same data, and the
 * JSON parsing built on top of it.
 */
#include <gtest/gtest.h>

#include "ModelFixtures.h"
#include "models/EmbeddedResources.h"
#include "models/ToneModels.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

namespace
{
// The order matters: entry i must be the identifier that getIdentifier (i) returns. Take the file
// name from the second column and do not derive it from the identifier, since the IBMPlexSansJP
// identifiers hold the BIZUDPGothic files.
const std::pair<const char*, const char*> resourceFiles[] {
    { "default_model_json", "default_model.json" },
    { "model_tube_R_lstm_sd_json", "model_tube_R_lstm_sd.json" },
    { "model_trans_A_lstm_sd_json", "model_trans_A_lstm_sd.json" },
    { "model_trans_B_lstm_sd_json", "model_trans_B_lstm_sd.json" },
    { "model_tube_R_lstm_sd_64_json", "model_tube_R_lstm_sd_64.json" },
    { "model_trans_A_lstm_sd_64_json", "model_trans_A_lstm_sd_64.json" },
    { "model_trans_B_lstm_sd_64_json", "model_trans_B_lstm_sd_64.json" },
    { "model_tube_R_lstm_sd_96_json", "model_tube_R_lstm_sd_96.json" },
    { "model_trans_A_lstm_sd_96_json", "model_trans_A_lstm_sd_96.json" },
    { "model_trans_B_lstm_sd_96_json", "model_trans_B_lstm_sd_96.json" },
    { "filter_coefficients_json", "filter_coefficients.json" },
    { "clipper_params_json", "clipper_params.json" },
    { "static_curves_tube_R_json", "static_curves_tube_R.json" },
    { "static_curves_trans_A_json", "static_curves_trans_A.json" },
    { "static_curves_trans_B_json", "static_curves_trans_B.json" },
    { "expansion_diff_hardware_json", "expansion_diff_hardware.json" },
    { "film_tube_R_json", "film_tube_R.json" },
    { "film_trans_A_json", "film_trans_A.json" },
    { "film_trans_B_json", "film_trans_B.json" },
    { "film_tube_R_plus_json", "film_tube_R_plus.json" },
    { "film_trans_A_plus_json", "film_trans_A_plus.json" },
    { "film_trans_B_plus_json", "film_trans_B_plus.json" },
    { "film_tube_R_10L8ch_json", "film_tube_R_10L8ch.json" },
    { "film_trans_A_10L8ch_json", "film_trans_A_10L8ch.json" },
    { "film_trans_B_10L8ch_json", "film_trans_B_10L8ch.json" },
    { "PlayRegular_ttf", "fonts/Play-Regular.ttf" },
    { "PlayBold_ttf", "fonts/Play-Bold.ttf" },
    { "IBMPlexSansJPRegular_ttf", "fonts/BIZUDPGothic-Regular.ttf" },
    { "IBMPlexSansJPBold_ttf", "fonts/BIZUDPGothic-Bold.ttf" },
};

// A file that cannot be opened gives an empty string, which the byte comparison takes as absent.
// Binary mode keeps line endings as they are on disk, so sizes and bytes can match exactly.
std::string readFile (const std::string& path)
{
    std::ifstream stream (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (stream), std::istreambuf_iterator<char>() };
}
} // namespace

TEST (EmbeddedResources, UnknownOrEmptyIdentifiersMiss)
{
    for (const char* identifier : { (const char*) nullptr, "", "film_tube_R", "film_tube_R.json", "nothing" })
    {
        // Starts at a value other than 0, so a miss that leaves the size untouched is noticed.
        int32_t numBytes = 123;
        // A null pointer must not be streamed as text, hence the substitute word in the message.
        EXPECT_EQ (EmbeddedResources::find (identifier, numBytes), nullptr) << (identifier ? identifier : "null");
        EXPECT_EQ (numBytes, 0);
    }
}

TEST (EmbeddedResources, TableListsTheTwentyNineIdentifiersWithDistinctHashes)
{
    // A fatal check, because the loop runs to getNumResources() and would read past the end of
    // resourceFiles if there were more than 29.
    ASSERT_EQ (EmbeddedResources::getNumResources(), 29);
    std::set<uint32_t> hashes;

    for (int i = 0; i < EmbeddedResources::getNumResources(); ++i)
    {
        EXPECT_STREQ (EmbeddedResources::getIdentifier (i), resourceFiles[i].first);
        // The set drops duplicates, so two identifiers sharing a hash would leave 28 entries.
        hashes.insert (EmbeddedResources::hashIdentifier (EmbeddedResources::getIdentifier (i)));
    }

    // A shared hash would make one of the two resources unreachable.
    EXPECT_EQ (hashes.size(), 29u);
}

// Every resource present in resources/ at build time is built in byte for byte; an absent one misses.
TEST (EmbeddedResources, EveryResourceHoldsItsFileBytes)
{
    for (const auto& [identifier, file] : resourceFiles)
    {
        const auto expected = readFile (ModelFixtures::sourcePath ("resources/") + file);
        int32_t numBytes = -1;
        const char* data = EmbeddedResources::find (identifier, numBytes);

        // An empty file on disk also lands here and is expected to miss.
        if (expected.empty())
        {
            EXPECT_EQ (data, nullptr) << identifier;
            continue;
        }

        ASSERT_NE (data, nullptr) << identifier;
        // Must stop the test on a mismatch: memcmp reads expected.size() bytes from data and would
        // run past a shorter resource.
        ASSERT_EQ ((size_t) numBytes, expected.size()) << identifier;
        EXPECT_EQ (std::memcmp (data, expected.data(), expected.size()), 0) << identifier;
    }
}

TEST (EmbeddedResources, FontsAreTrueType)
{
    for (const char* identifier : { "PlayRegular_ttf", "PlayBold_ttf", "IBMPlexSansJPRegular_ttf", "IBMPlexSansJPBold_ttf" })
    {
        int32_t numBytes = 0;
        const auto* data = reinterpret_cast<const unsigned char*> (EmbeddedResources::find (identifier, numBytes));
        ASSERT_NE (data, nullptr) << identifier;
        ASSERT_GT (numBytes, 12);
        // Joins the first four bytes, highest first: 00 01 00 00 is the version tag that opens a
        // TrueType file. The bytes are read as unsigned so that one above 0x7F would not turn
        // negative and spill into the higher bits.
        EXPECT_EQ (data[0] << 24 | data[1] << 16 | data[2] << 8 | data[3], 0x00010000) << identifier;
    }
}

// The lookup compares hashes only: raising one character by 1 and lowering the next by 31 keeps the hash.
TEST (EmbeddedResources, ANameWithAnEqualHashFindsTheResource)
{
    const char* identifier = "PlayBold_ttf";
    // 'P' to 'Q' adds 1, which the next step multiplies by 31; 'l' (108) to 'M' (77) takes 31 away
    // again. The remaining characters are the same, so the hashes stay equal to the end.
    const char* twin = "QMayBold_ttf";
    ASSERT_EQ (EmbeddedResources::hashIdentifier (identifier), EmbeddedResources::hashIdentifier (twin));

    int32_t size = 0, twinSize = 0;
    EXPECT_EQ (EmbeddedResources::find (twin, twinSize), EmbeddedResources::find (identifier, size));
    EXPECT_EQ (twinSize, size);
}

TEST (EmbeddedResources, HashTakesBytesAsSigned)
{
    // 0xC3 as a signed byte is -61.
    EXPECT_EQ (EmbeddedResources::hashIdentifier ("\xC3"), (uint32_t) -61);
    // Each step multiplies the hash so far by 31 and adds the next character: 97 * 31 + 98 = 3105.
    EXPECT_EQ (EmbeddedResources::hashIdentifier ("ab"), (uint32_t) ('a' * 31 + 'b'));
}

TEST (EmbeddedResources, ParseEmbeddedJsonGivesAnEmptyObjectForMissingResources)
{
    // The first two names miss in the lookup. The font is found but is not JSON, so a failed parse
    // must give the same empty object as a missing resource.
    for (const char* identifier : { "", "film_tube_R", "PlayBold_ttf" })
    {
        const auto value = ToneModels::parseEmbeddedJson (identifier);
        EXPECT_TRUE (value.is_object() && value.empty()) << identifier;
    }
}
