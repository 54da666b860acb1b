// Random operands against GMP (canonical numbers) and against the plain
// reference (any text). Set NAGYSZAM_TEST_SEED to replay a failure.
#include <gmpxx.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "arith.h"
#include "reference.h"

namespace {

std::uint64_t test_seed() {
  static const std::uint64_t seed = [] {
    const char* given = std::getenv("NAGYSZAM_TEST_SEED");
    const std::uint64_t s =
        given != nullptr ? std::strtoull(given, nullptr, 10) : std::random_device{}();
    std::printf("random operands from NAGYSZAM_TEST_SEED=%llu\n",
                static_cast<unsigned long long>(s));
    return s;
  }();
  return seed;
}

// Lengths spread evenly over the orders of magnitude up to 10^5.
std::size_t random_length(std::mt19937_64& rng) {
  const double exponent = std::uniform_real_distribution<double>(0.0, 5.0)(rng);
  return static_cast<std::size_t>(std::pow(10.0, exponent)) - 1;
}

// Digits in runs, long runs of 9s and 0s among them, where carries and borrows
// travel far.
std::string random_digits(std::mt19937_64& rng, std::size_t n) {
  std::string s;
  s.reserve(n);
  while (s.size() < n) {
    const std::size_t run =
        std::min<std::size_t>(n - s.size(), 1 + rng() % (rng() % 4 == 0 ? 5000 : 40));
    switch (rng() % 4) {
      case 0:
        s.append(run, '9');
        break;
      case 1:
        s.append(run, '0');
        break;
      default:
        for (std::size_t i = 0; i < run; ++i) {
          s += static_cast<char>('0' + rng() % 10);
        }
    }
  }
  return s;
}

std::string random_canonical(std::mt19937_64& rng) {
  std::string digits = random_digits(rng, random_length(rng) + 1);
  digits[0] = static_cast<char>('1' + rng() % 9);
  if (rng() % 8 == 0) {
    return "0";
  }
  return rng() % 2 == 0 ? "-" + digits : digits;
}

// Any text: signs, leading zeros, non-digits and high bytes sprinkled in.
std::string random_text(std::mt19937_64& rng) {
  std::string s = random_digits(rng, random_length(rng));
  for (std::size_t k = rng() % 4; k > 0 && !s.empty(); --k) {
    s[rng() % s.size()] = "+-x\x80\xff/:"[rng() % 7];
  }
  const std::size_t signs = rng() % 3 == 0 ? rng() % 4 : 0;
  return std::string(signs, '-') + s;
}

TEST(Differential, CanonicalNumbersAgreeWithGmp) {
  std::mt19937_64 rng(test_seed());
  for (int round = 0; round < 1500; ++round) {
    const std::string a = random_canonical(rng);
    const std::string b = random_canonical(rng);
    const mpz_class x(a);
    const mpz_class y(b);
    const mpz_class sum = x + y;
    ASSERT_EQ(kisebbe(a, b), x < y) << a << " < " << b;
    ASSERT_EQ(nagyobbe(a, b), x > y) << a << " > " << b;
    ASSERT_EQ(osszead(a, b), sum.get_str()) << a << " + " << b;
  }
}

TEST(Differential, AnyTextAgreesWithReference) {
  std::mt19937_64 rng(test_seed() + 1);
  for (int round = 0; round < 1500; ++round) {
    const std::string a = random_text(rng);
    const std::string b = rng() % 4 == 0 ? a : random_text(rng);
    ASSERT_EQ(kisebbe(a, b), reference::kisebbe(a, b)) << a << " < " << b;
    ASSERT_EQ(nagyobbe(a, b), reference::kisebbe(b, a)) << a << " > " << b;
    ASSERT_EQ(osszead(a, b), reference::osszead(a, b)) << a << " + " << b;
    ASSERT_EQ(osszead(b, a), osszead(a, b));
  }
}

}  // namespace
