/*
 * Builds operands from a generator that the caller passes by reference, so the texts depend on its
 * seed and on the order of the calls. random_digits supplies raw digits in runs; random_canonical
 * turns them into a well-formed number, and random_text overwrites some with odd bytes and puts
 * signs in front.
 */
#include "random_operands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

std::uint64_t test_seed() {
  // Chosen and printed once, at the first call; later calls return the same seed.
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

std::size_t random_length(std::mt19937_64& rng) {
  const double exponent = std::uniform_real_distribution<double>(0.0, 5.0)(rng);
  // An exponent of 2.5 gives 316 - 1 = 315; taking 1 off lets length 0 occur.
  return static_cast<std::size_t>(std::pow(10.0, exponent)) - 1;
}

std::string uniform_digits(std::mt19937_64& rng, std::size_t n) {
  std::string s(n, '0');
  for (char& ch : s) {
    ch = static_cast<char>('0' + rng() % 10);
  }
  return s;
}

std::string random_digits(std::mt19937_64& rng, std::size_t n) {
  std::string s;
  s.reserve(n);
  while (s.size() < n) {
    // About a quarter of the runs may reach 5000 characters, the rest 40, cut to what is still
    // wanted so that the result has exactly n.
    const std::size_t run = std::min<std::size_t>(
        n - s.size(), 1 + static_cast<std::size_t>(rng() % (rng() % 4 == 0 ? 5000 : 40)));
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
  // The extra 1 keeps digits from being empty, so that digits[0] exists.
  std::string digits = random_digits(rng, random_length(rng) + 1);
  digits[0] = static_cast<char>('1' + rng() % 9);
  if (rng() % 8 == 0) {
    return "0";
  }
  return rng() % 2 == 0 ? "-" + digits : digits;
}

namespace {

// Half of the time one of the bytes where slips in a digit test show: the
// sign, the neighbours of '0' and '9', the top bit alone, UTF-8 lead bytes
// and the continuation bytes whose low bits look like digits; else any byte.
char random_byte(std::mt19937_64& rng) {
  static constexpr char likely[] = {'+',    '-',    '/',    ':',    '\x80', '\xb0', '\xb5',
                                    '\xb9', '\xc2', '\xc3', '\xff', '\0',   'x',    ' '};
  if (rng() % 2 == 0) {
    return likely[rng() % sizeof likely];
  }
  return static_cast<char>(rng() % 256);
}

}  // namespace

std::string random_text(std::mt19937_64& rng) {
  std::string s = random_digits(rng, random_length(rng));
  const std::size_t sprinkled = rng() % 3 == 0 ? 1 + s.size() / 64 : rng() % 4;
  // The test for an empty s also keeps the remainder by s.size() from dividing by zero.
  for (std::size_t k = sprinkled; k > 0 && !s.empty(); --k) {
    s[static_cast<std::size_t>(rng() % s.size())] = random_byte(rng);
  }
  const std::size_t signs = rng() % 3 == 0 ? rng() % 4 : 0;
  return std::string(signs, '-') + s;
}
