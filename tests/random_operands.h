// Random operands for the differential tests: digits in runs (long runs of 9s
// and 0s among them, where carries and borrows travel far), lengths spread
// over the orders of magnitude, and any bytes sprinkled in.
// Set NAGYSZAM_TEST_SEED to replay a failure; each run prints its seed.
#pragma once

#include <cstdint>
#include <random>
#include <string>

std::uint64_t test_seed();

// Lengths spread evenly over the orders of magnitude up to 10^5.
std::size_t random_length(std::mt19937_64& rng);

std::string random_digits(std::mt19937_64& rng, std::size_t n);

// n digits, each drawn alone: no runs but those that a test puts in, and
// data that shows a resume from the wrong place.
std::string uniform_digits(std::mt19937_64& rng, std::size_t n);

// A whole number in canonical form: no leading zeros, no "-0".
std::string random_canonical(std::mt19937_64& rng);

// Any text: signs, leading zeros, and bytes of every value sprinkled in, most
// often the neighbours of the digits and the bytes of UTF-8 letters.
std::string random_text(std::mt19937_64& rng);
