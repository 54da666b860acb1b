// The rules written as plainly as possible, one column at a time: the oracle
// that the fast operations are held against.
#pragma once

#include <string>

namespace reference {

bool kisebbe(const std::string& a, const std::string& b);
std::string osszead(const std::string& a, const std::string& b);

// The column kernels' contract, one column at a time: out gets the n digits
// of x + y + carry (x - y - borrow); returns the carry (borrow) out. A byte
// that is not a digit counts 0.
unsigned add_columns(std::string& out, const std::string& x, const std::string& y, unsigned carry);
unsigned subtract_columns(std::string& out, const std::string& x, const std::string& y,
                          unsigned borrow);

// The whole dialogue's standard output for the given standard input.
std::string dialogue(const std::string& input, const std::string& line_end = "\n");

}  // namespace reference
