// Whole numbers as decimal text: order predicates and addition.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Is a smaller than b? A leading '-' makes a text negative; between two
// non-negative texts the shorter is smaller, and texts of equal length are
// ordered by their first differing byte, taken as a signed 8-bit code.
bool kisebbe(std::string_view a, std::string_view b);

// Is a larger than b? Exactly kisebbe(b, a).
bool nagyobbe(std::string_view a, std::string_view b);

// The sum of a and b as text. Without a leading '-' on either operand the
// columns are added as written: the result is as long as the longer operand
// (plus a leading 1 on a carry out of the top column), leading zeros stay,
// and a byte that is not a digit counts 0. With a leading '-' on either, the
// true signed sum is returned in canonical form. The operands are taken by
// value so that the sum can be built in the storage of the longer one.
std::string osszead(std::string a, std::string b);

// Column kernels behind osszead, exposed for benchmarks and tests. Columns are
// most significant first; a byte that is not a digit counts 0; y may be null,
// meaning n zero columns. The n result digits go to out, which may equal x or
// y or lie above them in the same buffer: blocks run from the right and read
// before they write.

// Writes the digits of x + y + carry (carry 0 or 1); returns the carry out.
unsigned add_columns(char* out, const char* x, const char* y, std::size_t n, unsigned carry);

// Writes the digits of x - y - borrow (borrow 0 or 1); returns the borrow out.
unsigned subtract_columns(char* out, const char* x, const char* y, std::size_t n, unsigned borrow);

// The first position below n at which p and q differ, or n.
std::size_t first_difference(const char* p, const char* q, std::size_t n);

// The same kernels without SIMD, eight columns to a 64-bit word; they serve
// every processor and let tests hold the two paths against each other.
unsigned add_columns_portable(char* out, const char* x, const char* y, std::size_t n,
                              unsigned carry);
unsigned subtract_columns_portable(char* out, const char* x, const char* y, std::size_t n,
                                   unsigned borrow);
