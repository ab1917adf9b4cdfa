#pragma once

#include <atomic>
#include <cstdint>

// The window size and layout last chosen in this process; a new instance opens with them.
extern std::atomic<bool> hasLastWindowSettings;
extern std::atomic<std::int32_t> lastWindowSizePercent;
extern std::atomic<bool> lastExtendedLayout;
