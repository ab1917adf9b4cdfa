/*
 * Runs a background loop that measures its own lateness and the age of the UI heartbeat. While the
 * heartbeat is stale, checks gather program-counter samples into per-module counts; the first
 * check that finds the UI ticking again, or the editor closed, turns them into one event and
 * clears them. State shared with other threads sits in the logger's atomics. The counters, module
 * list and stack are plain members, so start clears them before the thread exists and one thread
 * at a time may touch them.
 */
#include "diagnostics/StallWatchdog.h"

#include "diagnostics/DiagnosticsLogger.h"
#include "diagnostics/DiagnosticsText.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace
{
constexpr std::int32_t editorOpenBit = 4;

// Writes bare lower-case digits; callers put "0x" in front themselves.
void appendHex (std::string& out, std::uint64_t value)
{
    char buffer[24];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value, 16);
    out.append (buffer, result.ptr);
}

// A stream's default formatting: up to 6 significant digits, no fixed number of decimals.
void appendGeneral (std::string& out, double value)
{
    char buffer[32];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::general, 6);
    out.append (buffer, result.ptr);
}
} // namespace

StallWatchdog::StallWatchdog (DiagnosticsLogger& owner) : logger (owner)
{
}

StallWatchdog::~StallWatchdog()
{
    // Destroying a joinable std::thread terminates the process, so the thread has to end first.
    // The loop leaves only once `started` is false, otherwise this call would block.
    join();
}

bool StallWatchdog::start()
{
    // A stall still open when the previous run stopped is not reported.
    clearStall();
    // A signal left over from an earlier join would end the first wait at once and record a wrong
    // lateness. That earlier thread must already be joined, since assigning over a joinable
    // std::thread terminates the process.
    wake.reset();

    try
    {
        thread = std::thread ([this] { watchdogThread(); });
        return true;
    }
    catch (const std::system_error&)
    {
        return false;
    }
}

void StallWatchdog::join()
{
    // Cuts the current wait short, so the loop sees the cleared `started` without sitting out its
    // period.
    wake.signal();

    if (thread.joinable())
        thread.join();
}

void StallWatchdog::watchdogThread()
{
    auto previous = logger.now();

    while (logger.started.load())
    {
        wake.wait (periodMs);

        // Checked again because join may have ended the wait early; that short wait would
        // otherwise be recorded as a negative lateness.
        if (! logger.started.load())
            break;

        const auto t = logger.now();
        // Waking 27 ms after the previous pass records 7 ms. As `previous` takes the time read
        // before the check, time spent in checkUiStall counts towards the next record.
        logger.record (DiagRecordKind::watchdog, static_cast<float> ((t - previous) * 1000.0 - periodMs), 0.0f);
        checkUiStall();
        previous = t;
    }
}

void StallWatchdog::checkUiStall()
{
    const auto threadId = logger.uiThreadId.load (std::memory_order_relaxed);
    const auto heartbeat = logger.uiHeartbeat.load (std::memory_order_relaxed);

    // Nothing is reported here, so samples already gathered for a thread that vanished stay until
    // a later check ends the stall. The negated comparison also rejects NaN.
    if (threadId == 0 || ! (heartbeat > 0.0))
        return;

    // No editor's timer has ticked since the last editor closed, so there is no editor to stall. The
    // engine's editor-open bit cannot tell: it keeps whatever the last audio block saw.
    if (! logger.uiTicking.load (std::memory_order_acquire))
    {
        reportStall();
        return;
    }

    const auto state = logger.stateFlags.load (std::memory_order_relaxed);

    // A negative value is not read as a set of bits and goes on to the gap test.
    if (state >= 0 && (state & editorOpenBit) == 0)
    {
        // Moving the heartbeat forward keeps the time without an editor from counting as a gap
        // once the bit is set again.
        logger.uiHeartbeat.store (logger.now(), std::memory_order_relaxed);
        reportStall();
        return;
    }

    const auto gapMs = (logger.now() - logger.uiHeartbeat.load (std::memory_order_relaxed)) * 1000.0;

    // This is the normal path of a healthy UI; reportStall writes nothing unless samples were
    // taken.
    if (gapMs < stallThresholdMs)
    {
        reportStall();
        return;
    }

    // Updated before the sample limit is tested, so a stall's length keeps growing after its 64
    // samples are used up, which takes about 1.3 s at one per period.
    stallMaxMs = std::max (stallMaxMs, gapMs);

    if (stallSamples >= maxSamplesPerStall)
        return;

    if (! ThreadSampler::isThreadAlive (threadId))
    {
        // Sampling stays off until the editor's timer names the thread again.
        logger.uiThreadId.store (0, std::memory_order_relaxed);
        return;
    }

    if (moduleList.empty())
        refreshModuleList();

    logModuleList();

    // The depth stays 0 until a sample returns frames, so a capture that yields none is tried
    // again at the next check.
    const bool capture = stallStackDepth == 0 && isStackCaptureEnabled();
    ThreadSampler::Sample sample;
    const auto result = sampler.sample (threadId, capture ? maxStackFrames : 0, sample);

    // Only a missing thread switches sampling off; after other failures the id stays and the next
    // check retries.
    if (result == ThreadSampler::Result::noSuchThread)
        logger.uiThreadId.store (0, std::memory_order_relaxed);

    if (result != ThreadSampler::Result::sampled)
        return;

    if (capture && sample.numFrames > 0)
    {
        stallStackDepth = std::min (sample.numFrames, maxStackFrames);
        std::copy_n (sample.frames, stallStackDepth, stallStack.begin());
    }

    countSample (sample.pc);
}

void StallWatchdog::countSample (std::uint64_t pc)
{
    const auto* module = findModule (pc);

    // A library loaded since the list was made.
    if (module == nullptr)
    {
        // This replaces the vector and invalidates pointers into it, which is harmless here
        // because the lookup returned null. An address still unmatched is counted under "?".
        refreshModuleList();
        module = findModule (pc);
    }

    const std::string name = module != nullptr ? module->name : "?";
    // Counted even when no slot is left, so with eight modules seen, a sample in a ninth raises
    // the total but no slot.
    ++stallSamples;

    for (auto& slot : stallSlots)
    {
        // Slots fill from the front, so the first free one proves that the name is not further on.
        if (slot.name.empty())
        {
            slot = { name, 1, pc };
            return;
        }

        if (slot.name == name)
        {
            ++slot.count;
            return;
        }
    }
}

void StallWatchdog::reportStall()
{
    // A stall in which no sample succeeded leaves nothing to say, but its length must not carry over
    // into the next one.
    if (stallSamples == 0)
    {
        clearStall();
        return;
    }

    // Two samples in one module and one outside the list give, for example,
    // "ms=412.5;samples=3;at=libfoo.so:2+0x1a40,?:1". The offset belongs to the module's first
    // sample only.
    std::string text ("ms=");
    appendGeneral (text, stallMaxMs);
    text += ";samples=";
    DiagnosticsText::appendInteger (text, stallSamples);
    text += ";at=";

    bool first = true;

    for (const auto& slot : stallSlots)
    {
        if (slot.name.empty() || slot.count <= 0)
            continue;

        if (! first)
            text.push_back (',');

        first = false;
        text += slot.name;
        text.push_back (':');
        DiagnosticsText::appendInteger (text, slot.count);

        if (const auto* module = findModule (slot.firstPc))
        {
            text += "+0x";
            appendHex (text, module->offsetOf (slot.firstPc));
        }
    }

    if (stallStackDepth > 0)
    {
        text += ";stack=";

        for (int i = 0; i < stallStackDepth; ++i)
        {
            if (i > 0)
                text.push_back ('<');

            appendLocation (text, stallStack[(size_t) i]);
        }
    }

    logger.logEvent ("uiStall", text);
    clearStall();
}

void StallWatchdog::appendLocation (std::string& text, std::uint64_t address) const
{
    if (const auto* module = findModule (address))
    {
        text += module->name;
        text += "+0x";
        appendHex (text, module->offsetOf (address));
    }
    else
    {
        text += "0x";
        appendHex (text, address);
    }
}

bool StallWatchdog::isStackCaptureEnabled()
{
    if (stackCapture < 0)
    {
        const auto logFolder = logger.getLogFolder();
        const auto marker = [] (const juce::File& folder) { return folder.getChildFile ("diag.stack").existsAsFile(); };

        // -1 means not looked up yet. With no log folder set, the answer is 0 and is kept just
        // like a real one.
        stackCapture = logFolder != juce::File() && (marker (logFolder.getParentDirectory()) || marker (logFolder)) ? 1 : 0;
    }

    return stackCapture == 1;
}

void StallWatchdog::refreshModuleList()
{
    moduleList = LoadedModules::list (maxModules);
}

void StallWatchdog::logModuleList()
{
    if (modulesLogged)
        return;

    modulesLogged = true;

    if (moduleList.empty())
        refreshModuleList();

    std::string text;

    for (size_t i = 0; i < moduleList.size(); ++i)
    {
        if (i > 0)
            text.push_back (' ');

        text += moduleList[i].name;
        text += ":0x";
        appendHex (text, moduleList[i].end - moduleList[i].base);

        // Tested after the entry is added, so the text may pass the limit by one entry plus the
        // ellipsis.
        if (text.size() > maxModuleListText)
        {
            text += " ...";
            break;
        }
    }

    logger.logEvent ("modules", text);
}

// The result points into moduleList and is valid only until the list is refreshed or cleared.
const StallWatchdog::ModuleRange* StallWatchdog::findModule (std::uint64_t address) const noexcept
{
    for (const auto& module : moduleList)
        if (module.contains (address))
            return &module;

    return nullptr;
}

void StallWatchdog::clearStall()
{
    // A request the thread has not answered yet belongs to the stall that ends here.
    sampler.withdraw();
    stallStackDepth = 0;
    stallSlots = {};
    stallSamples = 0;
    stallMaxMs = 0.0;
}

void StallWatchdog::reset()
{
    clearStall();
    moduleList.clear();
    modulesLogged = false;
    stackCapture = -1;
}
