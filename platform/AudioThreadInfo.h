#pragma once

// Facts about the calling thread that the block entry records for the diagnostics log.
namespace AudioThreadInfo
{
// Number of the processor the calling thread runs on, or -1 when the system cannot tell.
int currentProcessorNumber() noexcept;

// Scheduling priority of the calling thread (the real-time priority under a real-time policy, else 0).
int currentThreadPriority() noexcept;
} // namespace AudioThreadInfo
