// Column kernels: the inner loops of the addition, one set per instruction set.
//
// The contract of every kernel:
// - x, y and out hold n columns each, most significant first, as text.
// - A byte that is not a decimal digit counts 0; y may be null, meaning n
//   zero columns. The result is always written as the digits '0' to '9'.
// - out is x or y (the sum written over an operand), or apart from both;
//   no other overlap. Checked where assertions are on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// Writes n columns; returns the carry or borrow out of the top one.
using column_kernel = unsigned (*)(char* out, const char* x, const char* y, std::size_t n,
                                   unsigned in);

// The position of the first white-space byte (blank, tab, line feed,
// vertical tab, form feed, carriage return) among the n at p, or n: the scan
// of the word reader through a word.
using space_finder = std::size_t (*)(const char* p, std::size_t n);

// What a processor offers that a kernel set may need, one bit each, as the
// processor and the system say it: an AVX set also needs the system to keep
// its registers.
namespace processor_feature {
inline constexpr std::uint32_t avx2 = 1U << 0;
inline constexpr std::uint32_t avx512f = 1U << 1;
inline constexpr std::uint32_t avx512bw = 1U << 2;
inline constexpr std::uint32_t avx512dq = 1U << 3;
inline constexpr std::uint32_t avx512vbmi = 1U << 4;
inline constexpr std::uint32_t neon = 1U << 5;
}  // namespace processor_feature

struct kernel_set {
  std::string_view name;
  // Every feature that the set's instructions need.
  std::uint32_t needs;
  // out = x + y + carry (carry 0 or 1); null where the set is not built for
  // this processor family.
  column_kernel add;
  // out = x - y - borrow (borrow 0 or 1); null where add is.
  column_kernel subtract;
  // The first white space; null where add is.
  space_finder find_space;
};

// The features of the running processor.
std::uint32_t running_processor_features();

// Every set built here that a processor with these features runs, the best
// first; the portable set always.
std::vector<const kernel_set*> kernel_sets_for(std::uint32_t features);

// Every set that the running processor supports, the best first.
std::vector<const kernel_set*> supported_kernel_sets();

// The best supported set, chosen on first use.
const kernel_set& best_kernel_set();

// The set that the addition uses: the best one, unless another was chosen.
const kernel_set& active_kernel_set();

// Lets tests, fuzzers and benchmarks run the addition on each supported set.
void choose_kernel_set(const kernel_set& set);

// Whether out and in, n bytes each, are the same or apart: the only overlap
// that the kernels allow. A null in is apart.
inline bool same_or_separate(const char* out, const char* in, std::size_t n) {
  const auto o = reinterpret_cast<std::uintptr_t>(out);
  const auto i = reinterpret_cast<std::uintptr_t>(in);
  return in == nullptr || o == i || o + n <= i || i + n <= o;
}

// One column at a time and eight to a 64-bit word: runs everywhere, and the
// vector sets finish their last partial block with it.
unsigned add_columns_portable(char* out, const char* x, const char* y, std::size_t n,
                              unsigned carry);
unsigned subtract_columns_portable(char* out, const char* x, const char* y, std::size_t n,
                                   unsigned borrow);
std::size_t find_space_portable(const char* p, std::size_t n);
