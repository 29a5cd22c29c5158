#pragma once
// The clock the engine's threads time their work and their deadlines by:
// monotonic nanoseconds from an arbitrary start, so only differences mean
// anything.

#include <chrono>
#include <cstdint>

inline int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
