// The rules written as plainly as possible, one column at a time: the oracle
// that the fast operations are held against.
#pragma once

#include <string>

namespace reference {

bool kisebbe(const std::string& a, const std::string& b);
std::string osszead(const std::string& a, const std::string& b);

// The whole dialogue's standard output for the given standard input.
std::string dialogue(const std::string& input);

}  // namespace reference
