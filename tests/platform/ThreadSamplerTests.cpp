#include <gtest/gtest.h>

#include "support/SampledThread.h"
#include "platform/LoadedModules.h"
#include "support/StackSymbols.h"
#include "support/ThreadWaits.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>

#include <pthread.h>
#include <unistd.h>

using namespace std::chrono_literals;

// How often a thread has entered samplerTestSpin: a thread's id is known a moment before it gets there, and a
// loaded machine can hold it back in between.
std::atomic<int> spinEntries { 0 };

// The functions the samples must point at: not inlined, and each call followed by an empty statement so
// that it cannot become a jump that leaves its caller off the stack.
__attribute__ ((noinline)) void samplerTestSpin (const std::atomic<bool>& stop)
{
    spinEntries.fetch_add (1);

    while (! stop.load (std::memory_order_relaxed))
        asm volatile ("" ::: "memory");
}

// How often a thread has entered samplerTestBlockInner, so a test can wait until one is there.
std::atomic<int> blockedEntries { 0 };

__attribute__ ((noinline)) void samplerTestBlockInner (const std::atomic<bool>& stop)
{
    blockedEntries.fetch_add (1);

    while (! stop.load())
        std::this_thread::sleep_for (1ms);

    asm volatile ("");
}

__attribute__ ((noinline)) void samplerTestBlockOuter (const std::atomic<bool>& stop)
{
    samplerTestBlockInner (stop);
    asm volatile ("");
}

namespace
{
// The function each address lies in, by the symbol table of its module. The first ones are program
// counters; the rest are return addresses, which point just past their call and are looked up one
// byte earlier.
std::vector<std::string> functionsAt (const std::uint64_t* addresses, int count, int programCounters)
{
    const auto modules = LoadedModules::list();
    std::vector<StackSymbols::Location> locations;

    for (int i = 0; i < count; ++i)
    {
        const auto address = addresses[i] - (i < programCounters ? 0 : 1);
        const auto module = std::find_if (modules.begin(), modules.end(), [&] (auto& m) { return m.contains (address); });

        if (module == modules.end())
            locations.push_back ({});
        else
            locations.push_back ({ module->name, module->offsetOf (address) });
    }

    return StackSymbols::functionsAt (locations);
}

int indexOfFunction (const std::vector<std::string>& names, const std::string& function)
{
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i].rfind (function, 0) == 0)
            return (int) i;

    return -1;
}

std::string joined (const std::vector<std::string>& names)
{
    std::string text;

    for (const auto& name : names)
        text += name + " < ";

    return text;
}

bool ourHandlerIsInstalledOn (int signal)
{
    struct sigaction current {};
    sigaction (signal, nullptr, &current);
    return (current.sa_flags & SA_SIGINFO) != 0;
}

// A sample that must succeed may wait longer than the watchdog's own 20 ms: on a loaded machine the target
// thread can take that long to be scheduled, and these tests check what is sampled, not how fast.
constexpr int answerTimeoutMs = 2000;

// Whether another thread than before has entered the function whose entries are counted, waiting generously.
bool threadArrived (const std::atomic<int>& entries, int entriesBefore)
{
    return becomesTrue ([&] { return entries.load() != entriesBefore; });
}

// Holds every signal back from the calling thread (as a thread busy with signals masked would); returns the
// mask it had.
sigset_t holdEverySignal()
{
    sigset_t all;
    sigfillset (&all);
    sigset_t previous;
    pthread_sigmask (SIG_BLOCK, &all, &previous);
    return previous;
}
} // namespace

TEST (ThreadSampler, ProgramCounterOfASpinningThreadLiesInItsFunction)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer holds signals back from a thread until it calls into a library";
#endif
    const auto entries = spinEntries.load();
    SampledThread spinner (samplerTestSpin);
    ThreadSampler sampler;
    ASSERT_TRUE (threadArrived (spinEntries, entries));

    std::vector<std::uint64_t> programCounters;

    for (int i = 0; i < 20; ++i)
    {
        ThreadSampler::Sample sample;
        ASSERT_EQ (sampler.sample (spinner.getId(), 0, sample, answerTimeoutMs), ThreadSampler::Result::sampled);
        EXPECT_EQ (sample.numFrames, 0);
        programCounters.push_back (sample.pc);
    }

    for (const auto& function : functionsAt (programCounters.data(), 20, 20))
        EXPECT_EQ (function, "samplerTestSpin(std::atomic<bool> const&)");
}

TEST (ThreadSampler, StackOfABlockedThreadNamesItsCallersInnermostFirst)
{
    const auto entries = blockedEntries.load();
    SampledThread blocked (samplerTestBlockOuter);
    ThreadSampler sampler;
    ASSERT_TRUE (threadArrived (blockedEntries, entries));

    for (int i = 0; i < 5; ++i)
    {
        ThreadSampler::Sample sample;
        ASSERT_EQ (sampler.sample (blocked.getId(), 14, sample, answerTimeoutMs), ThreadSampler::Result::sampled);
        ASSERT_GE (sample.numFrames, 3);
        ASSERT_LE (sample.numFrames, 14);
        EXPECT_EQ (sample.frames[0], sample.pc);

        const auto names = functionsAt (sample.frames, sample.numFrames, 1);
        const auto inner = indexOfFunction (names, "samplerTestBlockInner");
        const auto outer = indexOfFunction (names, "samplerTestBlockOuter");
        EXPECT_GE (inner, 0) << joined (names);
        EXPECT_EQ (outer, inner + 1) << joined (names);
    }
}

TEST (ThreadSampler, StackDepthFollowsTheRequest)
{
    const auto entries = blockedEntries.load();
    SampledThread blocked (samplerTestBlockOuter);
    ThreadSampler sampler;
    ASSERT_TRUE (threadArrived (blockedEntries, entries));

    const struct
    {
        int requested;
        int atLeast;
        int atMost;
    } cases[] { { 0, 0, 0 }, { 1, 1, 1 }, { 2, 2, 2 }, { 1000, 3, ThreadSampler::maxFrames } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.requested);
        ThreadSampler::Sample sample;
        ASSERT_EQ (sampler.sample (blocked.getId(), c.requested, sample, answerTimeoutMs), ThreadSampler::Result::sampled);
        EXPECT_GE (sample.numFrames, c.atLeast);
        EXPECT_LE (sample.numFrames, c.atMost);
        EXPECT_NE (sample.pc, 0u);
    }
}

TEST (ThreadSampler, ThreadsThatAreNotOursAreRefused)
{
    std::uint32_t finishedId = 0;
    {
        SampledThread finished ([] (const std::atomic<bool>&) {});
        finishedId = finished.getId();
    }

    // join() returns when the thread has let go of its memory, a moment before the kernel drops it from
    // the process: wait for it to leave /proc, which sees the same table as tgkill.
    ASSERT_TRUE (becomesTrue ([=] { return threadHasLeft (finishedId); }));

    const struct
    {
        const char* name;
        std::uint32_t id;
    } cases[] { { "no thread", 0 }, { "a thread that has ended", finishedId }, { "another process", 1 } };

    ThreadSampler sampler;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ThreadSampler::Sample sample;
        EXPECT_FALSE (ThreadSampler::isThreadAlive (c.id));
        EXPECT_EQ (sampler.sample (c.id, 4, sample), ThreadSampler::Result::noSuchThread);
    }

    EXPECT_TRUE (ThreadSampler::isThreadAlive (ThreadSampler::currentThreadId()));
}

TEST (ThreadSampler, SignalIsTakenOnFirstUseFromTheFreeOnesAndGivenBackByTheLastSampler)
{
    ASSERT_EQ (ThreadSampler::signalNumber(), 0);

    // A real-time signal somebody else handles is left alone.
    struct sigaction foreign {};
    foreign.sa_handler = [] (int) {};
    sigemptyset (&foreign.sa_mask);
    struct sigaction original {};
    ASSERT_EQ (sigaction (SIGRTMAX, &foreign, &original), 0);

    SampledThread blocked (samplerTestBlockOuter);
    auto first = std::make_unique<ThreadSampler>();
    auto second = std::make_unique<ThreadSampler>();
    EXPECT_EQ (ThreadSampler::signalNumber(), 0);

    ThreadSampler::Sample sample;
    ASSERT_EQ (first->sample (blocked.getId(), 0, sample, answerTimeoutMs), ThreadSampler::Result::sampled);
    const auto signal = ThreadSampler::signalNumber();
    EXPECT_GE (signal, SIGRTMIN);
    EXPECT_LT (signal, SIGRTMAX);
    EXPECT_TRUE (ourHandlerIsInstalledOn (signal));

    first.reset();
    EXPECT_EQ (ThreadSampler::signalNumber(), signal);
    ASSERT_EQ (second->sample (blocked.getId(), 0, sample, answerTimeoutMs), ThreadSampler::Result::sampled);

    second.reset();
    EXPECT_EQ (ThreadSampler::signalNumber(), 0);
    struct sigaction after {};
    sigaction (signal, nullptr, &after);
    EXPECT_EQ (after.sa_handler, SIG_DFL);
    EXPECT_EQ (after.sa_flags & SA_SIGINFO, 0);

    sigaction (SIGRTMAX, &original, nullptr);
}

TEST (ThreadSampler, AThreadThatHoldsTheSignalBackGivesNoAnswerAndItsLateSignalIsHarmless)
{
    std::atomic<bool> masked { false };
    std::atomic<bool> unmask { false };
    std::atomic<int> wokenUp { 0 };

    SampledThread holding ([&] (const std::atomic<bool>& stop)
                           {
                               const auto previous = holdEverySignal();
                               masked.store (true);

                               while (! unmask.load())
                                   std::this_thread::sleep_for (1ms);

                               pthread_sigmask (SIG_SETMASK, &previous, nullptr);
                               wokenUp.store (1);

                               while (! stop.load())
                                   std::this_thread::sleep_for (1ms);
                           });

    while (! masked.load())
        std::this_thread::yield();

    {
        ThreadSampler sampler;
        ThreadSampler::Sample sample;
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ (sampler.sample (holding.getId(), 4, sample, 30), ThreadSampler::Result::noAnswer);
        EXPECT_LT (std::chrono::steady_clock::now() - before, 2s);

        // A later request is answered by neither the stale signal nor a new one while it is held back.
        EXPECT_EQ (sampler.sample (holding.getId(), 0, sample, 10), ThreadSampler::Result::noAnswer);
    }

    // The signal given up while pending must not reach the thread with its default action (the end
    // of the process) once the thread lets it through.
    unmask.store (true);

    while (wokenUp.load() == 0)
        std::this_thread::yield();

    std::this_thread::sleep_for (20ms);

    ThreadSampler sampler;
    ThreadSampler::Sample sample;
    EXPECT_EQ (sampler.sample (holding.getId(), 4, sample, answerTimeoutMs), ThreadSampler::Result::sampled);
}

TEST (ThreadSampler, AnAnswerGivenAfterTheWaitRanOutIsTheNextSampleUnlessWithdrawn)
{
    const struct
    {
        const char* name;
        bool withdraw;
        ThreadSampler::Result next;
    } cases[] { { "kept for the next call", false, ThreadSampler::Result::sampled },
                { "withdrawn before the thread answered", true, ThreadSampler::Result::noAnswer } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // 1: signals held back; 2: let through for an instant (the handler runs then); 3: held back again.
        std::atomic<int> phase { 0 };

        SampledThread late ([&] (const std::atomic<bool>& stop)
                            {
                                const auto previous = holdEverySignal();
                                phase.store (1);

                                while (phase.load() != 2 && ! stop.load())
                                    std::this_thread::sleep_for (1ms);

                                pthread_sigmask (SIG_SETMASK, &previous, nullptr);
                                holdEverySignal();
                                phase.store (3);

                                // A signal still pending goes with the thread.
                                while (! stop.load())
                                    std::this_thread::sleep_for (1ms);
                            });

        while (phase.load() != 1)
            std::this_thread::yield();

        ThreadSampler sampler;
        ThreadSampler::Sample sample;
        ASSERT_EQ (sampler.sample (late.getId(), 0, sample, 10), ThreadSampler::Result::noAnswer);

        if (c.withdraw)
            sampler.withdraw();

        phase.store (2);

        while (phase.load() != 3)
            std::this_thread::yield();

        // Held back again, the thread answers no new signal: only the late answer can make a sample.
        EXPECT_EQ (sampler.sample (late.getId(), 0, sample, c.withdraw ? 10 : answerTimeoutMs), c.next);

        if (c.next == ThreadSampler::Result::sampled)
        {
            EXPECT_NE (sample.pc, 0u);
        }
    }
}

namespace
{
struct Sums
{
    std::uint64_t integer = 0;
    double floating = 0.0;

    bool operator== (const Sums& other) const { return integer == other.integer && floating == other.floating; }
};

__attribute__ ((noinline)) Sums computeSums (int round)
{
    Sums sums;

    for (int i = 1; i <= 20000; ++i)
    {
        sums.integer += (std::uint64_t) i * (std::uint64_t) (round % 7 + 1);
        sums.floating += std::sqrt ((double) i) * (double) (round % 7 + 1);
    }

    return sums;
}

// Work whose result shows whether an interruption disturbed the thread: integer and floating-point
// sums and errno across them, then a sleep that the signal may cut short.
bool checkedWork (int round, const std::vector<Sums>& expected)
{
    errno = 1000 + round;
    const auto sums = computeSums (round);
    const bool errnoKept = errno == 1000 + round;
    std::this_thread::sleep_for (std::chrono::microseconds (50));
    return errnoKept && sums == expected[(size_t) (round % 7)];
}
} // namespace

TEST (ThreadSampler, ThousandsOfInterruptionsFromTwoSamplersLeaveTheThreadsWorkIntact)
{
    std::vector<Sums> expected;

    for (int round = 0; round < 7; ++round)
        expected.push_back (computeSums (round));

    std::atomic<int> rounds { 0 };
    std::atomic<int> failures { 0 };

    SampledThread worker ([&] (const std::atomic<bool>& stop)
                          {
                              for (int round = 0; ! stop.load(); ++round)
                              {
                                  if (! checkedWork (round, expected))
                                      failures.fetch_add (1);

                                  rounds.fetch_add (1);
                              }
                          });

    std::atomic<int> answered { 0 };
    auto hammer = [&] (int stackFrames)
    {
        ThreadSampler sampler;

        for (int i = 0; i < 1500; ++i)
        {
            ThreadSampler::Sample sample;

            if (sampler.sample (worker.getId(), stackFrames, sample) == ThreadSampler::Result::sampled)
                answered.fetch_add (1);
        }
    };

    std::thread withStacks (hammer, 14);
    std::thread withoutStacks (hammer, 0);
    withStacks.join();
    withoutStacks.join();
    worker.finish();

    EXPECT_EQ (failures.load(), 0);
    EXPECT_GT (rounds.load(), 0);
    EXPECT_GT (answered.load(), 2500);
}
