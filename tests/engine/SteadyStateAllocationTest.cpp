// Counts heap allocations by replacing the global allocation functions of this test binary; the count
// only runs on the calling thread, inside a window the test opens around steady-state processing.

#include "EngineTestSupport.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
// Both variables are constant-initialised, so the replaced operators can read them even for
// allocations made before main, while other globals are still being built.
thread_local bool counting = false;
std::atomic<int> allocations { 0 };

// The shared path of the ordinary forms. malloc may return null for 0 bytes, which would look like
// a failure here, so an empty request asks for 1 byte.
void* allocate (std::size_t size)
{
    if (counting)
        allocations.fetch_add (1, std::memory_order_relaxed);

    if (auto* memory = std::malloc (size == 0 ? 1 : size))
        return memory;

    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    if (counting)
        allocations.fetch_add (1, std::memory_order_relaxed);

    // The alignment is raised to at least the size of a pointer, and the size is rounded up to a
    // multiple of it, as aligned_alloc may require. 100 bytes at alignment 64 become (100 + 63) /
    // 64 * 64 = 128; 0 bytes become one full alignment unit.
    const auto align = juce::jmax ((std::size_t) alignment, sizeof (void*));
    const auto rounded = (size + align - 1) / align * align;

    if (auto* memory = std::aligned_alloc (align, rounded == 0 ? align : rounded))
        return memory;

    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // `allocate` reports failure by throwing, which must not leave a noexcept function, so the
    // exception becomes the null pointer this form promises. The request has been counted by then.
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }
// Memory from malloc and from aligned_alloc may both go to std::free, so the delete forms need
// neither size nor alignment. They must be replaced together with the new forms, or memory could
// reach a different allocator.
void operator delete (void* memory) noexcept { std::free (memory); }
void operator delete[] (void* memory) noexcept { std::free (memory); }
void operator delete (void* memory, std::size_t) noexcept { std::free (memory); }
void operator delete[] (void* memory, std::size_t) noexcept { std::free (memory); }
void operator delete (void* memory, std::align_val_t) noexcept { std::free (memory); }
void operator delete[] (void* memory, std::align_val_t) noexcept { std::free (memory); }
void operator delete (void* memory, std::size_t, std::align_val_t) noexcept { std::free (memory); }
void operator delete[] (void* memory, std::size_t, std::align_val_t) noexcept { std::free (memory); }

using namespace EngineTest;

namespace
{
struct AllocationCase
{
    const char* name;
    // Parameter ids with the values to set on top of the processor's defaults.
    std::vector<std::pair<const char*, float>> settings;
};

// The parameters are the settings, the oversampling order and whether host blocks exceed the
// prepared size.
class SteadyStateAllocation : public ::testing::TestWithParam<std::tuple<AllocationCase, int, bool>>
{
protected:
    template <typename SampleType>
    void check()
    {
        const auto& [allocationCase, order, splitBlocks] = GetParam();
        AmalgoraProcessor processor;
        processor.setProcessingPrecision (std::is_same_v<SampleType, double> ? juce::AudioProcessor::doublePrecision
                                                                              : juce::AudioProcessor::singlePrecision);
        setParameter (processor, "oversample", (float) order);

        for (const auto& [id, value] : allocationCase.settings)
            setParameter (processor, id, value);

        const int preparedSize = 256;
        prepare (processor, 48000.0, preparedSize);

        // Host blocks are made before counting; a block longer than the prepared size is split.
        const int hostBlock = splitBlocks ? 3 * preparedSize + 17 : preparedSize;
        juce::AudioBuffer<SampleType> buffer (2, hostBlock);
        juce::MidiBuffer midi;

        // Processing overwrites the buffer, so the input is written again for each block. The
        // channels differ in phase, which gives the mid/side path a side signal. This also runs
        // inside the counting window and must not allocate itself.
        const auto fill = [&buffer]
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (ch, i, (SampleType) (0.3 * std::sin (0.05 * i + ch)));
        };

        // Ten blocks of 256 are 2560 samples, about 53 ms at 48 kHz, which outlasts the 20 ms
        // start after preparation. One-time allocations on the first blocks stay out of the count
        // too.
        for (int warmUp = 0; warmUp < 10; ++warmUp)
        {
            fill();
            processor.processBlock (buffer, midi);
        }

        allocations.store (0);
        counting = true;

        for (int block = 0; block < 50; ++block)
        {
            fill();
            processor.processBlock (buffer, midi);
        }

        // Counting stops before the expectation, because a failure message may allocate.
        counting = false;
        EXPECT_EQ (allocations.load(), 0);
    }
};

// The names become part of the test names, so they may hold only letters, digits and underscores
// and must differ from each other.
const AllocationCase allocationCases[] {
    { "defaults", {} },
    { "idle", { { "clipBypass", 1.0f } } },
    { "bypassed", { { "bypass", 1.0f } } },
    { "dryWet", { { "dryWet", 40.0f }, { "outputTrim", -3.0f } } },
    { "delta", { { "deltaMonitor", 1.0f }, { "hpfTight", 1.0f } } },
    { "allStages", { { "hysteresis", 10.0f }, { "hysteresisBloom", 10.0f }, { "hystSubLPF", 2.0f },
                     { "lowShelfBypass", 0.0f }, { "highShelfBypass", 0.0f }, { "lowShelfGain", 4.0f },
                     { "highShelfGain", -4.0f }, { "amplitudeLfo", 10.0f }, { "analogExpansion", 60.0f } } },
    { "shelvesBeforeTransformer", { { "lowShelfBypass", 0.0f }, { "highShelfBypass", 0.0f }, { "lowShelfGain", 2.0f },
                                    { "lowShelfPreTrans", 1.0f }, { "highShelfPreTrans", 1.0f } } },
    { "clipperAfterHpf", { { "clipperPos", 1.0f } } },
    { "clipperPostOutput", { { "clipPostOutput", 1.0f } } },
    { "midSide", { { "analogExpansion", 80.0f }, { "analogExpansionMS", 1.0f } } },
    { "modeStandard", { { "modelMode", 0.0f } } },
    { "modeHybrid", { { "modelMode", 1.0f } } },
    { "modeProfessional", { { "modelMode", 2.0f } } },
    { "modeProfessionalPlus", { { "modelMode", 3.0f } } },
    { "modeExtreme", { { "modelMode", 4.0f } } },
    { "modeHybridPlus", { { "modelMode", 5.0f } } },
    { "modeHybridMinus", { { "modelMode", 6.0f } } },
};
} // namespace

TEST_P (SteadyStateAllocation, NoHeapAllocationFloat) { check<float>(); }
TEST_P (SteadyStateAllocation, NoHeapAllocationDouble) { check<double>(); }

INSTANTIATE_TEST_SUITE_P (Configurations, SteadyStateAllocation,
                          ::testing::Combine (::testing::ValuesIn (allocationCases), ::testing::Values (0, 1, 2),
                                              ::testing::Bool()),
                          [] (const auto& testInfo)
                          {
                              // Gives names such as dryWet_order1_split.
                              return std::string (std::get<0> (testInfo.param).name) + "_order"
                                   + std::to_string (std::get<1> (testInfo.param))
                                   + (std::get<2> (testInfo.param) ? "_split" : "_whole");
                          });

// Guards the tests above: if the replaced operators were not in use, the count would stay 0 and
// they would pass without checking anything. The vector object and its storage make two
// allocations; a library may add more, hence the lower bound.
TEST (SteadyStateAllocationHook, CountsAllocationsInsideTheWindow)
{
    allocations.store (0);
    counting = true;
    auto* block = new std::vector<int> (100);
    counting = false;
    delete block;
    EXPECT_GE (allocations.load(), 2);
}
