// The only code that makes system calls: one implementation per system,
// platform_posix.cpp and platform_windows.cpp, chosen by the build.
#pragma once

#include <cstddef>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "console.h"
#include "system_limits.h"

namespace platform {

// Standard input, output and error, and the system's line end.
console standard_console();

// What a large range's size is a multiple of, and aligned to: the size of a
// huge page where the system has them.
inline constexpr std::size_t large_unit = std::size_t{2} << 20;

// Storage for bytes that grow large: size bytes (a multiple of large_unit),
// aligned to large_unit and asked to be held in huge pages before any byte
// is touched, so that the first touch of each costs one fault a huge page.
// Null where the system has no such range to give.
char* large_range(std::size_t size);

// The range grown to new_size (a multiple of large_unit), in place or moved
// whole, its pages never copied nor split, or shrunk to it in place; null
// where it cannot grow, and the range is as it was.
char* resize_large_range(char* range, std::size_t size, std::size_t new_size);

void free_large_range(char* range, std::size_t size);

// What the system says of memory: its limits on this process, how much
// there is, and how much is available now.
memory_limits system_memory();

// What the system says of the cores that this process may run on.
core_limits system_cores();

// The processor that the calling thread runs on; -1 where the system does
// not say.
int current_processor() noexcept;

// Where the calling thread runs on `processor` and may run on another, it
// is moved to another, its affinity narrowed for a moment and then given
// back, so that the scheduler stays free to place it anywhere. For a thread
// just started beside a busy one: some schedulers leave the new thread on
// its starter's processor, taking turns with it, while another is idle.
// Nothing where the system cannot, or places new threads itself.
void move_off_processor(int processor) noexcept;

#ifndef _WIN32
// Each line of a file of the system's (in /proc or /sys) to line, without
// its line end, however many reads the file takes, in memory that does not
// grow with it: a line past 64 KiB is passed over. Nothing where the file
// cannot be read.
void system_file_lines(const std::string& path, const std::function<void(std::string_view)>& line);
#endif

// A new, empty file in the system's temporary directory, that nothing
// outlives: it has no name, or its name is gone before it is used. Throws
// spill_failure.
std::unique_ptr<spill_file> temporary_file();

}  // namespace platform
