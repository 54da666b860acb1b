// The string form of the three operations, kisebbe, nagyobbe and osszead:
// whole numbers as decimal text, for tests, fuzzers and benchmarks. The
// program itself runs the same rules over texts read in pieces (order.h,
// sum.h).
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
// true signed sum is returned in canonical form.
std::string osszead(std::string_view a, std::string_view b);
