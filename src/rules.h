// The rules of the numbers over texts read in pieces, so that the same rules
// serve operands in memory and operands that stay in a file.
#pragma once

#include <compare>

#include "console.h"
#include "text.h"

// How a orders against b: less exactly when a is smaller (kisebbe), greater
// exactly when a is larger (nagyobbe), so one scan answers both.
std::strong_ordering order(text& a, text& b);

// Writes the sum of a and b (osszead) to out, most significant digit first,
// in pieces of at most text::most bytes. Nothing is written before the first
// digit is known; a failure to read a text passes through.
void write_sum(text& a, text& b, text_sink& out);
