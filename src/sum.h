// The sum over texts read in pieces, streamed from its most significant
// digit: operands in a file are never held, nor is the sum.
#pragma once

#include "text.h"

// Writes the sum of a and b (osszead) to out, most significant digit first,
// in pieces of at most block_size bytes. Nothing is written before the first
// digit is known; a failure to read a text passes through.
void write_sum(text& a, text& b, text_sink& out);
