#pragma once

#include <atomic>
#include <cstdint>

// Sleeping on a 32-bit atomic word until another thread changes it, with no lock in user space: the kernel
// compares the word with the expected value and queues the sleeper in one step, so a change made before
// the sleep began is never missed. Wakes are system calls; callers keep a "someone sleeps" mark in the word
// and wake only when they cleared it. Built on futex(2) here; on Windows the same roles are WaitOnAddress and
// WakeByAddressSingle / WakeByAddressAll.
namespace AddressWait
{
// Sleeps while word holds expected. Returns at once when it does not, and may return without a wake or a
// change (a signal, a stale wake): callers re-check their condition in a loop.
void waitWhileEqual (const std::atomic<std::uint32_t>& word, std::uint32_t expected) noexcept;

// Wakes one thread sleeping on word, or every thread.
void wakeOne (const std::atomic<std::uint32_t>& word) noexcept;
void wakeAll (const std::atomic<std::uint32_t>& word) noexcept;
} // namespace AddressWait
