#include <gtest/gtest.h>

#include "ModelFixtures.h"
#include "models/ToneModels.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>

// Counts heap allocations while a window is open by standing in for malloc (every operator new and Eigen
// allocation goes through it). Not available under the sanitizers, which replace malloc themselves.
namespace
{
std::atomic<bool> countingAllocations { false };
std::atomic<int> allocationCount { 0 };
} // namespace

#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
 #define AMALGORA_COUNT_ALLOCATIONS 1

extern "C" void* __libc_malloc (size_t size);

extern "C" void* malloc (size_t size)
{
    if (countingAllocations.load (std::memory_order_relaxed))
        allocationCount.fetch_add (1, std::memory_order_relaxed);

    return __libc_malloc (size);
}
#endif

namespace
{
struct AllocationWindow
{
    AllocationWindow()
    {
        allocationCount = 0;
        countingAllocations = true;
    }

    ~AllocationWindow() { countingAllocations = false; }

    int count() const { return allocationCount.load(); }
};
} // namespace

// Everything the engine calls per block or per sample, once prepared, allocates nothing: stage blocks of
// every configuration in float and double, mono and stereo (worker hand-over included), the LSTM steps,
// the curve tables, the resets and the priming.
TEST (AudioThread, ModelProcessingDoesNotAllocate)
{
#if AMALGORA_COUNT_ALLOCATIONS
    const auto resources = ModelFixtures::makeCompleteResourceSet();
    ModelWorker worker;
    worker.start();
    ToneModels models (worker);
    models.loadModels ([&resources] (const char* identifier) { return resources.read (identifier); });
    models.prepareModels (512, 0.5f, 0.5f);

    std::vector<float> left (2048), right (2048);
    std::vector<double> leftDouble (2048), rightDouble (2048);

    for (size_t t = 0; t < left.size(); ++t)
        left[t] = right[t] = (float) (leftDouble[t] = rightDouble[t] = 0.5 * std::sin (0.01 * (double) t));

    float* floats[] { left.data(), right.data() };
    double* doubles[] { leftDouble.data(), rightDouble.data() };

    const auto runBlocks = [&]
    {
        for (int channels : { 1, 2 })
        {
            for (int frames : { 1, 64, 2048 })
            {
                models.processFiLM16Tube (floats, frames, channels, 1.2f, 0.4f);
                models.processFiLM16Trans (doubles, frames, channels, 1.2f, 0.4f, true);
                models.processFiLM24Tube (doubles, frames, channels, 1.2f, 0.4f);
                models.processFiLM24Trans (floats, frames, channels, 1.2f, 0.4f, false);
                models.processFiLM8Tube (floats, frames, channels, 1.2f, 0.4f);
                models.processFiLM8Trans (doubles, frames, channels, 1.2f, 0.4f, true);
            }
        }
    };

    {
        // The counter itself works.
        AllocationWindow probe;
        auto values = std::make_unique<std::vector<float>> (100);
        ASSERT_GT (probe.count(), 0);
    }

    StaticCurveTable table;
    models.curvesTube.buildTable (0.3f, table);
    runBlocks();

    AllocationWindow window;
    runBlocks();

    for (int t = 0; t < 64; ++t)
    {
        const float pair[2] { left[(size_t) t], 0.5f };
        models.lstmStepFor (models.lstm32.tube, false).step (t % 2, pair);
        models.lstmStepFor (models.lstm64.transA, false).step (t % 2, pair);
        models.lstmStepFor (models.lstm96.transB, false).step (t % 2, pair);
        table.processAdaa (pair[0], 0.1f);
        table.lookup (pair[0]);
    }

    models.curvesTube.buildTable (0.7f, table);
    models.resetFiLM16Nets();
    models.resetFiLM24Nets();
    models.resetFiLM8Nets();
    models.resetLoadedLstmModels();
    models.primeLstm32Models (0.2f, 0.3f);
    models.primeLstm64And96Models (0.2f, 0.3f);

    EXPECT_EQ (window.count(), 0);
#else
    GTEST_SKIP() << "allocation counting is not available under a sanitizer";
#endif
}
