// Random operands of any text against the plain reference, on every kernel
// set that this processor supports.
#include <gtest/gtest.h>

#include <string>

#include "arith.h"
#include "columns.h"
#include "random_operands.h"
#include "reference.h"
#include "scoped_kernel_set.h"

namespace {

// One generator runs on through the sets, so each gets 600 pairs of its own and a failing pair
// depends on the rounds before it.
TEST(Differential, AnyTextAgreesWithReferenceOnEveryKernelSet) {
  std::mt19937_64 rng(test_seed() + 1);
  for (const kernel_set* set : supported_kernel_sets()) {
    const scoped_kernel_set chosen(*set);
    for (int round = 0; round < 600; ++round) {
      const std::string a = random_text(rng);
      // About one round in four reuses a, so equal operands come up however rarely two draws
      // match.
      const std::string b = rng() % 4 == 0 ? a : random_text(rng);
      SCOPED_TRACE(testing::Message() << set->name << ": " << testing::PrintToString(a) << ", "
                                      << testing::PrintToString(b));
      ASSERT_EQ(kisebbe(a, b), reference::kisebbe(a, b));
      ASSERT_EQ(nagyobbe(a, b), reference::kisebbe(b, a));
      ASSERT_EQ(osszead(a, b), reference::osszead(a, b));
      // The check above ties one order to the reference; this ties the other to it.
      ASSERT_EQ(osszead(b, a), osszead(a, b));
    }
  }
}

}  // namespace
