#pragma once

#include <juce_core/juce_core.h>

#include "platform/LoadedModules.h"
#include "platform/ThreadSampler.h"

#include <array>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

class DiagnosticsLogger;

// The logger's watchdog. Every 20 ms it records how late it woke up (scheduling trouble anywhere in the
// process) and checks whether the editor's message thread still ticks. While that thread has been
// silent for 150 ms or more, it samples the thread, at most 64 times per stall, counts the samples per
// loaded module and, once per stall when the "diag.stack" marker file exists, keeps the thread's call
// stack; when the stall ends it writes one "uiStall" event.
//
// Everything but start and join runs on the watchdog's own thread (or, in tests, on the test's thread
// while that thread is not running).
class StallWatchdog
{
public:
    static constexpr int periodMs = 20;
    static constexpr double stallThresholdMs = 150.0;
    static constexpr int maxSamplesPerStall = 64;
    static constexpr int maxStackFrames = 14;
    static constexpr int numModuleSlots = 8;
    static constexpr int maxModules = 512;
    static constexpr size_t maxModuleListText = 3000;

    using ModuleRange = LoadedModules::ModuleRange;

    // Where the samples of the current stall fell.
    struct StallModuleSlot
    {
        std::string name; // empty: a free slot
        std::int32_t count = 0;
        std::uint64_t firstPc = 0;
    };

    explicit StallWatchdog (DiagnosticsLogger& owner);
    ~StallWatchdog();

    // Starts the thread, which runs while the logger's `started` is set; a stall left over from an
    // earlier run is dropped. Returns false when no thread could be created.
    bool start();

    // Wakes the thread and waits for it to leave; the caller has cleared the logger's `started`.
    void join();

    // One check, run after every period: detects, samples and ends stalls.
    void checkUiStall();

    // Writes the "uiStall" event of a finished stall and starts the next one afresh.
    void reportStall();

    // Whether "diag.stack" exists; looked up once, the answer holds for the process.
    bool isStackCaptureEnabled();

    void refreshModuleList();

    // The "modules" event, written the first time only.
    void logModuleList();

    // Attributes one sample at `pc` to its module's slot.
    void countSample (std::uint64_t pc);

    // Back to the state of a new process (no module list, no stack-capture answer, no stall).
    void reset();

    std::int32_t getStallSamples() const noexcept { return stallSamples; }
    double getStallMaxMs() const noexcept { return stallMaxMs; }

private:
    void watchdogThread();
    void clearStall();
    const ModuleRange* findModule (std::uint64_t address) const noexcept;
    void appendLocation (std::string& text, std::uint64_t address) const;

    DiagnosticsLogger& logger;
    ThreadSampler sampler;
    std::thread thread;
    juce::WaitableEvent wake;

    std::vector<ModuleRange> moduleList;
    std::array<StallModuleSlot, numModuleSlots> stallSlots;
    std::int32_t stallSamples = 0;
    double stallMaxMs = 0.0;
    std::array<std::uint64_t, maxStackFrames> stallStack {};
    std::int32_t stallStackDepth = 0;
    bool modulesLogged = false;
    std::int32_t stackCapture = -1;

    JUCE_DECLARE_NON_COPYABLE (StallWatchdog)
};
