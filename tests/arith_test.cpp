#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <compare>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "arith.h"
#include "columns.h"
#include "console.h"
#include "order.h"
#include "random_operands.h"
#include "reference.h"
#include "scoped_kernel_set.h"
#include "sum.h"
#include "text.h"

namespace {

struct order_case {
  std::string a;
  std::string b;
  bool smaller;
  bool larger;
};

class Order : public testing::TestWithParam<order_case> {};

TEST_P(Order, SmallerAndLarger) {
  const order_case& c = GetParam();
  EXPECT_EQ(kisebbe(c.a, c.b), c.smaller) << c.a << " < " << c.b;
  EXPECT_EQ(nagyobbe(c.a, c.b), c.larger) << c.a << " > " << c.b;
  EXPECT_EQ(reference::kisebbe(c.a, c.b), c.smaller);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Order,
    testing::Values(
        // canonical numbers: signs first, then lengths, then digits
        order_case{"5", "12", true, false}, order_case{"12", "5", false, true},
        order_case{"123", "124", true, false}, order_case{"123", "123", false, false},
        order_case{"190", "109", false, true}, order_case{"-5", "3", true, false},
        order_case{"3", "-5", false, true}, order_case{"-50", "1", true, false},
        order_case{"-5", "-3", true, false}, order_case{"-12", "-5", true, false},
        order_case{"-5", "-12", false, true}, order_case{"-7", "-7", false, false},
        order_case{std::string(40, '1'), std::string(39, '9'), false, true},
        order_case{"-" + std::string(40, '1'), "-" + std::string(39, '9'), true, false},
        // texts that are not canonical: every byte lengthens, bytes order as signed
        order_case{"0012", "13", false, true}, order_case{"+5", "3", false, true},
        order_case{"-0", "0", true, false}, order_case{"", "7", true, false},
        order_case{"7", "", false, true}, order_case{"", "", false, false},
        order_case{"", "-7", false, true}, order_case{"-7", "", true, false},
        order_case{"-", "-", false, false}, order_case{"--5", "-3", false, true},
        order_case{"---5", "--3", true, false}, order_case{"1\x80", "11", true, false},
        order_case{"\xff", "\x7f", true, false},
        order_case{std::string("1\0", 2), "10", true, false},
        // equal up to deep inside a long text
        order_case{std::string(5000, '7') + "1", std::string(5000, '7') + "2", true, false},
        order_case{std::string(5000, '7') + "\x90", std::string(5000, '7') + "0", true, false},
        // differing only in the last byte of a compared block, or the first past it
        order_case{std::string(511, '5') + "4", std::string(511, '5') + "5", true, false},
        order_case{std::string(512, '5') + "6", std::string(512, '5') + "5", false, true},
        order_case{"-" + std::string(1023, '5') + "4", "-" + std::string(1023, '5') + "5", false,
                   true}));

TEST(Order, LongSignChainsSwapAtEachPair) {
  const std::string chain(1'000'000, '-');
  EXPECT_TRUE(kisebbe(chain + "3", chain + "5"));    // an even count of pairs: as written
  EXPECT_TRUE(kisebbe(chain + "-5", chain + "-3"));  // one more pair: swapped
  EXPECT_FALSE(kisebbe(chain + "-3", chain + "-5"));
  EXPECT_TRUE(nagyobbe(chain + "-3", chain + "-5"));
}

struct sum_case {
  std::string a;
  std::string b;
  std::string sum;
};

class Sum : public testing::TestWithParam<sum_case> {};

TEST_P(Sum, AsTheRulesSay) {
  const sum_case& c = GetParam();
  EXPECT_EQ(osszead(c.a, c.b), c.sum) << c.a << " + " << c.b;
  EXPECT_EQ(reference::osszead(c.a, c.b), c.sum) << c.a << " + " << c.b;
}

INSTANTIATE_TEST_SUITE_P(
    AsWritten, Sum,
    testing::Values(sum_case{"123", "45", "168"}, sum_case{"5", "5", "10"},
                    sum_case{"15", "5", "20"}, sum_case{"999", "1", "1000"},
                    sum_case{"1", "999", "1000"}, sum_case{"7", "7", "14"}, sum_case{"0", "0", "0"},
                    sum_case{"007", "1", "008"}, sum_case{"00", "0", "00"},
                    sum_case{"12a", "1", "121"}, sum_case{"+5", "3", "08"}, sum_case{"", "5", "5"},
                    sum_case{"123", "", "123"}, sum_case{"", "", ""}, sum_case{"x", "", "0"},
                    sum_case{"\x80\xff", "\x01", "00"},
                    sum_case{std::string(20, '9'), "1", "1" + std::string(20, '0')},
                    sum_case{"9" + std::string(100, 'z'), "1", "9" + std::string(99, '0') + "1"},
                    // a carry out of the top is decided by values, not bytes
                    sum_case{":00000005", "/99999995", "100000000"},
                    sum_case{"900000005", "099999995", "1000000000"},
                    sum_case{"9\xb9"
                             "99999999",
                             "0\x39"
                             "00000001",
                             "10000000000"}));

INSTANTIATE_TEST_SUITE_P(
    Signed, Sum,
    testing::Values(sum_case{"-12", "5", "-7"}, sum_case{"-5", "3", "-2"}, sum_case{"5", "-5", "0"},
                    sum_case{"-5", "-3", "-8"}, sum_case{"-999", "-1", "-1000"},
                    sum_case{"1000", "-1", "999"}, sum_case{"-007", "-1", "-8"},
                    sum_case{"-0", "0", "0"}, sum_case{"-", "5", "5"}, sum_case{"-1a", "5", "-5"},
                    sum_case{"-", "-", "0"}, sum_case{"-", "", "0"}, sum_case{"-5", "", "-5"},
                    sum_case{"0001", "-5", "-4"}, sum_case{"-0000001", "-99", "-100"},
                    sum_case{"--5", "1", "-4"},
                    sum_case{"-1" + std::string(30, '0'), "1", "-" + std::string(30, '9')},
                    sum_case{"1" + std::string(30, '0'), "-" + std::string(30, '9'), "1"},
                    // magnitudes are ordered by their values: a non-digit is worth 0
                    sum_case{"-1x5", "105", "0"}, sum_case{"-1x5", "95", "-10"},
                    sum_case{"-1:5", "1/6", "1"},
                    sum_case{"-1\xb5"
                             "5",
                             "105", "0"}));

// Operands whose lengths straddle the 8- and 32-column blocks, with carries
// and borrows running across block edges and non-digits inside blocks.
std::vector<std::string> boundary_operands() {
  std::vector<std::string> texts;
  for (const std::size_t n : std::initializer_list<std::size_t>{
           0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 95, 127, 128, 129, 191, 192, 193}) {
    texts.emplace_back(n, '9');
    texts.emplace_back(n, '0');
    std::string mixed;
    for (std::size_t i = 0; i < n; ++i) {
      mixed += "0123456789:/ \x80"[(i * 7 + n) % 14];
    }
    texts.push_back(mixed);
    if (n > 0) {
      texts.emplace_back("1" + std::string(n - 1, '0'));
      texts.emplace_back(std::string(n - 1, '9') + "8");
    }
  }
  return texts;
}

TEST(Sum, BlockBoundariesAgreeWithReferenceOnEveryKernelSet) {
  const std::vector<std::string> texts = boundary_operands();
  for (const kernel_set* set : supported_kernel_sets()) {
    const scoped_kernel_set chosen(*set);
    for (const std::string& x : texts) {
      for (const std::string& y : texts) {
        for (const char* sign_x : {"", "-"}) {
          for (const char* sign_y : {"", "-"}) {
            const std::string a = sign_x + x;
            const std::string b = sign_y + y;
            ASSERT_EQ(osszead(a, b), reference::osszead(a, b))
                << set->name << ": " << testing::PrintToString(a) << " + "
                << testing::PrintToString(b);
          }
        }
      }
    }
  }
}

// What the sum writes, kept whole.
class string_sink final : public text_sink {
 public:
  void write(std::span<const std::string_view> texts) override {
    for (const std::string_view t : texts) {
      written.append(t);
    }
  }
  std::string written;
};

// The sum as the program writes it, worked out in blocks of `block` columns.
std::string sum_in_blocks(const std::string& a, const std::string& b, std::size_t block,
                          std::size_t threads = 1) {
  memory_text x(a);
  memory_text y(b);
  string_sink out;
  write_sum(x, y, out, block, threads);
  return out.written;
}

// Runs of columns that pass a carry or a borrow on (sums of 9, differences
// of 0, a lone 9 or 0 above the shorter operand), starting and ending at
// every offset of a block of 16 columns, spanning none, one, two or many
// blocks, at the top, inside and at the bottom: the carry decided in the
// pass that writes the sum agrees with the plain reference.
TEST(Sum, PropagatingRunsAgreeWithReferenceOnEveryKernelSet) {
  constexpr std::size_t block = 16;
  constexpr std::size_t length = 5 * block + 3;
  std::mt19937_64 rng(21);
  for (const kernel_set* set : supported_kernel_sets()) {
    const scoped_kernel_set chosen(*set);
    for (std::size_t start = 0; start <= length; ++start) {
      for (std::size_t end = start; end <= length; ++end) {
        std::string x = uniform_digits(rng, length);
        std::string y = uniform_digits(rng, length);
        std::string carried = y;   // sums of 9 over the run
        std::string borrowed = y;  // differences of 0 over the run
        for (std::size_t i = start; i < end; ++i) {
          carried[i] = static_cast<char>('0' + 9 - (x[i] - '0'));
          borrowed[i] = x[i];
        }
        // Above a shorter operand the run is x alone: 9s, or 0s under a
        // leading 1 for a borrow.
        std::string nines = x;
        std::string zeros = x;
        for (std::size_t i = start; i < end; ++i) {
          nines[i] = '9';
          zeros[i] = '0';
        }
        zeros[0] = '1';
        const std::string shorter = y.substr(end);
        for (const auto& [a, b] : {std::pair{x, carried},
                                   {"-" + x, "-" + carried},
                                   {"-" + x, borrowed},
                                   {x, "-" + borrowed},
                                   {nines, shorter},
                                   {"-" + nines, "-" + shorter},
                                   {zeros, "-" + shorter},
                                   {"-" + zeros, shorter}}) {
          ASSERT_EQ(sum_in_blocks(a, b, block), reference::osszead(a, b))
              << set->name << ": run " << start << " to " << end << ", " << a << " + " << b;
        }
      }
    }
  }
}

// Signed sums of magnitudes equal for none, one or many blocks and then
// differing at every offset, equal magnitudes, and magnitudes behind long
// runs of leading zeros.
TEST(Sum, MagnitudesThatDifferLateAgreeWithReferenceOnEveryKernelSet) {
  constexpr std::size_t block = 16;
  std::mt19937_64 rng(22);
  for (const kernel_set* set : supported_kernel_sets()) {
    const scoped_kernel_set chosen(*set);
    for (const std::size_t length : {std::size_t{1}, block, block + 1, 4 * block + 5}) {
      const std::string x = "7" + uniform_digits(rng, length - 1);
      for (std::size_t at = 0; at <= length; ++at) {
        std::string y = x;
        if (at < length) {
          const auto digit = static_cast<std::uint64_t>(y[at] - '0');
          y[at] = static_cast<char>('0' + (digit + 1 + rng() % 9) % 10);
          y.replace(at + 1, std::string::npos, uniform_digits(rng, length - at - 1));
        }
        for (const std::size_t zeros : {std::size_t{0}, block - 1, 3 * block + 2}) {
          const std::string padded = std::string(zeros, '0') + y;
          for (const auto& [a, b] : {std::pair{"-" + x, padded},
                                     {x, "-" + padded},
                                     {"-" + padded, x},
                                     {"-" + x, "-" + padded}}) {
            ASSERT_EQ(sum_in_blocks(a, b, block), reference::osszead(a, b))
                << set->name << ": " << a << " + " << b;
          }
        }
      }
    }
  }
}

// Sums whose blocks are worked out by several threads and written in order
// by one, with blocks of 3 columns so that the workers' boundaries fall at
// every place: carries and borrows through every column, runs of 9s and 0s
// across several workers' blocks, magnitudes that differ only in the last
// column, leading zeros across blocks, signs, and lengths far apart.
TEST(Sum, BlocksWorkedOutByThreadsAgreeWithReferenceOnEveryKernelSet) {
  constexpr std::size_t block = 3;
  std::mt19937_64 rng(24);
  std::vector<std::pair<std::string, std::string>> cases;
  for (const std::size_t n : {std::size_t{100}, std::size_t{301}}) {
    const std::string x = "7" + uniform_digits(rng, n - 1);
    std::string complement = x;  // each column's sum is 9
    for (char& digit : complement) {
      digit = static_cast<char>('0' + 9 - (digit - '0'));
    }
    std::string last_differs = x;
    last_differs.back() = static_cast<char>('0' + (x.back() - '0' + 1) % 10);
    std::string middle_run = uniform_digits(rng, n);  // sums of 9 over the middle half
    for (std::size_t i = n / 4; i < 3 * n / 4; ++i) {
      middle_run[i] = complement[i];
    }
    const std::string power = "1" + std::string(n - 1, '0');
    for (const auto& [a, b] : std::initializer_list<std::pair<std::string, std::string>>{
             {std::string(n, '9'), "1"},
             {power, "-1"},
             {"-" + power, "1"},
             {x, complement},
             {x, "-" + x},
             {"-" + x, last_differs},
             {x, "-" + last_differs},
             {x, middle_run},
             {"-" + x, "-" + middle_run},
             {std::string(2 * n, '0') + x, "-" + last_differs},
             {x, "5"},
             {"-" + x, "5"},
             {uniform_digits(rng, n), uniform_digits(rng, n / 3)},
             {std::string(n, '9'), std::string(n, '9')},
         }) {
      cases.emplace_back(a, b);
      cases.emplace_back(b, a);
    }
  }
  for (const kernel_set* set : supported_kernel_sets()) {
    const scoped_kernel_set chosen(*set);
    for (const std::size_t threads : {1U, 2U, 3U, 5U, 8U}) {
      for (const auto& [a, b] : cases) {
        ASSERT_EQ(sum_in_blocks(a, b, block, threads), reference::osszead(a, b))
            << set->name << ", " << threads << " threads: " << a << " + " << b;
      }
    }
  }
}

// Long equal prefixes scanned by 1 to 8 threads, a block of the readers at
// a time: the first difference at the start, at the edge of a block, in the
// middle, in the last byte, and none; a byte worth 0 that is not '0' before
// the difference that counts. The order against the reference, the sum
// against one thread's (checked against the reference above).
TEST(Order, PrefixesScannedByThreadsAgreeWithReference) {
  std::mt19937_64 rng(26);
  constexpr std::size_t n = 33 * block_size + 11;
  const std::string x = "-1" + uniform_digits(rng, n);
  for (const std::size_t at : {std::size_t{2}, block_size, 5 * block_size + 7, n, n + 2}) {
    std::string y = x;
    if (at < y.size()) {
      y[at] = static_cast<char>('0' + (y[at] - '0' + 3) % 10);
    }
    std::string z = y;  // a byte worth 0 that is not '0', at a block's edge
    z[3 * block_size] = ':';
    for (const auto& [a, b] : std::initializer_list<std::pair<std::string, std::string>>{
             {x, y}, {y, x}, {x.substr(1), y.substr(1)}, {x, z}}) {
      memory_text ta(a);
      memory_text tb(b);
      const bool smaller = reference::kisebbe(a, b);
      const bool larger = reference::kisebbe(b, a);
      for (const std::size_t threads : {1U, 2U, 3U, 5U, 8U}) {
        const std::strong_ordering ab = order(ta, tb, threads);
        EXPECT_EQ(std::is_lt(ab), smaller) << "at " << at << ", " << threads;
        EXPECT_EQ(std::is_gt(ab), larger) << "at " << at << ", " << threads;
      }
    }
    // Signs that differ: the sum scans the magnitudes for where they differ.
    for (const auto& [a, b] : std::initializer_list<std::pair<std::string, std::string>>{
             {x, y.substr(1)}, {z.substr(1), x}}) {
      const std::string sum = sum_in_blocks(a, b, block_size);  // one thread's
      for (const std::size_t threads : {2U, 5U, 8U}) {
        EXPECT_TRUE(sum_in_blocks(a, b, block_size, threads) == sum)
            << "at " << at << ", " << threads;
      }
    }
  }
}

// Readers of one string whose reads off the calling thread's reader fail on
// cue: the k-th of them once, or every one from the k-th on. The calling
// thread's reader holds its first read, once other readers exist, until the
// fault has come (within a bound), so that other threads take blocks first
// whatever the scheduler does.
struct read_fault_plan {
  std::size_t fail_at = 0;
  bool for_good = false;
  std::atomic<std::size_t> other_reads{0};
  std::atomic<bool> readers_made{false};
  std::atomic<bool> failed{false};
};

class flaky_text final : public text {
 public:
  flaky_text(std::string_view s, std::shared_ptr<read_fault_plan> plan, bool calling)
      : s_(s), plan_(std::move(plan)), calling_(calling) {}

  [[nodiscard]] std::uint64_t size() const override { return s_.size(); }

  std::string_view bytes(std::uint64_t at, std::size_t n) override {
    if (calling_) {
      if (!held_ && plan_->readers_made) {
        held_ = true;
        for (int waited = 0; waited < 10'000 && !plan_->failed; ++waited) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
    } else {
      const std::size_t k = plan_->other_reads++;
      if (k == plan_->fail_at || (plan_->for_good && k > plan_->fail_at)) {
        plan_->failed = true;
        throw read_failure{"Input/output error"};
      }
    }
    return s_.substr(static_cast<std::size_t>(at), n);
  }

  std::unique_ptr<text> another_reader() override {
    plan_->readers_made = true;
    return std::make_unique<flaky_text>(s_, plan_, false);
  }

 private:
  std::string_view s_;
  std::shared_ptr<read_fault_plan> plan_;
  bool calling_;
  bool held_ = false;
};

// Magnitudes after long runs of leading zeros, scanned a block at a time by
// 1 to 8 threads: the first column worth something at the start, past the
// first few, at a block's edge, in the last column, and none; bytes worth 0 that are not
// '0' in the run, at a block's edge. Against the reference.
TEST(Sum, LongRunsOfLeadingZerosScannedByThreadsAgreeWithReference) {
  constexpr std::size_t n = 33 * block_size;
  for (const std::size_t at :
       {std::size_t{0}, std::size_t{64}, block_size, 5 * block_size + 7, n - 1, n}) {
    for (const bool with_non_digits : {false, true}) {
      std::string magnitude(n, '0');
      if (with_non_digits) {
        magnitude[0] = ':';
        magnitude[std::min(3 * block_size, n - 1)] = '/';
      }
      if (at < n) {
        magnitude[at] = '7';
      }
      for (const auto& [a, b] : std::initializer_list<std::pair<std::string, std::string>>{
               {"-" + magnitude, "5"}, {"3", "-" + magnitude}}) {
        const std::string sum = reference::osszead(a, b);
        for (const std::size_t threads : {1U, 2U, 3U, 8U}) {
          EXPECT_TRUE(sum_in_blocks(a, b, block_size, threads) == sum)
              << "at " << at << (with_non_digits ? ", non-digits, " : ", ") << threads
              << " threads";
        }
      }
    }
  }
}

// A read that fails off the calling thread, once or for good, while a
// difference waits in a later block: the scan of the comparison, the signed
// sum's search for the first differing column and the sum's blocks give one
// thread's answer, at 1, 2, 3 and 8 threads.
TEST(Order, AReadFailingOffTheCallingThreadChangesNothing) {
  std::mt19937_64 rng(27);
  constexpr std::size_t n = 33 * block_size;
  const std::string zeros(n, '0');
  const std::string digits = uniform_digits(rng, n);
  struct fault_case {
    std::string a;
    std::string b;
    bool smaller = reference::kisebbe(a, b);
    bool larger = reference::kisebbe(b, a);
    std::string sum = reference::osszead(a, b);
  };
  const std::vector<fault_case> cases = {
      {"1" + zeros + "1", "-1" + zeros + "0"},        // the sum is 1
      {"1" + zeros + "1", "1" + zeros + "0"},         // A is the larger
      {"-1" + digits + "5", "1" + digits + "7"},      // the borrow from the last column
      {"7" + digits, "2" + digits.substr(0, n - 3)},  // blocks of the sum
      {"1" + zeros.substr(0, 20 * block_size) + "9" + zeros, "1" + zeros + "0"},
  };
  for (const bool for_good : {false, true}) {
    for (const std::size_t fail_at : {0U, 1U, 5U}) {
      for (const std::size_t threads : {1U, 2U, 3U, 8U}) {
        for (const fault_case& c : cases) {
          const auto plan_for = [&] {
            auto plan = std::make_shared<read_fault_plan>();
            plan->fail_at = fail_at;
            plan->for_good = for_good;
            return plan;
          };
          const std::string what =
              std::to_string(threads) + " threads, fault at " + std::to_string(fail_at) +
              (for_good ? " for good, " : " once, ") + c.a.substr(0, 3) + " " + c.b.substr(0, 3);
          {
            const auto plan = plan_for();
            flaky_text ta(c.a, plan, true);
            flaky_text tb(c.b, plan, true);
            const std::strong_ordering ab = order(ta, tb, threads);
            EXPECT_EQ(std::is_lt(ab), c.smaller) << what;
            EXPECT_EQ(std::is_gt(ab), c.larger) << what;
          }
          const auto plan = plan_for();
          flaky_text ta(c.a, plan, true);
          flaky_text tb(c.b, plan, true);
          string_sink out;
          write_sum(ta, tb, out, block_size, threads);
          EXPECT_TRUE(out.written == c.sum) << what;
        }
      }
    }
  }
}

}  // namespace
