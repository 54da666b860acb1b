#include "columns.h"

#include <array>

// Defined each in its own file; the ones not built for this processor family
// have no kernels and are never chosen.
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

std::uint32_t running_processor_features() {
  std::uint32_t features = 0;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  // The compiler's runtime asks cpuid, and the system (XCR0) whether it
  // keeps the AVX and AVX-512 registers. Each answer is a bit mask: any bit
  // is yes.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") != 0) {
    features |= processor_feature::avx2;
  }
  if (__builtin_cpu_supports("avx512f") != 0) {
    features |= processor_feature::avx512f;
  }
  if (__builtin_cpu_supports("avx512bw") != 0) {
    features |= processor_feature::avx512bw;
  }
  if (__builtin_cpu_supports("avx512dq") != 0) {
    features |= processor_feature::avx512dq;
  }
  if (__builtin_cpu_supports("avx512vbmi") != 0) {
    features |= processor_feature::avx512vbmi;
  }
#elif defined(__aarch64__)
  features |= processor_feature::neon;  // part of every 64-bit ARM processor
#endif
  return features;
}

std::vector<const kernel_set*> kernel_sets_for(std::uint32_t features) {
  std::vector<const kernel_set*> sets;
  for (const kernel_set* set : all_kernel_sets) {
    if (set->add != nullptr && (set->needs & ~features) == 0) {
      sets.push_back(set);
    }
  }
  return sets;
}

std::vector<const kernel_set*> supported_kernel_sets() {
  return kernel_sets_for(running_processor_features());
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
