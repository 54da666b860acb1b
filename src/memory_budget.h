// How much memory the words of a pipe may hold before they go to a temporary
// file: set by NAGYSZAM_MEMORY, or worked out from the limits that the system
// already sets.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console.h"
#include "system_limits.h"

inline constexpr std::string_view memory_setting_name = "NAGYSZAM_MEMORY";

// The least of: half the address-space and data-segment limits; the group's
// limit less a margin for what else the group holds; three quarters of
// physical memory; the larger of the memory available now and an eighth of
// physical memory; the share of what the pointers address (within_reach).
// none where the system says nothing.
std::uint64_t memory_budget(const memory_limits& limits);

// A budget that a process whose pointers address `addressable` bytes can
// hold: at most a quarter of them. A 32-bit process has 4 GiB of addresses
// (3 GiB, or 2, under a 32-bit kernel), and the program, its libraries,
// its stacks and the system's own mappings lie across them, so the largest
// free range is some 2 to 3 GiB. The words share the budget, and the larger
// may take all of it in one range; that range grows by moving to a new one
// twice the size while the old is still held. A quarter leaves room for
// both ranges at once, for the other word, and for the rest.
std::uint64_t within_reach(std::uint64_t budget, std::uint64_t addressable);

// A size as NAGYSZAM_MEMORY gives it: a number of bytes, with K, M, G or T
// for powers of 1024, or a whole percentage of physical memory ("25%").
// Nothing where the text is not such a size or the size does not fit.
std::optional<std::uint64_t> memory_setting(std::string_view text, std::uint64_t physical);

// The budget and the temporary files of the system the program runs on.
class system_spill_space final : public spill_space {
 public:
  // NAGYSZAM_MEMORY where it is set, else from the system's limits, within
  // what the program's pointers can address; worked out on the first call.
  std::uint64_t memory_budget() override;

  std::unique_ptr<spill_file> make_file() override;

 private:
  std::optional<std::uint64_t> budget_;
};
