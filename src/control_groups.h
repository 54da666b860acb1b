// The process's control groups (Linux), read from the system's files: which
// groups it is in, and the memory and the CPU time that they allow it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "system_limits.h"

// Gives each line of the file at path, without its line end, to line, in
// order; nothing where there is no file to read.
using system_lines =
    std::function<void(const std::string& path, const std::function<void(std::string_view)>& line)>;

// The first line of the file at path, without trailing blanks; empty where
// there is none.
std::string first_line(const system_lines& lines, const std::string& path);

// A control group of the process: its folder, and whether it is of v2.
struct control_group {
  bool v2;
  std::string folder;
};

// The process's control groups of v2 and of v1's controller, from its own
// group up to the root of what is mounted, read from /proc/self/mountinfo
// and /proc/self/cgroup.
std::vector<control_group> control_groups(const system_lines& lines, std::string_view controller);

// The memory limit of the process's control group: the least of memory.max
// and memory.high (v2) or memory.limit_in_bytes (v1) in its group and every
// group above it that is mounted, read from the system's files a line at a
// time.
std::uint64_t control_group_limit(const system_lines& lines);

// The cores' worth of CPU time that a quota of `quota` per `period` gives,
// rounded up: 0 (none set) where the quota is not a positive number, as
// "max" and "-1" are, or the period is not one.
std::uint64_t quota_cores(std::string_view quota, std::string_view period);

// The least of the quotas of the process's control groups: v2's cpu.max
// ("QUOTA PERIOD") and v1's cpu.cfs_quota_us over cpu.cfs_period_us, in its
// group and every group above it; 0 where none is set.
std::uint64_t control_group_cores(const system_lines& lines);
