#include "diagnostics/DiagnosticsLogger.h"

#include "diagnostics/DiagnosticsText.h"
#include "diagnostics/StallWatchdog.h"
#include "diagnostics/SystemInfo.h"
#include "platform/AppDataFolder.h"

#include <chrono>
#include <new>
#include <system_error>

namespace
{
double steadySeconds() noexcept
{
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds> (
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<double> (nanoseconds.count()) * 1.0e-9;
}

// Set in a slot's sequence word while a producer owns the slot and is filling it.
constexpr std::uint64_t slotBusy = std::uint64_t { 1 } << 63;
constexpr std::uint64_t slotMask = DiagnosticsLogger::ringSize - 1;

static_assert ((DiagnosticsLogger::ringSize & slotMask) == 0, "the ring size must be a power of two");
} // namespace

DiagnosticsLogger& DiagnosticsLogger::getInstance()
{
    static DiagnosticsLogger instance;
    return instance;
}

DiagnosticsLogger::DiagnosticsLogger()
    : watchdog (std::make_unique<StallWatchdog> (*this)),
      createdWallMs (juce::Time::currentTimeMillis()),
      createdSteady (steadySeconds())
{
}

DiagnosticsLogger::~DiagnosticsLogger()
{
    // Module unload: no final pass, but a thread still running must be gone before the ring, the
    // lists and the file it uses are released, so it is joined (it leaves within one 50 ms wait).
    std::lock_guard<std::mutex> lifecycle (lifecycleLock);
    haltThreads();

    std::lock_guard<std::mutex> pass (passLock);
    logFile.reset();
}

double DiagnosticsLogger::now() const noexcept
{
    return steadySeconds() - createdSteady + clockOffset.load (std::memory_order_relaxed);
}

void DiagnosticsLogger::record (DiagRecordKind kind, float v1, float v2) noexcept
{
    if (! enabled.load (std::memory_order_acquire))
        return;

    auto* slots = ring.get();
    auto* sequences = ringSeq.get();

    if (slots == nullptr || sequences == nullptr)
        return;

    const auto index = writeIndex.fetch_add (1, std::memory_order_relaxed);
    const auto slotIndex = index & slotMask;
    auto& sequence = sequences[slotIndex];

    // Take the slot exclusively: a producer 16384 records behind that still fills it keeps it, and
    // this record is lost instead of being interleaved with that one.
    auto current = sequence.load (std::memory_order_relaxed);

    if ((current & slotBusy) != 0
        || ! sequence.compare_exchange_strong (current, slotBusy | (index + 1),
                                               std::memory_order_acquire, std::memory_order_relaxed))
        return;

    // Release stores: a reader that sees any of the new values also sees the busy mark, so its
    // second look at the sequence word rejects a half-written copy.
    const auto t = now();
    auto& slot = slots[slotIndex];
    slot.t.store (t, std::memory_order_release);
    slot.v1.store (v1, std::memory_order_release);
    slot.v2.store (v2, std::memory_order_release);
    slot.kind.store (static_cast<std::uint8_t> (kind), std::memory_order_release);
    sequence.store (index + 1, std::memory_order_release);

    if (kind == DiagRecordKind::uiTick)
    {
        uiHeartbeat.store (t, std::memory_order_relaxed);
        uiTicking.store (true, std::memory_order_release);
    }
}

bool DiagnosticsLogger::readRecord (std::uint64_t index, DiagRecord& out) const noexcept
{
    const auto slotIndex = index & slotMask;
    const auto& sequence = ringSeq[slotIndex];

    if (sequence.load (std::memory_order_acquire) != index + 1)
        return false;

    const auto& slot = ring[slotIndex];
    out.t = slot.t.load (std::memory_order_acquire);
    out.v1 = slot.v1.load (std::memory_order_acquire);
    out.v2 = slot.v2.load (std::memory_order_acquire);
    out.kind = slot.kind.load (std::memory_order_acquire);

    // A producer may have claimed the slot for a later record while it was being copied.
    return sequence.load (std::memory_order_relaxed) == index + 1;
}

std::string DiagnosticsLogger::eventPrefix (double t) const
{
    std::string line ("EVENT,");
    DiagnosticsText::appendFixed (line, t, 3);
    line.push_back (',');
    return line;
}

void DiagnosticsLogger::logEvent (const juce::String& category, const juce::String& detail)
{
    if (! enabled.load())
        return;

    auto line = eventPrefix (now());
    line += DiagnosticsText::csvField (category);
    line.push_back (',');
    line += DiagnosticsText::csvField (detail);

    const juce::ScopedLock sl (eventsLock);

    if (pendingEvents.size() < static_cast<size_t> (maxQueuedEvents))
        pendingEvents.push_back (std::move (line));
}

void DiagnosticsLogger::addHeaderInfo (const juce::String& key, const juce::String& value)
{
    if (! enabled.load())
        return;

    auto line = "# " + DiagnosticsText::headerText (key) + "=" + DiagnosticsText::headerText (value);

    const juce::ScopedLock sl (eventsLock);
    headerLines.push_back (std::move (line));
}

void DiagnosticsLogger::logSystemInfo()
{
    SystemInfo::logSystemInfo (*this);
}

void DiagnosticsLogger::setStatusProvider (int instanceId, std::function<juce::String()> provider)
{
    const juce::ScopedLock sl (providersLock);

    for (auto& entry : statusProviders)
    {
        if (entry.instanceId == instanceId)
        {
            entry.provider = std::move (provider);
            return;
        }
    }

    statusProviders.push_back ({ static_cast<std::int32_t> (instanceId), std::move (provider) });
}

void DiagnosticsLogger::removeStatusProvider (int instanceId)
{
    // Taking the lock waits for a provider call in progress on the writer thread.
    const juce::ScopedLock sl (providersLock);

    for (auto it = statusProviders.begin(); it != statusProviders.end();)
    {
        if (it->instanceId == instanceId)
            it = statusProviders.erase (it);
        else
            ++it;
    }
}

void DiagnosticsLogger::touchUiHeartbeat() noexcept
{
    uiHeartbeat.store (now(), std::memory_order_relaxed);
    uiTicking.store (false, std::memory_order_release);
}

juce::File DiagnosticsLogger::getLogFolder() const
{
    const auto productFolder = AppDataFolder::productFolder();

    if (productFolder == juce::File())
        return {};

    return productFolder.getChildFile ("Logs");
}

juce::File DiagnosticsLogger::getCurrentLogFile() const
{
    std::lock_guard<std::mutex> pass (passLock);
    return logFile != nullptr ? logFile->getFile() : juce::File();
}

void DiagnosticsLogger::start()
{
    startRun (true);
}

void DiagnosticsLogger::startRun (bool withThreads)
{
    std::lock_guard<std::mutex> lifecycle (lifecycleLock);

    if (started.load())
        return;

    // The last processor clears `started` before it calls stop(); a registration that slips in
    // between finds the old run still open and must not start a second writer over it.
    {
        std::lock_guard<std::mutex> pass (passLock);

        if (writer.joinable() || logFile != nullptr)
            return;
    }

    // Without a user folder nothing is written anywhere; the logger simply stays off.
    const auto logFolder = getLogFolder();

    if (logFolder == juce::File())
        return;

    if (logFolder.getParentDirectory().getChildFile ("diag.off").existsAsFile())
        return;

    if (! logFolder.isDirectory() && (logFolder.createDirectory().failed() || ! logFolder.isDirectory()))
        return;

    // The ring outlives every run: a producer that saw `enabled` just before a stop may still store
    // into it afterwards. Indices keep counting across runs, so such a late record can never pass
    // for one of a later run and no slot has to be cleared under a producer's feet.
    if (ring == nullptr || ringSeq == nullptr)
    {
        std::unique_ptr<RingSlot[]> newRing (new (std::nothrow) RingSlot[ringSize]);
        std::unique_ptr<std::atomic<std::uint64_t>[]> newSequences (new (std::nothrow) std::atomic<std::uint64_t>[ringSize]);

        if (newRing == nullptr || newSequences == nullptr)
            return;

        for (std::uint64_t i = 0; i < ringSize; ++i)
            newSequences[i].store (0, std::memory_order_relaxed);

        ring = std::move (newRing);
        ringSeq = std::move (newSequences);
    }

    {
        std::lock_guard<std::mutex> pass (passLock);
        readIndex = writeIndex.load();
        lastDumpedIndex = readIndex;

        deleteOldLogs (logFolder);
        openNewFile();

        if (logFile == nullptr)
            return;
    }

    enabled.store (true);
    started.store (true);

    if (withThreads && ! startThreads())
    {
        // Without its threads the run cannot work: undo it and leave no empty file behind.
        haltThreads();

        std::lock_guard<std::mutex> pass (passLock);
        const auto file = logFile->getFile();
        logFile.reset();

        if (file.getSize() == 0)
            file.deleteFile();
    }
}

bool DiagnosticsLogger::startThreads()
{
    try
    {
        writerWake.reset();
        writer = std::thread ([this] { writerThread(); });
    }
    catch (const std::system_error&)
    {
        return false;
    }

    return watchdog->start();
}

void DiagnosticsLogger::stop()
{
    std::lock_guard<std::mutex> lifecycle (lifecycleLock);
    haltThreads();

    std::lock_guard<std::mutex> pass (passLock);
    flush (true);

    if (logFile != nullptr)
    {
        logFile->flush();
        const auto file = logFile->getFile();
        logFile.reset();

        // A rotation in the final pass opens a file that never receives a line.
        if (file.getSize() == 0)
            file.deleteFile();
    }
}

// Ends a run's threads (both leave within one wait) and stops accepting records; the caller holds the
// lifecycle lock.
void DiagnosticsLogger::haltThreads()
{
    started.store (false);
    writerWake.signal();
    watchdog->join();

    if (writer.joinable())
        writer.join();

    enabled.store (false);
}

void DiagnosticsLogger::writerThread()
{
    int elapsedMs = 0;

    while (started.load())
    {
        writerWake.wait (50);

        if (! started.load())
            break;

        elapsedMs += 50;

        if (elapsedMs >= 1000)
        {
            elapsedMs = 0;
            std::lock_guard<std::mutex> pass (passLock);
            flush (false);
        }
    }
}

//==============================================================================
void DiagnosticsLogger::startWithoutWriterThreadForTesting()
{
    startRun (false);
}

void DiagnosticsLogger::runWriterPassForTesting (bool force)
{
    std::lock_guard<std::mutex> pass (passLock);
    flush (force);
}

void DiagnosticsLogger::advanceClockForTesting (double seconds) noexcept
{
    clockOffset.store (clockOffset.load() + seconds);
}

void DiagnosticsLogger::resetForTesting()
{
    std::lock_guard<std::mutex> lifecycle (lifecycleLock);
    jassert (! started.load());

    {
        const juce::ScopedLock sl (providersLock);
        statusProviders.clear();
    }

    {
        const juce::ScopedLock sl (eventsLock);
        pendingEvents.clear();
        headerLines.clear();
    }

    {
        std::lock_guard<std::mutex> pass (passLock);
        lastStateWritten = -1;
        lastClockLine = -1.0e9;
        dumpWindowStart = now();
        dumpsInWindow = 0;
        suppressedDumps = 0;
        headerWritten.store (false);
    }

    instanceCount.store (0);
    deadlineMs.store (0.0);
    uiThreadId.store (0);
    uiHeartbeat.store (0.0);
    uiTicking.store (false);
    watchdog->reset();
    stateFlags.store (-1);
}
