#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class StallWatchdog;

// Kinds of timing records; their names are written into the log.
enum class DiagRecordKind : std::uint8_t
{
    audioBlock = 1,
    audioGap = 2,
    uiTick = 3,
    uiGap = 4,
    paint = 5,
    watchdog = 6,
    filmWait = 7,
    audioCore = 8,
    mouse = 9,
    gpuEncode = 10,
    gpuWait = 11,
    postPaint = 12,
    paintArea = 13
};

// Entries of a table indexed by record kind (index 0 is no kind).
constexpr int diagRecordKindCount = 14;

// One timing record as the writer reads it out of the ring.
struct DiagRecord
{
    double t = 0.0;
    float v1 = 0.0f;
    float v2 = 0.0f;
    std::uint8_t kind = 0;
};

// The process-wide collector of timing records, text events, header facts and per-instance status lines.
// Producers test `enabled` before they time anything, so a disabled logger costs one load per site.
//
// Records go into a lock-free ring that a writer thread summarises into a CSV file about once a second;
// events and header facts are queued under a lock; status providers are called by the writer under
// another lock, so removing one waits for a call in progress.
class DiagnosticsLogger
{
public:
    static DiagnosticsLogger& getInstance();

    // Seconds since the logger was created, from the steady clock.
    double now() const noexcept;

    // Any thread, lock-free; never blocks or allocates.
    void record (DiagRecordKind kind, float v1, float v2) noexcept;
    void logEvent (const juce::String& category, const juce::String& detail);
    void addHeaderInfo (const juce::String& key, const juce::String& value);
    void logSystemInfo();

    void setStatusProvider (int instanceId, std::function<juce::String()> provider);
    void removeStatusProvider (int instanceId);

    void start();
    void stop();
    void touchUiHeartbeat() noexcept;

    std::atomic<bool> enabled { false };
    std::atomic<bool> started { false };
    std::atomic<std::int32_t> instanceCount { 0 };
    std::atomic<double> deadlineMs { 0.0 };
    // The editor's timer feeds the stall watchdog: on every tick while logging is on it stores
    // ThreadSampler::currentThreadId() into uiThreadId and records a uiTick, which sets uiHeartbeat and
    // uiTicking; the editor's constructor and destructor call touchUiHeartbeat, which clears uiTicking
    // until the next tick, so a closed editor never counts as stalled.
    std::atomic<std::uint32_t> uiThreadId { 0 };
    std::atomic<double> uiHeartbeat { 0.0 };
    std::atomic<bool> uiTicking { false };
    std::atomic<std::int32_t> stateFlags { -1 };

    static constexpr std::uint64_t ringSize = 16384;
    static constexpr std::int64_t rotationBytes = 8388608;
    static constexpr int maxQueuedEvents = 501;

    // "Orvelle/VRX-707/Logs" in the user's application-data folder, or File() when that folder is
    // unknown. Not created here.
    juce::File getLogFolder() const;

    // Retention: removes log files older than 14 days, then the oldest ones beyond 20.
    static void deleteOldLogs (const juce::File& folder);

    // The file currently written to, or File() when none is open.
    juce::File getCurrentLogFile() const;

    //==============================================================================
    // Test hooks: the logger is a process singleton, so tests drive it directly.

    // Starts a logging run like start() but without the writer and watchdog threads, so that a test
    // decides when writer passes run and no record arrives that it did not make.
    void startWithoutWriterThreadForTesting();

    // Runs one writer pass on the calling thread.
    void runWriterPassForTesting (bool force);

    // Moves the logger clock forwards, for the minute-based rules.
    void advanceClockForTesting (double seconds) noexcept;

    // Returns a stopped logger to the state of a new process: no providers, no queued text,
    // fresh writer bookkeeping and shared values.
    void resetForTesting();

private:
    DiagnosticsLogger();
    ~DiagnosticsLogger();

    // One ring slot. The fields are atomics (relaxed stores and loads compile to plain moves) so that
    // a reader copying a slot while a producer rewrites it is well defined; the sequence word tells
    // whether the copy is whole.
    struct RingSlot
    {
        std::atomic<double> t { 0.0 };
        std::atomic<float> v1 { 0.0f };
        std::atomic<float> v2 { 0.0f };
        std::atomic<std::uint8_t> kind { 0 };
    };

    struct StatusProvider
    {
        std::int32_t instanceId = 0;
        std::function<juce::String()> provider;
    };

    enum class LineEnd
    {
        lf,
        crlf
    };

    void startRun (bool withThreads);
    bool startThreads();
    void writerThread();
    bool readRecord (std::uint64_t index, DiagRecord& out) const noexcept;
    std::string eventPrefix (double t) const;
    void haltThreads();

    // What one writer pass finds among the ring's new records: per kind their count, sum and largest
    // value, and the blocks and gaps beyond the deadline.
    struct RecordSummary
    {
        std::array<std::uint64_t, diagRecordKindCount> counts {};
        std::array<double, diagRecordKindCount> sums {};
        std::array<double, diagRecordKindCount> maxima {};
        std::uint64_t missedBlocks = 0;
        std::uint64_t missedGaps = 0;
        double deadline = 0.0;
    };

    void openNewFile();
    void writeLine (const std::string& line, LineEnd end);

    // One writer pass (force: write the detail lines and the suppressed-dump count whatever the records
    // hold), made of the passes below in this order.
    void flush (bool force);
    void writeHeaderOnce();
    void writePendingEvents();
    void writeStateLine();
    void writeStatusLines();
    void writeClockLine();
    void skipOverwrittenRecords (std::uint64_t writeEnd);
    RecordSummary summariseRecords (std::uint64_t from, std::uint64_t to) const noexcept;
    bool shouldDumpDetails (const RecordSummary& summary); // counts the dump against the window's limit
    void writeSummaryLines (const RecordSummary& summary, double passTime);
    void writeDetailLines (std::uint64_t writeEnd, double passTime);
    void writeSuppressedDumps (double passTime);

    std::mutex lifecycleLock;          // serialises start, stop and the exit destructor
    mutable std::mutex passLock;       // one writer pass at a time; guards logFile
    juce::WaitableEvent writerWake;
    std::thread writer;
    std::unique_ptr<StallWatchdog> watchdog;

    std::atomic<std::uint64_t> writeIndex { 0 };
    std::unique_ptr<RingSlot[]> ring;
    std::unique_ptr<std::atomic<std::uint64_t>[]> ringSeq;

    juce::CriticalSection providersLock;
    std::vector<StatusProvider> statusProviders;

    juce::CriticalSection eventsLock;
    std::vector<std::string> pendingEvents;
    std::vector<std::string> headerLines;

    std::atomic<bool> headerWritten { false };
    std::unique_ptr<juce::FileOutputStream> logFile;

    // Writer bookkeeping; touched only inside writer passes (and by start while no pass can run).
    std::int32_t lastStateWritten = -1;
    double lastClockLine = -1.0e9;
    std::uint64_t readIndex = 0;
    std::uint64_t lastDumpedIndex = 0;
    double dumpWindowStart = 0.0;
    std::int32_t dumpsInWindow = 0;
    std::int32_t suppressedDumps = 0;

    const std::int64_t createdWallMs;
    const double createdSteady;
    std::atomic<double> clockOffset { 0.0 };

    JUCE_DECLARE_NON_COPYABLE (DiagnosticsLogger)
};
