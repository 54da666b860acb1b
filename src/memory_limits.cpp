/*
 * Turns raw limit values and meminfo text into byte counts, with one marker for no limit and 0 for
 * no usable figure.
 */
#include "memory_limits.h"

#include <algorithm>
#include <charconv>

std::uint64_t soft_limit(std::uint64_t soft, std::uint64_t unlimited) {
  return soft == unlimited ? memory_limits::none : soft;
}

std::uint64_t meminfo_field(std::string_view meminfo, std::string_view field) {
  // At the start of a line: "MemAvailable:" is no "Available:".
  for (std::size_t at = meminfo.find(field); at != std::string_view::npos;
       at = meminfo.find(field, at + 1)) {
    if (at == 0 || meminfo[at - 1] == '\n') {
      std::string_view value = meminfo.substr(at + field.size());
      // With nothing but spaces left, npos is cut to the size, and the empty value fails to parse.
      value.remove_prefix(std::min(value.find_first_not_of(' '), value.size()));
      std::uint64_t kib = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), kib);
      // Tested before the shift, since a larger figure times 1024 would pass none.
      if (error != std::errc{} || kib > memory_limits::none >> 10) {
        return 0;
      }
      return kib << 10;  // the figures are in kB
    }
  }
  return 0;
}
