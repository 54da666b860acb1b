#include <cstddef>
#include <span>

#include "console.h"
#include "dialogue.h"
#include "memory_budget.h"
#include "platform.h"
#include "thread_count.h"

// Nothing is allocated here: whatever memory there is goes to the dialogue,
// which says so where it runs out.
int main(int argc, char** argv) {
  const std::span<const char* const> arguments(argv, static_cast<std::size_t>(argc));
  system_spill_space spill;
  console io = platform::standard_console();
  io.spill = &spill;
  io.threads = system_thread_count;
  io.threads_fit_the_work = !thread_count_set();
  return command(io, arguments.subspan(arguments.empty() ? 0 : 1));
}
