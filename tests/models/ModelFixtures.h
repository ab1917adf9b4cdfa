#pragma once

#include "models/ModelJson.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct ModelKernels;

// Small model files built in the tests, in the formats of the built-in resources, with reproducible
// pseudo-random weights.
namespace ModelFixtures
{
using Json = ModelJson::Json;

// Uniform values in [-scale, scale) from a fixed seed.
std::vector<float> randomValues (uint32_t seed, size_t count, float scale);

// An LSTM state dictionary of hidden size H with 1 or 2 inputs.
Json makeLstmFile (int hiddenSize, int numInputs, uint32_t seed, float normFactor = 0.8f, bool residual = true);

// A FiLMHybrid file of C channels and L layers.
Json makeFiLMFile (int channels, int layers, uint32_t seed, float normFactor = 1.1f);

// A static-curve file: numCurves tanh-like curves of numPoints points, gain_norm evenly over 0 ... 1.
Json makeCurveFile (int numCurves, int numPoints, bool withIntegral = true);

// Resources by identifier, read the way the processor reads the built-in ones.
struct ResourceSet
{
    std::map<std::string, Json> files;

    Json read (const char* identifier) const;
};

// Every model resource of the table, as small fixtures (norms: tube 0.79, A 1.02, B 1.35).
ResourceSet makeCompleteResourceSet();

// FNV-1a over the bit patterns of the values, and its text as the tests store it ("0x...ull").
uint64_t digestOf (const std::vector<float>& values);
std::string hexDigest (uint64_t digest);

// Noise plus a slow triangle of amplitude 0.6, so that the later layers and the gates see large values too.
std::vector<float> referenceSignal (int frames);

// The model bodies of every instruction-set build this processor can run, baseline first.
std::vector<const ModelKernels*> buildsThisProcessorRuns();

// Test data of the repository.
std::string sourcePath (const std::string& relative);
} // namespace ModelFixtures
