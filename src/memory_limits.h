// What the system says of memory in its own figures and texts: the platform
// layer reads them, and these make the readings into memory_limits.
#pragma once

#include <cstdint>
#include <string_view>

#include "system_limits.h"

// A resource limit as the process meets it: its soft value, none where that
// is the system's value for no limit (the hard limit only bounds how far
// the soft one may be raised).
std::uint64_t soft_limit(std::uint64_t soft, std::uint64_t unlimited);

// A field of /proc/meminfo ("MemAvailable:"), in bytes; 0 where there is
// none.
std::uint64_t meminfo_field(std::string_view meminfo, std::string_view field);
