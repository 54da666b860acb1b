// The sum over texts read in pieces, streamed from its most significant
// digit: operands in a file are never held, nor is the sum.
#pragma once

#include <cstddef>

#include "text.h"

// Writes the sum of a and b (osszead) to out, most significant digit first,
// working in blocks of `block` columns (at most block_size) and writing
// pieces of at most that many bytes. Each column of a and b is read once,
// and nothing is written before the first digit is known; a failure to read
// a text passes through. With threads past one, and texts that other
// threads may read, the blocks of a long sum are worked out by up to that
// many worker threads and written in order by this one.
void write_sum(text& a, text& b, text_sink& out, std::size_t block = block_size,
               std::size_t threads = 1);
