/*
 * Works out a thread count from a setting in the environment or, where that is unset, from the
 * system's core limits. Control group quotas are read as text through the caller's system_lines,
 * turned into whole cores and reduced to the least. A figure of 0 cores means no limit, so both
 * minimums over cores skip it.
 */
#include "thread_count.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

#include "console.h"
#include "platform.h"

namespace {

// The first line of a file, without trailing blanks; empty where there is
// none.
std::string first_line(const system_lines& lines, const std::string& path) {
  std::string line;
  bool first = true;
  // Later lines are ignored; a line of blanks alone gives npos + 1 = 0, so an empty text.
  lines(path, [&](std::string_view text) {
    if (std::exchange(first, false)) {
      line = text.substr(0, text.find_last_not_of(' ') + 1);
    }
  });
  return line;
}

}  // namespace

std::optional<std::uint64_t> thread_setting(std::string_view text) {
  const std::optional<std::uint64_t> n = whole_number(text);
  if (!n || *n == 0) {
    return std::nullopt;
  }
  return n;
}

std::uint64_t quota_cores(std::string_view quota, std::string_view period) {
  const std::optional<std::uint64_t> q = whole_number(quota);
  const std::optional<std::uint64_t> p = whole_number(period);
  if (!q || !p || *q == 0 || *p == 0) {
    return 0;
  }
  // 150000 over 100000 is 1 with a remainder, so 2; adding period - 1 before dividing could
  // overflow.
  return *q / *p + (*q % *p != 0 ? 1 : 0);
}

std::uint64_t control_group_cores(const system_lines& lines) {
  std::uint64_t least = 0;
  for (const auto& [v2, folder] : control_groups(lines, "cpu")) {
    std::uint64_t cores = 0;
    if (v2) {
      const std::string line = first_line(lines, folder + "/cpu.max");
      // Without a blank, both cuts stop at the line's end, past which substr would throw, and the
      // period is empty.
      const std::size_t blank = std::min(line.find(' '), line.size());
      cores = quota_cores(std::string_view(line).substr(0, blank),
                          std::string_view(line).substr(std::min(blank + 1, line.size())));
    } else {
      cores = quota_cores(first_line(lines, folder + "/cpu.cfs_quota_us"),
                          first_line(lines, folder + "/cpu.cfs_period_us"));
    }
    if (cores != 0) {
      least = least == 0 ? cores : std::min(least, cores);
    }
  }
  return least;
}

std::size_t threads_for(const core_limits& limits) {
  // Starting from the cap, limits of 16 and 3 give 3, and two zeros give 8.
  std::uint64_t threads = most_threads;
  for (const std::uint64_t cores : {limits.affinity, limits.quota}) {
    if (cores != 0) {
      threads = std::min(threads, cores);
    }
  }
  return static_cast<std::size_t>(threads);
}

std::size_t system_thread_count() {
  const std::string name(thread_setting_name);
  const char* setting = std::getenv(name.c_str());
  if (setting == nullptr) {
    return threads_for(platform::system_cores());
  }
  const std::optional<std::uint64_t> threads = thread_setting(setting);
  if (!threads) {
    throw bad_thread_setting{name, setting};
  }
  // Capped in 64 bits first, so that a narrower std::size_t cannot cut a large number short.
  return static_cast<std::size_t>(std::min<std::uint64_t>(*threads, most_threads));
}
