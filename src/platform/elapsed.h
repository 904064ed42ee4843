#pragma once
// Latencies and durations as the reports give them: whole milliseconds on
// the steady clock; and the wall-clock time that records carry. Any thread.

#include <chrono>
#include <cstdint>

namespace dovoz {

// Whole milliseconds from start to end, cut down; 0 when end is not later.
[[nodiscard]] inline std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start,
    std::chrono::steady_clock::time_point end = std::chrono::steady_clock::now())
{
    if (end <= start)
        return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count());
}

// The current UTC time in Unix epoch milliseconds.
[[nodiscard]] inline std::int64_t unix_now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace dovoz
