// How many threads the work may use: set by NAGYSZAM_THREADS, or the cores
// that the process may run on, read from the system's own texts and
// figures. The platform layer reports them; the count is worked out here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "memory_limits.h"

inline constexpr std::string_view thread_setting_name = "NAGYSZAM_THREADS";

// Past this many threads a file's reads and sums gain no more: the memory's
// bandwidth is spent (docs/performance.md, by cores); it also bounds what
// the threads hold.
inline constexpr std::size_t most_threads = 8;

// What the system says of the cores that the process may use; 0 where it
// does not say.
struct core_limits {
  std::uint64_t affinity = 0;  // the cores of its affinity mask
  std::uint64_t quota = 0;     // its control group's CPU time, in cores, rounded up
};

// A thread count as NAGYSZAM_THREADS gives it: a whole number from 1 up, in
// decimal. Nothing where the text is not one.
std::optional<std::uint64_t> thread_setting(std::string_view text);

// The cores' worth of CPU time that a quota of `quota` per `period` gives,
// rounded up: 0 (none set) where the quota is not a positive number, as
// "max" and "-1" are, or the period is not one.
std::uint64_t quota_cores(std::string_view quota, std::string_view period);

// The least of the quotas of the process's control groups (Linux): v2's
// cpu.max ("QUOTA PERIOD") and v1's cpu.cfs_quota_us over
// cpu.cfs_period_us, in its group and every group above it; 0 where none
// is set.
std::uint64_t control_group_cores(const system_lines& lines);

// The threads for these limits: the least of the cores of the affinity
// mask and of the quota, at most most_threads, at least one.
std::size_t threads_for(const core_limits& limits);

// NAGYSZAM_THREADS where it is set (at most most_threads), else
// threads_for the system's limits. Throws bad_thread_setting.
std::size_t system_thread_count();
