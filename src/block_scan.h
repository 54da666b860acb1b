// Two texts scanned side by side, a block at a time: the comparison looks
// for the first byte that differs, the signed sum for the first column whose
// values differ.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text.h"

// Whether t holds a '-' at position at.
bool negative_at(text& t, std::uint64_t at);

// The first position below n at which p and q differ, or n.
std::size_t first_difference(const char* p, const char* q, std::size_t n);

// Where in n bytes of two blocks a scan finds what it looks for, or n.
using block_scan = std::size_t (*)(const char* p, const char* q, std::size_t n);

// The first of n positions, from x_at in x and y_at in y, at which scan
// finds what it looks for, read a block at a time, or n; one stretch of one
// text (x and y the same, at the same place) is read once, both pointers
// its. Where the stretch
// is long and the texts can be read by other threads, its blocks are
// scanned by up to `threads` threads; a failure to read passes through as
// one thread meets it.
std::uint64_t first_in_both(text& x, std::uint64_t x_at, text& y, std::uint64_t y_at,
                            std::uint64_t n, block_scan scan, std::size_t threads = 1);
