// How many threads the work may use: set by NAGYSZAM_THREADS, or the cores
// that the process may run on, read from the system's own texts and
// figures. The platform layer reports them; the count is worked out here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "system_limits.h"
#include "text.h"

inline constexpr std::string_view thread_setting_name = "NAGYSZAM_THREADS";

// Past this many threads a file's reads and sums gain no more: the memory's
// bandwidth is spent (docs/performance.md, by cores); it also bounds what
// the threads hold.
inline constexpr std::size_t most_threads = 8;

// A thread count as NAGYSZAM_THREADS gives it: a whole number from 1 up, in
// decimal. Nothing where the text is not one.
std::optional<std::uint64_t> thread_setting(std::string_view text);

// The threads for these limits: the least of the cores of the affinity
// mask and of the quota, at most most_threads, at least one.
std::size_t threads_for(const core_limits& limits);

// NAGYSZAM_THREADS where it is set (at most most_threads), else
// threads_for the system's limits. Throws bad_thread_setting.
std::size_t system_thread_count();

// Whether NAGYSZAM_THREADS is set.
bool thread_count_set();

// Below this much input a thread costs more than it saves: measured with
// bench/compare --threads (docs/performance.md, "Threads and the size of the
// numbers").
inline constexpr std::uint64_t least_bytes_a_thread = std::uint64_t{32} << 20;

// Of up to `threads`, the threads that work on `bytes` of input repays: one
// for each least_bytes_a_thread, at least one.
std::size_t threads_for_work(std::size_t threads, std::uint64_t bytes);

// What a thread past the first holds at most: its two readers' blocks and
// its three blocks of the sum in flight.
inline constexpr std::uint64_t held_by_a_thread = 5 * std::uint64_t{block_size};

// Of up to `threads`, as many as a memory budget holds: the first, and one
// more for each held_by_a_thread of the budget.
std::size_t threads_within(std::size_t threads, std::uint64_t budget);
