// Every kernel set that this processor supports, held against the plain
// one-column reference: every byte value at every offset of a block, lengths
// around each set's block, in place and apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "columns.h"
#include "reference.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#endif

namespace {

std::string set_name(const testing::TestParamInfo<const kernel_set*>& info) {
  return std::string(info.param->name);
}

class Kernels : public testing::TestWithParam<const kernel_set*> {
 protected:
  // Runs both kernels of the set on x and y and checks the digits and the
  // carry out against the reference, for a carry in of 0 and of 1.
  static void check(const std::string& x, const std::string& y) {
    const kernel_set& set = *GetParam();
    std::string want;
    std::string got;
    for (const unsigned in : {0U, 1U}) {
      for (const bool subtract : {false, true}) {
        const unsigned want_out = subtract ? reference::subtract_columns(want, x, y, in)
                                           : reference::add_columns(want, x, y, in);
        const column_kernel kernel = subtract ? set.subtract : set.add;
        got.assign(x.size(), '?');
        const unsigned got_out = kernel(got.data(), x.data(), y.data(), x.size(), in);
        // The operands are printed only for a failure: half a million checks
        // a set, each printed, took most of the time (minutes under qemu).
        if (got_out != want_out || got != want) {
          FAIL() << set.name << (subtract ? " subtract " : " add ") << testing::PrintToString(x)
                 << ", " << testing::PrintToString(y) << ", " << in << ": carry out " << got_out
                 << " where " << want_out << ", digits " << testing::PrintToString(got) << " where "
                 << testing::PrintToString(want);
        }
      }
    }
  }
};

// Longer than two blocks of the widest set, 64 columns.
constexpr std::size_t span = 2 * 64 + 3;

TEST_P(Kernels, EveryByteAtEveryOffset) {
  // A carry in runs through the nines and a borrow through the zeros, up to
  // the byte under test, which must count 0 unless it is a digit.
  const std::string nines(span, '9');
  const std::string zeros(span, '0');
  std::mt19937_64 rng(7);
  std::string digits(span, '0');
  for (char& ch : digits) {
    ch = static_cast<char>('0' + rng() % 10);
  }
  for (std::size_t at = 0; at < span; ++at) {
    for (int value = 0; value < 256; ++value) {
      const char byte = static_cast<char>(value);
      std::string x = nines;
      x[at] = byte;
      check(x, zeros);
      std::string y = zeros;
      y[at] = byte;
      check(nines, y);
      check(zeros, y);
      x = digits;
      x[at] = byte;
      check(x, digits);
      if (HasFatalFailure()) {
        return;
      }
    }
  }
}

// Lengths around every block size, with carries and borrows crossing blocks.
std::vector<std::string> operands_of_length(std::size_t n) {
  std::vector<std::string> texts{std::string(n, '9'), std::string(n, '0')};
  std::string mixed;
  for (std::size_t i = 0; i < n; ++i) {
    mixed += "0123456789:/ \x80\xc3\xb9"[(i * 7 + n) % 16];
  }
  texts.push_back(mixed);
  if (n > 0) {
    std::string power(n, '0');
    power.front() = '1';
    texts.push_back(power);
    std::string below(n, '9');
    below.back() = '8';
    texts.push_back(below);
  }
  return texts;
}

TEST_P(Kernels, EveryLengthUpToThreeBlocks) {
  for (std::size_t n = 0; n <= 3 * 64 + 1; ++n) {
    const std::vector<std::string> texts = operands_of_length(n);
    for (const std::string& x : texts) {
      for (const std::string& y : texts) {
        check(x, y);
        if (HasFatalFailure()) {
          return;
        }
      }
    }
  }
}

TEST_P(Kernels, NullMeansZeroColumns) {
  const kernel_set& set = *GetParam();
  for (const std::size_t n : std::initializer_list<std::size_t>{0, 1, 8, 31, 64, 200}) {
    const std::string x(n, '9');
    std::string out(n, '?');
    EXPECT_EQ(set.add(out.data(), x.data(), nullptr, n, 1), 1U);
    EXPECT_EQ(out, std::string(n, '0'));
    const std::string z(n, '0');
    EXPECT_EQ(set.subtract(out.data(), z.data(), nullptr, n, 1), 1U);
    EXPECT_EQ(out, std::string(n, '9'));
  }
}

// The sum written over an operand, or into storage of its own.
TEST_P(Kernels, InPlaceOrSeparate) {
  const kernel_set& set = *GetParam();
  for (std::size_t n = 0; n <= 3 * 64 + 1; n += 5) {
    for (const std::string& x : operands_of_length(n)) {
      for (const std::string& y : operands_of_length(n)) {
        for (const bool subtract : {false, true}) {
          SCOPED_TRACE(testing::Message()
                       << set.name << (subtract ? " subtract " : " add ")
                       << testing::PrintToString(x) << ", " << testing::PrintToString(y));
          const column_kernel kernel = subtract ? set.subtract : set.add;
          std::string want;
          const unsigned want_out = subtract ? reference::subtract_columns(want, x, y, 1)
                                             : reference::add_columns(want, x, y, 1);
          std::string first = x + "?";
          EXPECT_EQ(kernel(first.data(), first.data(), y.data(), n, 1), want_out);
          EXPECT_EQ(first, want + "?");
          std::string second = y + "?";
          EXPECT_EQ(kernel(second.data(), x.data(), second.data(), n, 1), want_out);
          EXPECT_EQ(second, want + "?");
          std::string apart(n + 1, '?');
          EXPECT_EQ(kernel(apart.data(), x.data(), y.data(), n, 1), want_out);
          EXPECT_EQ(apart, want + "?");
        }
      }
    }
  }
}

// Any other overlap is a caller's fault, caught where assertions are on.
TEST_P(Kernels, OverlapThatIsNotInPlaceFailsAnAssertion) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are off in this build";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const kernel_set& set = *GetParam();
  std::string buffer(200, '5');
  EXPECT_DEATH(set.add(buffer.data() + 1, buffer.data(), nullptr, 150, 0), "same_or_separate");
  EXPECT_DEATH(set.subtract(buffer.data(), buffer.data() + 1, buffer.data() + 40, 150, 0),
               "same_or_separate");
#endif
}

INSTANTIATE_TEST_SUITE_P(Supported, Kernels, testing::ValuesIn(supported_kernel_sets()), set_name);

// NAGYSZAM_EXPECT_BEST names the set that this processor must get: a run on
// an emulated processor without the best sets says which it lacks.
TEST(KernelSets, TheBestIsTheFirstSupported) {
  const std::vector<const kernel_set*> sets = supported_kernel_sets();
  ASSERT_FALSE(sets.empty());
  EXPECT_EQ(&best_kernel_set(), sets.front());
  EXPECT_EQ(sets.back()->name, "portable");
  if (const char* expected = std::getenv("NAGYSZAM_EXPECT_BEST")) {
    EXPECT_EQ(best_kernel_set().name, expected);
  }
  std::string names;
  for (const kernel_set* set : sets) {
    names += std::string(set->name) + " ";
  }
  std::printf("kernel sets supported here, best first: %s\n", names.c_str());
}

std::vector<std::string_view> names_of(const std::vector<const kernel_set*>& sets) {
  std::vector<std::string_view> names;
  names.reserve(sets.size());
  for (const kernel_set* set : sets) {
    names.push_back(set->name);
  }
  return names;
}

// The sets that processors with the features that real ones have get, of
// the sets built here (every feature at once gives all of those).
TEST(KernelSets, ChosenByTheProcessorsFeatures) {
  using namespace processor_feature;
  constexpr std::uint32_t avx512_without_vbmi = avx2 | avx512f | avx512bw | avx512dq;
  struct processor_case {
    const char* what;
    std::uint32_t features;
    std::vector<std::string_view> best_first;
  };
  const std::vector<std::string_view> built = names_of(kernel_sets_for(~std::uint32_t{0}));
  for (const processor_case& c : {
           processor_case{"no AVX2 (Sandy Bridge, or qemu64)", 0, {"portable"}},
           processor_case{"AVX2 without AVX-512 (Haswell, Zen 3)", avx2, {"avx2", "portable"}},
           processor_case{"AVX-512 F, BW and DQ without VBMI (Skylake-SP, Cascade Lake)",
                          avx512_without_vbmi,
                          {"avx2", "portable"}},
           processor_case{"AVX-512 with VBMI (Ice Lake, Zen 4)",
                          avx512_without_vbmi | avx512vbmi,
                          {"avx512", "avx2", "portable"}},
           processor_case{"NEON (64-bit ARM)", neon, {"neon", "portable"}},
       }) {
    std::vector<std::string_view> want;
    std::copy_if(c.best_first.begin(), c.best_first.end(), std::back_inserter(want),
                 [&](std::string_view name) {
                   return std::find(built.begin(), built.end(), name) != built.end();
                 });
    EXPECT_EQ(names_of(kernel_sets_for(c.features)), want) << c.what;
  }
  EXPECT_EQ(built.back(), "portable");
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The features that the program reads are the ones that cpuid gives and
// the system keeps the registers of (XCR0), read here straight from them.
TEST(KernelSets, TheRunningProcessorsFeaturesAsCpuidSaysThem) {
  using namespace processor_feature;
  unsigned a = 0;
  unsigned b = 0;
  unsigned c = 0;
  unsigned d = 0;
  ASSERT_NE(__get_cpuid(1, &a, &b, &c, &d), 0);
  std::uint64_t kept = 0;     // XCR0: the registers that the system saves
  if ((c >> 27 & 1U) != 0) {  // OSXSAVE
    unsigned low = 0;
    unsigned high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    kept = std::uint64_t{high} << 32 | low;
  }
  const bool ymm = (kept & 0x6) == 0x6;
  const bool zmm = (kept & 0xe6) == 0xe6;
  std::uint32_t want = 0;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) != 0) {
    const auto bit = [](unsigned reg, int n) { return (reg >> n & 1U) != 0; };
    want |= ymm && bit(b, 5) ? avx2 : 0;
    want |= zmm && bit(b, 16) ? avx512f : 0;
    want |= zmm && bit(b, 17) ? avx512dq : 0;
    want |= zmm && bit(b, 30) ? avx512bw : 0;
    want |= zmm && bit(c, 1) ? avx512vbmi : 0;
  }
  EXPECT_EQ(running_processor_features(), want);
}
#endif

}  // namespace
