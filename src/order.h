// The comparison over texts read in pieces: one set of rules for operands in
// memory and operands that stay in a file.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>

#include "text.h"

// How a orders against b: less exactly when a is smaller (kisebbe), greater
// exactly when a is larger (nagyobbe), so one scan answers both.
// A long common prefix is scanned in parts by up to `threads` threads.
std::strong_ordering order(text& a, text& b, std::size_t threads = 1);
