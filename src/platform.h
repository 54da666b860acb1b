// The only code that makes system calls: one implementation per system,
// platform_posix.cpp and platform_windows.cpp, chosen by the build.
#pragma once

#include <cstddef>

#include "console.h"

namespace platform {

// Standard input, output and error, and the system's line end.
console standard_console();

// Storage about to be filled: on systems that have them, ask for huge pages,
// which make the first touch of a long word cheap.
void advise_huge_pages(const void* p, std::size_t n);

}  // namespace platform
