// The writer side of the DiagnosticsLogger: log file names, retention, rotation and the writer pass
// that turns queued text and ring records into CSV lines.

#include "diagnostics/DiagnosticsLogger.h"

#include "diagnostics/DiagnosticsText.h"

#include <algorithm>
#include <array>
#include <utility>

namespace
{
constexpr std::int64_t retentionMs = 14 * 24 * 60 * 60 * 1000LL;
constexpr size_t maxKeptFiles = 20;
constexpr int streamBufferBytes = 65536;
constexpr double clockLineIntervalSeconds = 60.0;
constexpr double dumpWindowSeconds = 60.0;
constexpr std::int32_t dumpsPerWindow = 6;
constexpr double detailSpanSeconds = 3.0;
constexpr int kindCount = diagRecordKindCount;

const char* const logFilePattern = "VRX707_diag_*.csv";

const char* const columnsLine = "# columns: SUMMARY,t,kind,count,meanMs,maxMs | DEADLINE,t,deadlineMs,blocks,missedBlocks,missedGaps"
                                " | DETAIL,t,kind,v1,v2 | EVENT,t,category,detail";

// Names printed for each record kind; entry 0 is never printed.
const std::array<const char*, kindCount> kindNames { "-",
                                                     "audioBlock",
                                                     "audioGap",
                                                     "uiTick",
                                                     "uiGap",
                                                     "paint",
                                                     "watchdog",
                                                     "filmWait",
                                                     "audioCore",
                                                     "mouse",
                                                     "gpuEncode",
                                                     "gpuWait",
                                                     "postPaint",
                                                     "paintArea" };

// Largest v1 (ms) a kind may show before the pass dumps the detailed records; negative: no threshold.
const std::array<double, kindCount> dumpThresholdsMs { -1.0, -1.0, -1.0, 20.0, 100.0, 16.0, 50.0, 5.0, -1.0, -1.0, 2.0, 1.0, 50.0, -1.0 };

bool isKnownKind (std::uint8_t kind) noexcept
{
    return kind >= 1 && kind < kindCount;
}

juce::Array<juce::File> findLogFiles (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findFiles, false, logFilePattern, juce::File::FollowSymlinks::no);
}
} // namespace

void DiagnosticsLogger::deleteOldLogs (const juce::File& folder)
{
    if (! folder.isDirectory())
        return;

    // A file whose time cannot be read reports time 0, which makes it old.
    const auto oldestKept = juce::Time::currentTimeMillis() - retentionMs;

    for (const auto& file : findLogFiles (folder))
        if (file.getLastModificationTime().toMilliseconds() < oldestKept)
            file.deleteFile();

    const auto remaining = findLogFiles (folder);

    if (static_cast<size_t> (remaining.size()) <= maxKeptFiles)
        return;

    std::vector<std::pair<std::int64_t, juce::File>> byAge;
    byAge.reserve (static_cast<size_t> (remaining.size()));

    for (const auto& file : remaining)
        byAge.emplace_back (file.getLastModificationTime().toMilliseconds(), file);

    std::stable_sort (byAge.begin(), byAge.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });

    for (size_t i = 0; i < byAge.size() - maxKeptFiles; ++i)
        byAge[i].second.deleteFile();
}

void DiagnosticsLogger::openNewFile()
{
    logFile.reset();
    headerWritten.store (false);

    const auto folder = getLogFolder();

    if (folder == juce::File())
        return;

    const auto name = "VRX707_diag_" + DiagnosticsText::compactLocalTime (juce::Time::currentTimeMillis()) + "_"
                      + juce::Uuid().toString().substring (0, 8).toStdString() + ".csv";

    auto stream = std::make_unique<juce::FileOutputStream> (folder.getChildFile (name), streamBufferBytes);

    if (stream->openedOk())
        logFile = std::move (stream);
}

void DiagnosticsLogger::writeLine (const std::string& line, LineEnd end)
{
    logFile->write (line.data(), line.size());

    if (end == LineEnd::crlf)
        logFile->write ("\r\n", 2);
    else
        logFile->write ("\n", 1);
}

void DiagnosticsLogger::flush (bool force)
{
    if (logFile == nullptr)
        return;

    writeHeaderOnce();
    writePendingEvents();
    writeStateLine();
    writeStatusLines();
    writeClockLine();

    const auto w = writeIndex.load (std::memory_order_acquire);

    if (w == readIndex)
    {
        logFile->flush();
        return;
    }

    skipOverwrittenRecords (w);

    const auto summary = summariseRecords (readIndex, w);
    const bool dump = force || shouldDumpDetails (summary);
    const auto passTime = now();

    writeSummaryLines (summary, passTime);

    if (dump)
        writeDetailLines (w, passTime);

    if (force)
        writeSuppressedDumps (passTime);

    readIndex = w;
    logFile->flush();

    if (logFile->getPosition() > rotationBytes)
    {
        logFile->flush();
        openNewFile();
    }
}

void DiagnosticsLogger::writeHeaderOnce()
{
    if (headerWritten.exchange (true))
        return;

    std::vector<std::string> facts;

    {
        const juce::ScopedLock sl (eventsLock);
        facts.swap (headerLines);
    }

    writeLine ("# VRX-707 diagnostic log", LineEnd::lf);
    writeLine ("# started=" + DiagnosticsText::isoLocalTime (createdWallMs), LineEnd::lf);

    for (const auto& fact : facts)
        writeLine (fact, LineEnd::lf);

    writeLine (columnsLine, LineEnd::lf);
}

void DiagnosticsLogger::writePendingEvents()
{
    std::vector<std::string> events;

    {
        const juce::ScopedLock sl (eventsLock);
        events.swap (pendingEvents);
    }

    for (const auto& event : events)
        writeLine (event, LineEnd::lf);
}

void DiagnosticsLogger::writeStateLine()
{
    const auto state = stateFlags.load();

    if (state < 0 || state == lastStateWritten)
        return;

    lastStateWritten = state;
    auto line = eventPrefix (now());
    line += "state,bypassed=";
    line += (state & 1) != 0 ? '1' : '0';
    line += ";playing=";
    line += (state & 2) != 0 ? '1' : '0';
    line += ";editorOpen=";
    line += (state & 4) != 0 ? '1' : '0';
    line += ";gpu=";
    line += (state & 8) != 0 ? '1' : '0';
    writeLine (line, LineEnd::crlf);
}

void DiagnosticsLogger::writeStatusLines()
{
    const juce::ScopedLock sl (providersLock);

    for (const auto& entry : statusProviders)
    {
        if (! entry.provider)
            continue;

        const auto text = entry.provider();

        if (text.isNotEmpty())
            writeLine (eventPrefix (now()) + "gpuStat," + DiagnosticsText::csvField (text), LineEnd::crlf);
    }
}

void DiagnosticsLogger::writeClockLine()
{
    const auto t = now();

    if (t - lastClockLine < clockLineIntervalSeconds)
        return;

    lastClockLine = t;
    writeLine (eventPrefix (t) + "clock," + DiagnosticsText::isoLocalTime (juce::Time::currentTimeMillis()), LineEnd::crlf);
}

void DiagnosticsLogger::skipOverwrittenRecords (std::uint64_t w)
{
    if (w - readIndex <= ringSize)
        return;

    auto line = eventPrefix (now()) + "diag,dropped=";
    DiagnosticsText::appendUnsigned (line, w - readIndex - ringSize);
    writeLine (line, LineEnd::lf);
    readIndex = w - ringSize;
}

DiagnosticsLogger::RecordSummary DiagnosticsLogger::summariseRecords (std::uint64_t from, std::uint64_t to) const noexcept
{
    RecordSummary summary;
    summary.deadline = deadlineMs.load();

    for (auto i = from; i < to; ++i)
    {
        DiagRecord rec;

        if (! readRecord (i, rec) || ! isKnownKind (rec.kind))
            continue;

        const auto value = static_cast<double> (rec.v1);
        summary.counts[rec.kind] += 1;
        summary.sums[rec.kind] += value;
        summary.maxima[rec.kind] = std::max (summary.maxima[rec.kind], value);

        if (summary.deadline > 0.0)
        {
            if (rec.kind == static_cast<std::uint8_t> (DiagRecordKind::audioBlock) && value > summary.deadline)
                ++summary.missedBlocks;
            else if (rec.kind == static_cast<std::uint8_t> (DiagRecordKind::audioGap) && value > 2.0 * summary.deadline)
                ++summary.missedGaps;
        }
    }

    return summary;
}

bool DiagnosticsLogger::shouldDumpDetails (const RecordSummary& summary)
{
    bool dump = summary.missedBlocks > 0 || summary.missedGaps > 0;

    for (int k = 1; k < kindCount && ! dump; ++k)
        dump = summary.counts[(size_t) k] > 0 && dumpThresholdsMs[(size_t) k] >= 0.0
            && summary.maxima[(size_t) k] > dumpThresholdsMs[(size_t) k];

    if (! dump)
        return false;

    const auto t = now();

    if (t - dumpWindowStart >= dumpWindowSeconds)
    {
        if (suppressedDumps > 0)
            logEvent ("diag", "suppressedDumps=" + juce::String (suppressedDumps));

        dumpWindowStart = t;
        dumpsInWindow = 0;
        suppressedDumps = 0;
    }

    if (dumpsInWindow < dumpsPerWindow)
    {
        ++dumpsInWindow;
        return true;
    }

    ++suppressedDumps;
    return false;
}

void DiagnosticsLogger::writeSummaryLines (const RecordSummary& summary, double passTime)
{
    using DiagnosticsText::appendFixed;
    using DiagnosticsText::appendUnsigned;

    for (int k = 1; k < kindCount; ++k)
    {
        const auto count = summary.counts[(size_t) k];

        if (count == 0)
            continue;

        std::string line ("SUMMARY,");
        appendFixed (line, passTime, 3);
        line.push_back (',');
        line += kindNames[(size_t) k];
        line.push_back (',');
        appendUnsigned (line, count);
        line.push_back (',');
        appendFixed (line, summary.sums[(size_t) k] / static_cast<double> (count), 3);
        line.push_back (',');
        appendFixed (line, summary.maxima[(size_t) k], 3);
        writeLine (line, LineEnd::lf);
    }

    const auto blocks = summary.counts[static_cast<size_t> (DiagRecordKind::audioBlock)];

    if (summary.deadline > 0.0 && blocks > 0)
    {
        std::string line ("DEADLINE,");
        appendFixed (line, passTime, 3);
        line.push_back (',');
        appendFixed (line, summary.deadline, 3);
        line.push_back (',');
        appendUnsigned (line, blocks);
        line.push_back (',');
        appendUnsigned (line, summary.missedBlocks);
        line.push_back (',');
        appendUnsigned (line, summary.missedGaps);
        writeLine (line, LineEnd::crlf);
    }
}

void DiagnosticsLogger::writeDetailLines (std::uint64_t w, double passTime)
{
    using DiagnosticsText::appendFixed;

    const auto from = std::max (w > ringSize ? w - ringSize : std::uint64_t { 0 }, lastDumpedIndex);

    for (auto i = from; i < w; ++i)
    {
        DiagRecord rec;

        if (! readRecord (i, rec) || ! isKnownKind (rec.kind) || rec.t < passTime - detailSpanSeconds)
            continue;

        std::string line ("DETAIL,");
        appendFixed (line, rec.t, 4);
        line.push_back (',');
        line += kindNames[rec.kind];
        line.push_back (',');
        appendFixed (line, static_cast<double> (rec.v1), 3);
        line.push_back (',');
        appendFixed (line, static_cast<double> (rec.v2), 3);
        writeLine (line, LineEnd::crlf);
    }

    lastDumpedIndex = w;
}

void DiagnosticsLogger::writeSuppressedDumps (double passTime)
{
    if (suppressedDumps <= 0)
        return;

    std::string line ("EVENT,");
    DiagnosticsText::appendFixed (line, passTime, 3);
    line += ",diag,suppressedDumps=";
    DiagnosticsText::appendInteger (line, suppressedDumps);
    writeLine (line, LineEnd::crlf);
    suppressedDumps = 0;
}
