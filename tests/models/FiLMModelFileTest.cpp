/*
 * Checks how a FiLM model file, held as JSON, is turned into a net, a head vector and a head bias.
 * The tests start from a well-formed fixture, change one thing where needed and hand it to a
 * loader. Three outcomes are told apart: true with the outputs filled, false for a layer count the
 * net is not compiled for, and an exception for broken content. The layer-count and malformed-file
 * tests also check that nothing was written before the loader gave up.
 */
#include <gtest/gtest.h>

#include "ModelFixtures.h"
#include "models/FiLMModelFile.h"

#include <memory>

using ModelJson::Json;

namespace
{
// Tells a new net from a loaded one: the convolution and projection matrices start without
// elements, while the FiLM arrays are there from the start and are compared with zero.
bool isUntouched (const FiLMHybridNet16& net)
{
    for (const auto& weights : net.convWeight)
        if (weights.size() != 0)
            return false;

    return net.resProjWeight.size() == 0 && net.filmWeight.isZero() && net.filmBias.isZero();
}

// Builds a new file on each call, so the changes do not add up from case to case. The plain
// function pointer accepts lambdas without captures.
Json modifiedFile (void (*change) (Json&))
{
    auto file = ModelFixtures::makeFiLMFile (16, 10, 1);
    change (file);
    return file;
}
} // namespace

TEST (FiLMModelFile, LoadsNetAndHead)
{
    const auto file = ModelFixtures::makeFiLMFile (16, 10, 1);
    auto net = std::make_unique<FiLMHybridNet16>();
    std::vector<float> head;
    float bias = 0.0f;

    // An assertion ends the test here on failure, since the checks below read what a successful
    // load fills in.
    ASSERT_TRUE (loadFiLMNet16 (file, *net, head, bias, "FiLM"));
    EXPECT_EQ (head, file["linear.weight"][0].get<std::vector<float>>());
    EXPECT_EQ (bias, file["linear.bias"][0].get<float>());
    // 10 layers with 16 scales and 16 shifts each give 320 FiLM weights, so index 319 is the last.
    EXPECT_EQ (net->filmWeight[319], file["film.weight"][319][0].get<float>());
    EXPECT_EQ (net->filmBias[0], file["film.bias"][0].get<float>());
    // 48 is 16 channels times the 3 taps of a kernel.
    EXPECT_EQ (net->convWeight[9].rows(), 48);
    EXPECT_EQ (net->convBias[9][15], file["conv9.bias"][15].get<float>());
}

TEST (FiLMModelFile, LayerCountDecidesAndDefaultsToTheCompiledOne)
{
    auto net = std::make_unique<FiLMHybridNet16>();
    std::vector<float> head;
    float bias = 0.0f;

    auto twentyLayers = ModelFixtures::makeFiLMFile (16, 10, 1);
    // Just the metadata claims 20 layers, the weights are still those of 10, so the refusal comes
    // from the count.
    twentyLayers["__metadata__"]["num_layers"] = 20;
    EXPECT_FALSE (loadFiLMNet16 (twentyLayers, *net, head, bias, "FiLM"));
    EXPECT_TRUE (isUntouched (*net));
    EXPECT_TRUE (head.empty());

    auto withoutCount = ModelFixtures::makeFiLMFile (16, 10, 1);
    withoutCount["__metadata__"].erase ("num_layers");
    EXPECT_TRUE (loadFiLMNet16 (withoutCount, *net, head, bias, "FiLM"));

    auto net24 = std::make_unique<FiLMHybridNet24>();
    auto file24 = ModelFixtures::makeFiLMFile (24, 20, 2);
    file24["__metadata__"].erase ("num_layers");
    EXPECT_TRUE (loadFiLMNet24 (file24, *net24, head, bias, "FiLM+"));
    // The head still held 16 values from the load above; 24 shows that they are replaced, not
    // appended to.
    EXPECT_EQ (head.size(), 24u);
}

TEST (FiLMModelFile, EmptyHeadRaisesTheTaggedError)
{
    for (const char* member : { "linear.bias", "linear.weight" })
    {
        auto file = ModelFixtures::makeFiLMFile (24, 20, 1);
        // The weight is a matrix of one row and the bias a flat array, so their empty forms are
        // [[]] and []. The std::string makes the comparison one of text, not of addresses.
        file[member] = member == std::string ("linear.weight") ? Json::array ({ Json::array() }) : Json::array();
        auto net = std::make_unique<FiLMHybridNet24>();
        std::vector<float> head;
        float bias = 0.0f;

        try
        {
            loadFiLMNet24 (file, *net, head, bias, "FiLM+");
            ADD_FAILURE() << "no error for " << member;
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_STREQ (error.what(), "FiLM+ dense weight/bias is empty");
        }
    }
}

// Every malformed file raises an error before anything is packed.
TEST (FiLMModelFile, MalformedFilesRaiseAndLeaveTheNetUntouched)
{
    // Each entry breaks one rule and leaves the rest valid. 1e39, for example, is a proper number
    // for a double but lies beyond the float range of about 3.4e38, and emptied FiLM rows keep the
    // right row count of 320.
    const std::pair<const char*, Json> cases[] {
        { "not an object", Json::array ({ 1 }) },
        { "no metadata", modifiedFile ([] (Json& f) { f.erase ("__metadata__"); }) },
        { "metadata not an object", modifiedFile ([] (Json& f) { f["__metadata__"] = "x"; }) },
        { "layer count a string", modifiedFile ([] (Json& f) { f["__metadata__"]["num_layers"] = "10"; }) },
        { "no bias of layer 7", modifiedFile ([] (Json& f) { f.erase ("conv7.bias"); }) },
        { "layer 3 weights a number", modifiedFile ([] (Json& f) { f["conv3.weight"] = 1; }) },
        { "layer 0 with 3 inputs", modifiedFile ([] (Json& f) { f["conv0.weight"][0].push_back ({ 1, 2, 3 }); }) },
        { "kernel of 2 taps", modifiedFile ([] (Json& f) { for (auto& c : f["conv5.weight"]) for (auto& k : c) k.erase (2); }) },
        { "short bias", modifiedFile ([] (Json& f) { f["conv2.bias"].erase (0); }) },
        { "string weight", modifiedFile ([] (Json& f) { f["conv2.weight"][1][2][0] = "w"; }) },
        { "overflowing weight", modifiedFile ([] (Json& f) { f["conv2.weight"][1][2][0] = 1e39; }) },
        { "no projection", modifiedFile ([] (Json& f) { f.erase ("res_proj.weight"); }) },
        { "projection of one input", modifiedFile ([] (Json& f) { for (auto& c : f["res_proj.weight"]) c.erase (1); }) },
        { "short FiLM weights", modifiedFile ([] (Json& f) { f["film.weight"].erase (319); }) },
        { "short FiLM biases", modifiedFile ([] (Json& f) { f["film.bias"].erase (0); }) },
        { "FiLM weights of empty rows", modifiedFile ([] (Json& f) { for (auto& r : f["film.weight"]) r.clear(); }) },
        { "head shorter than the channels", modifiedFile ([] (Json& f) { f["linear.weight"][0].erase (3); }) },
        { "no head", modifiedFile ([] (Json& f) { f.erase ("linear.weight"); }) },
    };

    for (const auto& [name, file] : cases)
    {
        auto net = std::make_unique<FiLMHybridNet16>();
        std::vector<float> head;
        // A value other than zero, so that a loader resetting the bias before it throws would be
        // noticed.
        float bias = 0.5f;
        EXPECT_ANY_THROW (loadFiLMNet16 (file, *net, head, bias, "FiLM")) << name;
        EXPECT_TRUE (isUntouched (*net)) << name;
        EXPECT_TRUE (head.empty()) << name;
        EXPECT_EQ (bias, 0.5f) << name;
    }
}
