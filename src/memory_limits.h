// What the system says of memory, read from its own texts and figures: the
// platform layer reports it, the memory budget is worked out from it.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the system says of memory; none where it sets no such limit, 0 where
// it does not say.
struct memory_limits {
  static constexpr std::uint64_t none = std::numeric_limits<std::uint64_t>::max();

  std::uint64_t address_space = none;  // per process
  std::uint64_t data_segment = none;   // per process
  std::uint64_t group = none;          // the control group's or the job's
  std::uint64_t physical = 0;
  std::uint64_t available = 0;  // free now, or freed at once when asked
  // How many bytes the process's pointers can address: 4 GiB on a 32-bit
  // system, whatever memory the machine has; none where they reach past it.
  std::uint64_t addressable = none;
};

// What this program's pointers can address.
inline constexpr std::uint64_t pointer_reach =
    std::numeric_limits<std::uintptr_t>::digits < 64
        ? std::uint64_t{std::numeric_limits<std::uintptr_t>::max()} + 1
        : memory_limits::none;

// A whole number written in decimal and nothing else; nothing where the
// text is not one or it does not fit.
std::optional<std::uint64_t> whole_number(std::string_view text);

// A resource limit as the process meets it: its soft value, none where that
// is the system's value for no limit (the hard limit only bounds how far
// the soft one may be raised).
std::uint64_t soft_limit(std::uint64_t soft, std::uint64_t unlimited);

// A field of /proc/meminfo ("MemAvailable:"), in bytes; 0 where there is
// none.
std::uint64_t meminfo_field(std::string_view meminfo, std::string_view field);

// Gives each line of the file at path, without its line end, to line, in
// order; nothing where there is no file to read.
using system_lines =
    std::function<void(const std::string& path, const std::function<void(std::string_view)>& line)>;

// A control group of the process: its folder, and whether it is of v2.
struct control_group {
  bool v2;
  std::string folder;
};

// The process's control groups of v2 and of v1's controller (Linux), from
// its own group up to the root of what is mounted, read from
// /proc/self/mountinfo and /proc/self/cgroup.
std::vector<control_group> control_groups(const system_lines& lines, std::string_view controller);

// The memory limit of the process's control group (Linux): the least of
// memory.max and memory.high (v2) or memory.limit_in_bytes (v1) in its
// group and every group above it that is mounted, read from the system's
// files a line at a time.
std::uint64_t control_group_limit(const system_lines& lines);
