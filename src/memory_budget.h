// How much memory the words of a pipe may hold before they go to a temporary
// file: set by NAGYSZAM_MEMORY, or worked out from the limits that the system
// already sets.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console.h"

inline constexpr std::string_view memory_setting_name = "NAGYSZAM_MEMORY";

// What the system says of memory; none where it sets no such limit, 0 where
// it does not say.
struct memory_limits {
  static constexpr std::uint64_t none = std::numeric_limits<std::uint64_t>::max();

  std::uint64_t address_space = none;  // per process
  std::uint64_t data_segment = none;   // per process
  std::uint64_t group = none;          // the control group's or the job's
  std::uint64_t physical = 0;
  std::uint64_t available = 0;  // free now, or freed at once when asked
};

// The least of: half the address-space and data-segment limits; the group's
// limit less a margin for what else the group holds; three quarters of
// physical memory; the larger of the memory available now and an eighth of
// physical memory. none where the system says nothing.
std::uint64_t memory_budget(const memory_limits& limits);

// A size as NAGYSZAM_MEMORY gives it: a number of bytes, with K, M, G or T
// for powers of 1024, or a whole percentage of physical memory ("25%").
// Nothing where the text is not such a size or the size does not fit.
std::optional<std::uint64_t> memory_setting(std::string_view text, std::uint64_t physical);

// The memory limit of the process's control group (Linux): the least of
// memory.max and memory.high (v2) or memory.limit_in_bytes (v1) in its
// group and every group above it that is mounted. read gives the text of a
// file, empty where there is none to read.
std::uint64_t control_group_limit(const std::function<std::string(const std::string&)>& read);

// The budget and the temporary files of the system the program runs on.
class system_spill_space final : public spill_space {
 public:
  // NAGYSZAM_MEMORY where it is set, else from the system's limits; worked
  // out on the first call.
  std::uint64_t memory_budget() override;

  std::unique_ptr<spill_file> make_file() override;

 private:
  std::optional<std::uint64_t> budget_;
};
