/*
 * Checks a wait on a 32-bit word from both sides: it returns at once if the word no longer holds
 * the expected value, and a thread asleep on it comes back after a change followed by either wake.
 */
#include <gtest/gtest.h>

#include "platform/AddressWait.h"
#include "platform/ThreadSampler.h"
#include "support/ThreadWaits.h"

#include <atomic>
#include <thread>

TEST (AddressWait, AWordThatAlreadyDiffersDoesNotPutTheCallerToSleep)
{
    std::atomic<std::uint32_t> word { 1 };
    AddressWait::waitWhileEqual (word, 0);
    SUCCEED();
}

// A thread asleep on a word wakes, by either wake, once the word has changed.
TEST (AddressWait, ASleeperWakesWhenItsWordChangesAndIsWoken)
{
    for (bool wakeEveryone : { false, true })
    {
        SCOPED_TRACE (wakeEveryone ? "wakeAll" : "wakeOne");
        std::atomic<std::uint32_t> word { 0 }, sleeperId { 0 };

        std::thread sleeper ([&]
        {
            sleeperId = ThreadSampler::currentThreadId();

            while (word.load() == 0)
                AddressWait::waitWhileEqual (word, 0);
        });

        // Only a sleeper seen asleep puts the wake to the test; its id stays 0 until the thread
        // has stored it.
        EXPECT_TRUE (becomesTrue ([&] { return sleeperId.load() != 0 && threadIsAsleep (sleeperId); }));
        word = 1;

        if (wakeEveryone)
            AddressWait::wakeAll (word);
        else
            AddressWait::wakeOne (word);

        sleeper.join();
    }
}
