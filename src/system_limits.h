// What the system says of memory and of cores, as the platform layer reports
// it; the memory budget and the thread count are worked out from these.
#pragma once

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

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

// What the system says of the cores that the process may use; 0 where it
// does not say.
struct core_limits {
  std::uint64_t affinity = 0;  // the cores of its affinity mask
  std::uint64_t quota = 0;     // its control group's CPU time, in cores, rounded up
};

// A whole number written in decimal and nothing else, as the system's files
// and the settings write them; nothing where the text is not one or it does
// not fit.
inline std::optional<std::uint64_t> whole_number(std::string_view text) {
  std::uint64_t n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return n;
}
