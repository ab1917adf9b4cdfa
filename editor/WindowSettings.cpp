/*
 * Holds three independent process-wide atomics, which together form no single snapshot.
 */
#include "editor/WindowSettings.h"

std::atomic<bool> hasLastWindowSettings { false };
std::atomic<std::int32_t> lastWindowSizePercent { 100 };
std::atomic<bool> lastExtendedLayout { false };
