/*
 * Puts threads to sleep on an atomic word and wakes them through one raw futex system call. The
 * call's result is dropped, so a changed word, a signal and a real wake look alike to the caller,
 * which has to load the word again.
 */
#include "platform/AddressWait.h"

#include <climits>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
static_assert (sizeof (std::atomic<std::uint32_t>) == sizeof (std::uint32_t)
               && std::atomic<std::uint32_t>::is_always_lock_free,
               "the kernel reads the atomic word as a plain 32-bit value");

// Private futexes: the words are never shared between processes, which saves the kernel a page lookup.
long futex (const std::atomic<std::uint32_t>& word, int operation, std::uint32_t value) noexcept
{
    return syscall (SYS_futex, reinterpret_cast<const std::uint32_t*> (&word), operation | FUTEX_PRIVATE_FLAG,
                    value, nullptr, nullptr, 0);
}
} // namespace

namespace AddressWait
{
void waitWhileEqual (const std::atomic<std::uint32_t>& word, std::uint32_t expected) noexcept
{
    futex (word, FUTEX_WAIT, expected);
}

void wakeOne (const std::atomic<std::uint32_t>& word) noexcept
{
    futex (word, FUTEX_WAKE, 1);
}

void wakeAll (const std::atomic<std::uint32_t>& word) noexcept
{
    // The kernel takes the count as a signed int, so INT_MAX is the most sleepers one call can ask
    // for.
    futex (word, FUTEX_WAKE, INT_MAX);
}
} // namespace AddressWait
