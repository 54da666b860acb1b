#include "columns.h"

#include <array>

// Defined each in its own file; the ones not built for this processor family
// have no supported() and are never chosen.
extern const kernel_set avx512_kernels;
extern const kernel_set avx2_kernels;
extern const kernel_set neon_kernels;
extern const kernel_set portable_kernels;

namespace {

// The best first.
constexpr std::array all_kernel_sets = {
    &avx512_kernels,
    &avx2_kernels,
    &neon_kernels,
    &portable_kernels,
};

}  // namespace

std::vector<const kernel_set*> supported_kernel_sets() {
  std::vector<const kernel_set*> sets;
  for (const kernel_set* set : all_kernel_sets) {
    if (set->supported != nullptr && set->supported()) {
      sets.push_back(set);
    }
  }
  return sets;
}

const kernel_set& best_kernel_set() {
  static const kernel_set& best = *supported_kernel_sets().front();
  return best;
}

namespace {

const kernel_set*& chosen_kernel_set() {
  static const kernel_set* chosen = &best_kernel_set();
  return chosen;
}

}  // namespace

const kernel_set& active_kernel_set() { return *chosen_kernel_set(); }

void choose_kernel_set(const kernel_set& set) { chosen_kernel_set() = &set; }
