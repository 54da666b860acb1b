// Tests run with this thread's processors narrowed: threads started
// meanwhile inherit the set.
#pragma once

#ifdef __linux__
#include <gtest/gtest.h>
#include <sched.h>

#include <cstddef>

// Runs f(set, count) with this thread on the first of its processors alone,
// then on the first two (where it has two), and gives its processors back.
template <class F>
void on_the_first_processors(const F& f) {
  cpu_set_t before;
  CPU_ZERO(&before);
  ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
  cpu_set_t fewer;
  CPU_ZERO(&fewer);
  int kept = 0;
  for (std::size_t cpu = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu) {
    if (CPU_ISSET(cpu, &before)) {
      CPU_SET(cpu, &fewer);
      ++kept;
      ASSERT_EQ(::sched_setaffinity(0, sizeof fewer, &fewer), 0);
      f(static_cast<const cpu_set_t&>(fewer), kept);
    }
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof before, &before), 0);
}
#endif
