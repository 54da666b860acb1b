/*
 * Works out thread counts by lowering a cap with std::min, so that a count of at least one going
 * in never comes out as zero.
 */
#include "thread_count.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "console.h"
#include "platform.h"

std::optional<std::uint64_t> thread_setting(std::string_view text) {
  const std::optional<std::uint64_t> n = whole_number(text);
  if (!n || *n == 0) {
    return std::nullopt;
  }
  return n;
}

std::size_t threads_for(const core_limits& limits) {
  std::uint64_t threads = most_threads;
  // A figure of 0 sets no limit: affinity 4 with quota 0 gives 4.
  for (const std::uint64_t cores : {limits.affinity, limits.quota}) {
    if (cores != 0) {
      threads = std::min(threads, cores);
    }
  }
  return static_cast<std::size_t>(threads);
}

bool thread_count_set() {
  const std::string name(thread_setting_name);
  return std::getenv(name.c_str()) != nullptr;
}

std::size_t threads_for_work(std::size_t threads, std::uint64_t bytes) {
  // Whole shares only: 100 MiB gives 3, and under 32 MiB the quotient 0 becomes 1.
  const std::uint64_t repaid = std::max<std::uint64_t>(1, bytes / least_bytes_a_thread);
  return static_cast<std::size_t>(std::min<std::uint64_t>(threads, repaid));
}

std::size_t threads_within(std::size_t threads, std::uint64_t budget) {
  // The first thread is not charged: at 1.25 MiB for each further one, 4 MiB allows 1 + 3.
  return static_cast<std::size_t>(std::min<std::uint64_t>(threads, 1 + budget / held_by_a_thread));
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
  // Capped before narrowing, so that a huge setting cannot wrap in a 32-bit std::size_t.
  return static_cast<std::size_t>(std::min<std::uint64_t>(*threads, most_threads));
}
