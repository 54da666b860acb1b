// Any two byte strings: the fast operations agree with the plain reference,
// with each other, and with GMP on canonical numbers; every kernel set that
// the processor supports agrees with the one-column reference.
//
// The first byte picks how the rest becomes two operands: split as they are,
// or read as runs of 9s, 0s, '-' and other bytes, with lengths around the
// kernels' block sizes, where carries, borrows and sign chains go deep.
#ifdef NAGYSZAM_HAVE_GMP
#include <gmp.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "arith.h"
#include "columns.h"
#include "reference.h"
#include "scoped_kernel_set.h"

namespace {

void check(bool ok) {
  if (!ok) {
    std::abort();
  }
}

#ifdef NAGYSZAM_HAVE_GMP
bool is_canonical(const std::string& s) {
  const std::size_t start = !s.empty() && s[0] == '-' ? 1 : 0;
  if (s.size() == start || (s[start] == '0' && (s.size() > start + 1 || start == 1))) {
    return false;
  }
  for (std::size_t i = start; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') {
      return false;
    }
  }
  return true;
}
#endif

std::pair<std::string, std::string> operands(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return {};
  }
  const std::uint8_t mode = data[0];
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((mode & 1) == 0) {
    const std::size_t split = rest.size() * (mode >> 1) / 127;
    return {rest.substr(0, split), rest.substr(split)};
  }
  std::string a;
  std::string b;
  // The bytes where a slip in a digit test shows: the neighbours of '0' and
  // '9', the top bit alone, UTF-8 lead bytes and continuation bytes whose low
  // bits look like digits. A code past the table stands for any byte.
  static constexpr char run_bytes[] = {'9',    '0',    '-',    '9', '0', '1',    '8',
                                       'x',    '\x80', '\0',   '/', ':', '\xb0', '\xb9',
                                       '\xc2', '\xc3', '\xff', '+', '5'};
  constexpr std::size_t most = std::size_t{1} << 16;
  for (std::size_t i = 0; i + 1 < rest.size() && a.size() + b.size() < most; i += 2) {
    const auto code = static_cast<std::uint8_t>(rest[i]);
    const auto length = static_cast<std::size_t>(static_cast<std::uint8_t>(rest[i + 1]));
    // 0..71 mostly, so lengths straddle 8, 16, 32 and 64; now and then far more.
    const std::size_t run = (code & 0x40) != 0 ? length * 37 : length % 72;
    const unsigned pick = code & 0x3FU;
    const char byte = pick < sizeof run_bytes ? run_bytes[pick] : static_cast<char>(length ^ code);
    ((code & 0x80) != 0 ? b : a).append(run, byte);
  }
  return {a, b};
}

#ifdef NAGYSZAM_HAVE_GMP
void check_against_gmp(const std::string& a, const std::string& b, bool smaller, bool larger,
                       const std::string& sum) {
  mpz_t x;
  mpz_t y;
  mpz_inits(x, y, nullptr);
  check(mpz_set_str(x, a.c_str(), 10) == 0 && mpz_set_str(y, b.c_str(), 10) == 0);
  check(smaller == (mpz_cmp(x, y) < 0));
  check(larger == (mpz_cmp(x, y) > 0));
  mpz_add(x, x, y);
  char* text = mpz_get_str(nullptr, 10, x);
  check(sum == text);
  std::free(text);
  mpz_clears(x, y, nullptr);
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [a, b] = operands(data, size);
  const bool smaller = kisebbe(a, b);
  const bool larger = nagyobbe(a, b);
  check(smaller == reference::kisebbe(a, b));
  check(larger == kisebbe(b, a));
  check(!(smaller && larger));
  const std::string sum = osszead(a, b);
  check(sum == reference::osszead(a, b));
  check(sum == osszead(b, a));
#ifdef NAGYSZAM_HAVE_GMP
  if (is_canonical(a) && is_canonical(b)) {
    check_against_gmp(a, b, smaller, larger, sum);
  }
#endif
  // Every kernel set against the reference columns, written over x.
  const std::size_t n = std::min(a.size(), b.size());
  const std::string x = a.substr(0, n);
  const std::string y = b.substr(0, n);
  std::string want;
  for (const kernel_set* set : supported_kernel_sets()) {
    const scoped_kernel_set chosen(*set);
    check(osszead(a, b) == sum);
    for (const unsigned in : {0U, 1U}) {
      std::string got = x;
      check(set->add(got.data(), got.data(), y.data(), n, in) ==
            reference::add_columns(want, x, y, in));
      check(got == want);
      got = x;
      check(set->subtract(got.data(), got.data(), y.data(), n, in) ==
            reference::subtract_columns(want, x, y, in));
      check(got == want);
    }
  }
  return 0;
}
