#pragma once

#include <cstdint>

// Suspends the thread for `milliseconds` without handling any input. While
// it waits, painting that the screen does not show yet is flushed about 60
// times a second, so a picture painted just before a wait is seen during it.
void Sleep(std::int32_t milliseconds);
