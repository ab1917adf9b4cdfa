#include "platform/ThreadSampler.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <mutex>
#include <thread>

#include <semaphore.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

namespace
{
enum RequestState : int
{
    idle,
    requested,
    writing,
    answered
};

// Everything the handler touches lives in static storage, so the handler never allocates. A request
// moves idle -> requested (caller) -> writing -> answered (handler) -> idle (caller); a caller that gives
// up takes it back from requested to idle, after which a late handler leaves it alone. A request whose
// wait ran out stands (it belongs to `standingOwner`) until its sampler collects or withdraws it, or
// another sampler needs the slot.
struct HandlerShared
{
    std::atomic<int> state { idle };
    std::atomic<pid_t> target { 0 };
    std::atomic<int> framesWanted { 0 };
    std::atomic<int> handlersRunning { 0 };
    ThreadSampler::Sample result;
    sem_t answer {};
};

HandlerShared shared;

std::mutex samplerLock; // guards everything below and serialises the samples
int samplerCount = 0;
const ThreadSampler* standingOwner = nullptr;
std::atomic<int> installedSignal { 0 };
struct sigaction previousAction;

// The unwinder stops on its own at the outermost frame; this bounds a walk through a corrupted stack.
constexpr int maxUnwindSteps = 256;

struct StackWalk
{
    std::uint64_t pc = 0;
    std::uint64_t* frames = nullptr;
    int wanted = 0;
    int count = 0;
    int steps = 0;
    bool reachedInterruptedFrame = false;
};

_Unwind_Reason_Code visitFrame (_Unwind_Context* context, void* argument)
{
    auto& walk = *static_cast<StackWalk*> (argument);

    if (++walk.steps > maxUnwindSteps)
        return _URC_END_OF_STACK;

    int beforeInstruction = 0;
    const auto ip = static_cast<std::uint64_t> (_Unwind_GetIPInfo (context, &beforeInstruction));

    // The handler's own frames and the signal trampoline come first; the interrupted frame is the one
    // whose address is the program counter the kernel saved.
    if (! walk.reachedInterruptedFrame)
    {
        if (ip != walk.pc)
            return _URC_NO_REASON;

        walk.reachedInterruptedFrame = true;
    }

    if (ip == 0)
        return _URC_END_OF_STACK;

    walk.frames[walk.count++] = ip;
    return walk.count < walk.wanted ? _URC_NO_REASON : _URC_END_OF_STACK;
}

void onSampleSignal (int, siginfo_t* info, void* context)
{
    const auto savedErrno = errno;
    shared.handlersRunning.fetch_add (1, std::memory_order_acq_rel);

    auto expected = static_cast<int> (requested);

    // Only our own request, sent to this very thread, is answered.
    if (info != nullptr && context != nullptr && info->si_code == SI_TKILL && info->si_pid == getpid()
        && gettid() == shared.target.load (std::memory_order_acquire)
        && shared.state.compare_exchange_strong (expected, writing, std::memory_order_acquire))
    {
        const auto pc = static_cast<std::uint64_t> (static_cast<const ucontext_t*> (context)->uc_mcontext.gregs[REG_RIP]);
        auto& result = shared.result;
        result.pc = pc;
        result.numFrames = 0;

        if (const auto wanted = shared.framesWanted.load (std::memory_order_relaxed); wanted > 0)
        {
            StackWalk walk;
            walk.pc = pc;
            walk.frames = result.frames;
            walk.wanted = wanted;
            _Unwind_Backtrace (visitFrame, &walk);

            // A handler run later than the interruption (as under a thread sanitizer) is on another
            // stack; the program counter is all that is known then.
            if (! walk.reachedInterruptedFrame)
                result.frames[walk.count++] = pc;

            result.numFrames = walk.count;
        }

        shared.state.store (answered, std::memory_order_release);
        sem_post (&shared.answer);
    }

    shared.handlersRunning.fetch_sub (1, std::memory_order_acq_rel);
    errno = savedErrno;
}

_Unwind_Reason_Code ignoreFrame (_Unwind_Context*, void*)
{
    return _URC_NO_REASON;
}

bool installLocked()
{
    if (installedSignal.load() != 0)
        return true;

    // The unwinder prepares its tables on first use; that must not happen inside a handler.
    _Unwind_Backtrace (ignoreFrame, nullptr);

    if (sem_init (&shared.answer, 0, 0) != 0)
        return false;

    shared.state.store (idle);

    // Taken from the top, where the libraries that use real-time signals rarely look.
    for (int signal = SIGRTMAX; signal >= SIGRTMIN; --signal)
    {
        struct sigaction current {};

        if (sigaction (signal, nullptr, &current) != 0
            || (current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL)
            continue;

        struct sigaction action {};
        action.sa_sigaction = onSampleSignal;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset (&action.sa_mask);

        if (sigaction (signal, &action, &previousAction) == 0)
        {
            installedSignal.store (signal);
            return true;
        }
    }

    sem_destroy (&shared.answer);
    return false;
}

void uninstallLocked()
{
    const auto signal = installedSignal.load();

    if (signal == 0)
        return;

    // Ignoring the signal first discards one still pending from a sample that was given up, which
    // the default action would otherwise turn into the end of the process.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset (&ignore.sa_mask);
    sigaction (signal, &ignore, nullptr);

    while (shared.handlersRunning.load() != 0)
        std::this_thread::yield();

    sigaction (signal, &previousAction, nullptr);
    sem_destroy (&shared.answer);
    shared.state.store (idle);
    installedSignal.store (0);
}

// Takes the standing request back, or, when the handler has already taken it, consumes its answer.
void withdrawLocked()
{
    if (standingOwner == nullptr)
        return;

    standingOwner = nullptr;
    auto expected = static_cast<int> (requested);

    if (shared.state.compare_exchange_strong (expected, idle, std::memory_order_acq_rel))
        return;

    // The handler finishes without waiting for anything.
    while (sem_wait (&shared.answer) != 0 && errno == EINTR)
    {
    }

    while (shared.state.load (std::memory_order_acquire) != answered)
        std::this_thread::yield();

    shared.state.store (idle, std::memory_order_release);
}

bool waitForAnswer (const timespec& deadline)
{
    for (;;)
    {
        if (sem_clockwait (&shared.answer, CLOCK_MONOTONIC, &deadline) == 0)
            return true;

        if (errno != EINTR)
            return false;
    }
}

timespec deadlineAfter (int milliseconds)
{
    timespec deadline {};
    clock_gettime (CLOCK_MONOTONIC, &deadline);
    const auto nanoseconds = deadline.tv_nsec + static_cast<long> (std::max (0, milliseconds)) * 1000000L;
    deadline.tv_sec += nanoseconds / 1000000000L;
    deadline.tv_nsec = nanoseconds % 1000000000L;
    return deadline;
}
} // namespace

ThreadSampler::ThreadSampler()
{
    std::lock_guard<std::mutex> lock (samplerLock);
    ++samplerCount;
}

ThreadSampler::~ThreadSampler()
{
    std::lock_guard<std::mutex> lock (samplerLock);

    if (standingOwner == this)
        withdrawLocked();

    if (--samplerCount == 0)
        uninstallLocked();
}

std::uint32_t ThreadSampler::currentThreadId() noexcept
{
    return static_cast<std::uint32_t> (gettid());
}

bool ThreadSampler::isThreadAlive (std::uint32_t threadId) noexcept
{
    // Signal 0 sends nothing; it only asks whether the thread exists in this process.
    const auto target = static_cast<pid_t> (threadId);
    return target > 0 && tgkill (getpid(), target, 0) == 0;
}

int ThreadSampler::signalNumber() noexcept
{
    return installedSignal.load();
}

void ThreadSampler::withdraw()
{
    if (! requestStanding)
        return;

    std::lock_guard<std::mutex> lock (samplerLock);

    if (standingOwner == this)
        withdrawLocked();

    requestStanding = false;
}

ThreadSampler::Result ThreadSampler::sample (std::uint32_t threadId, int stackFrames, Sample& out, int timeoutMs)
{
    std::lock_guard<std::mutex> lock (samplerLock);
    const auto target = static_cast<pid_t> (threadId);

    if (! isThreadAlive (threadId))
    {
        if (standingOwner == this)
            withdrawLocked();

        requestStanding = false;
        return Result::noSuchThread;
    }

    if (! installLocked())
        return Result::noAnswer;

    // A thread that has not run since the last request still has that signal pending; it answers when
    // it runs, which is no less a sample of where it is stuck.
    if (! (standingOwner == this && shared.target.load (std::memory_order_relaxed) == target))
    {
        withdrawLocked();
        shared.framesWanted.store (std::clamp (stackFrames, 0, maxFrames), std::memory_order_relaxed);
        shared.target.store (target, std::memory_order_relaxed);
        shared.state.store (requested, std::memory_order_release);
        standingOwner = this;

        if (tgkill (getpid(), target, installedSignal.load()) != 0)
        {
            const auto sendError = errno;
            withdrawLocked();
            requestStanding = false;
            return sendError == ESRCH ? Result::noSuchThread : Result::noAnswer;
        }
    }

    if (! waitForAnswer (deadlineAfter (timeoutMs)))
    {
        requestStanding = true;
        return Result::noAnswer;
    }

    while (shared.state.load (std::memory_order_acquire) != answered)
        std::this_thread::yield();

    out = shared.result;
    shared.state.store (idle, std::memory_order_release);
    standingOwner = nullptr;
    requestStanding = false;
    return Result::sampled;
}
