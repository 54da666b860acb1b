/*
 * Turns the system's memory limits, or a size the user sets, into one number of bytes, and hands
 * out temporary files from the platform layer. A setting in the environment replaces the system's
 * limits altogether, yet both routes end in the same cap on addressable memory. The result is kept
 * in the object, so later changes to the setting or the limits have no effect.
 */
#include "memory_budget.h"

#include <algorithm>
#include <cstdlib>

#include "platform.h"

namespace {

constexpr std::uint64_t mebibyte = std::uint64_t{1} << 20;

// The margin is a quarter of the group but at least 16 MiB: 40 MiB leaves 24. The outer min keeps
// the subtraction from wrapping, so a group of 16 MiB or less leaves 0.
std::uint64_t less_margin(std::uint64_t group) {
  // The group also holds the program itself, the page cache of what it
  // reads and writes, and whatever else runs in it.
  return group - std::min(group, std::max(group / 4, 16 * mebibyte));
}

}  // namespace

std::uint64_t memory_budget(const memory_limits& limits) {
  std::uint64_t budget = memory_limits::none;
  if (limits.address_space != memory_limits::none) {
    budget = std::min(budget, limits.address_space / 2);
  }
  if (limits.data_segment != memory_limits::none) {
    budget = std::min(budget, limits.data_segment / 2);
  }
  if (limits.group != memory_limits::none) {
    budget = std::min(budget, less_margin(limits.group));
  }
  if (limits.physical != 0) {
    budget = std::min(budget, limits.physical / 4 * 3);
    budget = std::min(budget, std::max(limits.available, limits.physical / 8));
  }
  return within_reach(budget, limits.addressable);
}

std::uint64_t within_reach(std::uint64_t budget, std::uint64_t addressable) {
  return addressable == memory_limits::none ? budget : std::min(budget, addressable / 4);
}

std::optional<std::uint64_t> memory_setting(std::string_view text, std::uint64_t physical) {
  if (!text.empty() && text.back() == '%') {
    const std::optional<std::uint64_t> percent = whole_number(text.substr(0, text.size() - 1));
    // Zero is tested first because the overflow check divides by it.
    if (!percent || physical == 0 || *percent > memory_limits::none / physical) {
      return std::nullopt;
    }
    return physical * *percent / 100;
  }
  unsigned shift = 0;
  if (!text.empty()) {
    const std::string_view units = "KMGT";
    // Clearing bit 0x20 makes a lower-case unit match too; digits turn into control characters,
    // which match nothing.
    const std::size_t unit = units.find(static_cast<char>(text.back() & ~0x20));
    if (unit != std::string_view::npos) {
      // G is at index 2, so the shift is 30.
      shift = 10 * static_cast<unsigned>(unit + 1);
      text.remove_suffix(1);
    }
  }
  const std::optional<std::uint64_t> n = whole_number(text);
  // Compared before shifting, since the shift would silently drop high bits.
  if (!n || *n > memory_limits::none >> shift) {
    return std::nullopt;
  }
  return *n << shift;
}

std::uint64_t system_spill_space::memory_budget() {
  if (!budget_) {
    const std::string name(memory_setting_name);
    const char* setting = std::getenv(name.c_str());
    if (setting == nullptr) {
      budget_ = ::memory_budget(platform::system_memory());
    } else {
      // The system is asked only for a percentage of its memory.
      const std::string_view text = setting;
      const bool percentage = !text.empty() && text.back() == '%';
      budget_ = memory_setting(text, percentage ? platform::system_memory().physical : 0);
      if (!budget_) {
        throw bad_memory_setting{name, setting};
      }
      budget_ = within_reach(*budget_, pointer_reach);
    }
  }
  return *budget_;
}

std::unique_ptr<spill_file> system_spill_space::make_file() { return platform::temporary_file(); }
