// Random whole numbers in canonical form against GMP.
#include <gmpxx.h>
#include <gtest/gtest.h>

#include <string>

#include "arith.h"
#include "columns.h"
#include "random_operands.h"
#include "scoped_kernel_set.h"

namespace {

// Parses each random pair into GMP integers too, then holds both comparisons and the sum to GMP's
// answers.
TEST(Differential, CanonicalNumbersAgreeWithGmpOnEveryKernelSet) {
  std::mt19937_64 rng(test_seed());
  for (const kernel_set* set : supported_kernel_sets()) {
    const scoped_kernel_set chosen(*set);
    for (int round = 0; round < 600; ++round) {
      const std::string a = random_canonical(rng);
      const std::string b = random_canonical(rng);
      SCOPED_TRACE(testing::Message() << set->name << ": " << a << ", " << b);
      // With no base given, GMP reads a leading 0 as octal, so "010" would be 8; canonical
      // operands avoid that.
      const mpz_class x(a);
      const mpz_class y(b);
      const mpz_class sum = x + y;
      ASSERT_EQ(kisebbe(a, b), x < y);
      ASSERT_EQ(nagyobbe(a, b), x > y);
      // Text is compared, so a sum with a leading zero fails even if its value is right.
      ASSERT_EQ(osszead(a, b), sum.get_str());
    }
  }
}

}  // namespace
