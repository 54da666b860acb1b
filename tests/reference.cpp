/*
 * Computes comparisons, sums and the whole dialogue one character at a time. dialogue takes two
 * words from the input and passes them to kisebbe and osszead. osszead adds unsigned texts column
 * by column and hands signed ones to signed_sum, which works on magnitudes stored least
 * significant digit first. add_columns and subtract_columns do a block of columns, with a carry or
 * borrow passed in and out.
 */
#include "reference.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace reference {
namespace {

bool negative(const std::string& s) { return !s.empty() && s[0] == '-'; }

int value(char ch) { return ch >= '0' && ch <= '9' ? ch - '0' : 0; }

// Column values, least significant first, without zeros at the top.
std::vector<int> magnitude(const std::string& s) {
  std::vector<int> digits;
  for (std::size_t i = s.size(); i > (negative(s) ? 1U : 0U); --i) {
    digits.push_back(value(s[i - 1]));
  }
  while (!digits.empty() && digits.back() == 0) {
    digits.pop_back();
  }
  return digits;
}

// Comparing sizes first is right only because magnitude leaves no zeros at the top.
int compare(const std::vector<int>& x, const std::vector<int>& y) {
  if (x.size() != y.size()) {
    return x.size() < y.size() ? -1 : 1;
  }
  for (std::size_t i = x.size(); i > 0; --i) {
    if (x[i - 1] != y[i - 1]) {
      return x[i - 1] < y[i - 1] ? -1 : 1;
    }
  }
  return 0;
}

// x + y, or x - y when subtract (then x >= y); least significant first.
std::vector<int> combine(const std::vector<int>& x, const std::vector<int>& y, bool subtract) {
  std::vector<int> r;
  int carry = 0;
  for (std::size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
    const int xi = i < x.size() ? x[i] : 0;
    const int yi = i < y.size() ? y[i] : 0;
    // For 102 - 5, 2 - 5 = -3 becomes 7 with a borrow, 0 - 1 becomes 9 with a borrow, and 1 - 1
    // leaves a 0 that is dropped below: 97.
    int t = subtract ? xi - yi - carry : xi + yi + carry;
    carry = subtract ? (t < 0 ? 1 : 0) : (t > 9 ? 1 : 0);
    t += subtract ? 10 * carry : -10 * carry;
    r.push_back(t);
  }
  if (carry != 0) {
    r.push_back(1);
  }
  while (!r.empty() && r.back() == 0) {
    r.pop_back();
  }
  return r;
}

std::string signed_sum(const std::string& a, const std::string& b) {
  const std::vector<int> ma = magnitude(a);
  const std::vector<int> mb = magnitude(b);
  std::vector<int> r;
  bool minus = false;
  if (negative(a) == negative(b)) {
    r = combine(ma, mb, false);
    minus = negative(a);
  } else if (compare(ma, mb) >= 0) {
    r = combine(ma, mb, true);
    minus = negative(a);
  } else {
    r = combine(mb, ma, true);
    minus = negative(b);
  }
  // Zero has no digits and loses its sign: -5 + 5 and -0 + -0 both give 0.
  if (r.empty()) {
    return "0";
  }
  std::string s = minus ? "-" : "";
  for (std::size_t i = r.size(); i > 0; --i) {
    s += static_cast<char>('0' + r[i - 1]);
  }
  return s;
}

bool is_space(char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

std::string next_word(const std::string& input, std::size_t& at) {
  while (at < input.size() && is_space(input[at])) {
    ++at;
  }
  const std::size_t begin = at;
  while (at < input.size() && !is_space(input[at])) {
    ++at;
  }
  return input.substr(begin, at - begin);
}

}  // namespace

bool kisebbe(const std::string& a, const std::string& b) {
  std::size_t k = 0;  // leading positions where both hold '-'
  while (k < a.size() && k < b.size() && a[k] == '-' && b[k] == '-') {
    ++k;
  }
  // An odd number of shared signs turns the order round, so the sides swap: for -12 and -3, k is
  // 1, x is 3 and y is 12, and the shorter x makes -12 the lesser. At most one of x and y can
  // still begin with a sign.
  const std::string x = (k % 2 == 0 ? a : b).substr(k);
  const std::string y = (k % 2 == 0 ? b : a).substr(k);
  if (negative(x) != negative(y)) {
    return negative(x);
  }
  // Length decides before content, leading zeros included: 9 is less than 010.
  if (x.size() != y.size()) {
    return x.size() < y.size();
  }
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i] != y[i]) {
      // As signed char, bytes from 0x80 up sort below the ASCII characters.
      return static_cast<signed char>(x[i]) < static_cast<signed char>(y[i]);
    }
  }
  return false;
}

std::string osszead(const std::string& a, const std::string& b) {
  if (negative(a) || negative(b)) {
    return signed_sum(a, b);
  }
  // The result is at least as wide as the longer operand, leading zeros kept: 007 and 5 give 012.
  const std::size_t n = std::max(a.size(), b.size());
  const std::string x = std::string(n - a.size(), '0') + a;
  const std::string y = std::string(n - b.size(), '0') + b;
  std::string reversed;
  int carry = 0;
  for (std::size_t j = n; j > 0; --j) {
    const int t = value(x[j - 1]) + value(y[j - 1]) + carry;
    reversed += static_cast<char>('0' + t % 10);
    carry = t / 10;
  }
  if (carry != 0) {
    reversed += '1';
  }
  return {reversed.rbegin(), reversed.rend()};
}

unsigned add_columns(std::string& out, const std::string& x, const std::string& y, unsigned carry) {
  // y must be at least as long as x, and out must be neither of them, since it is overwritten
  // before they are read.
  out.assign(x.size(), '?');
  for (std::size_t j = x.size(); j > 0; --j) {
    const int t = value(x[j - 1]) + value(y[j - 1]) + static_cast<int>(carry);
    out[j - 1] = static_cast<char>('0' + t % 10);
    carry = t >= 10 ? 1U : 0U;
  }
  return carry;
}

unsigned subtract_columns(std::string& out, const std::string& x, const std::string& y,
                          unsigned borrow) {
  out.assign(x.size(), '?');
  for (std::size_t j = x.size(); j > 0; --j) {
    const int t = value(x[j - 1]) - value(y[j - 1]) - static_cast<int>(borrow);
    // t runs from -10 to 9; adding 10 first keeps the remainder from being negative: 3 - 5 gives 8
    // with a borrow.
    out[j - 1] = static_cast<char>('0' + (t + 10) % 10);
    borrow = t < 0 ? 1U : 0U;
  }
  return borrow;
}

std::string dialogue(const std::string& input, const std::string& line_end) {
  std::size_t at = 0;
  const std::string a = next_word(input, at);
  const std::string b = next_word(input, at);
  std::string out = "Add meg az A erteket";
  out += "Add meg a B erteket";
  // Equal numbers make both questions false, so B is named in both lines.
  out += kisebbe(a, b) ? "Az A a kisebb" : "A B a kisebb";
  out += line_end;
  out += kisebbe(b, a) ? "Az A a nagyobb" : "A B a nagyobb";
  out += line_end;
  out += "a ket szam osszege" + osszead(a, b) + line_end;
  return out;
}

}  // namespace reference
