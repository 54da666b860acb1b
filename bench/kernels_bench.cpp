// The column kernels and the white-space scan of every supported set, the
// comparison and the signed sum on operands of 10^3 to 10^8 digits.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>

#include "arith.h"
#include "columns.h"
#include "text.h"

namespace {

std::string random_digits(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '0');
  for (char& ch : s) {
    ch = static_cast<char>('0' + rng() % 10);
  }
  return s;
}

void set_rate(benchmark::State& state, std::size_t n) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(n));
  state.counters["digits/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(n),
                         benchmark::Counter::kIsRate);
}

// As the program works: the operands' columns a block at a time into one
// block of its own, which is written out before the next.
void columns(benchmark::State& state, column_kernel kernel) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::string x = random_digits(n, 1);
  const std::string y = random_digits(n, 2);
  std::string out(std::min(n, block_size), '0');
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    for (std::size_t top = 0; top < n; top += block_size) {
      const std::size_t k = std::min(block_size, n - top);
      benchmark::DoNotOptimize(kernel(out.data(), x.data() + top, y.data() + top, k, 0));
      benchmark::ClobberMemory();
    }
  }
  set_rate(state, n);
}

// The word reader's scan for white space through a word: one block of
// digits, in cache, with no white space in it.
void find_space(benchmark::State& state, space_finder find) {
  const std::string block = random_digits(block_size, 3);
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    benchmark::DoNotOptimize(find(block.data(), block.size()));
  }
  set_rate(state, block.size());
}

void compare(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::string a = random_digits(n, 1);
  std::string b = a;
  b.back() = a.back() == '9' ? '0' : '9';  // the texts differ only in the last column
  for (auto _ : state) {                   // NOLINT(clang-analyzer-deadcode.DeadStores)
    benchmark::DoNotOptimize(kisebbe(a, b));
  }
  set_rate(state, n);
}

void add_signs(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::string a = random_digits(n + 1, 1);
  a.front() = '-';
  const std::string b = random_digits(n, 2);
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    benchmark::DoNotOptimize(osszead(a, b));
  }
  set_rate(state, n);
}

void sizes(benchmark::internal::Benchmark* b) {
  for (std::int64_t n = 1000; n <= 100'000'000; n *= 10) {
    b->Arg(n);
  }
  b->Unit(benchmark::kMicrosecond);
}

}  // namespace

// The registry keeps what RegisterBenchmark allocates for the whole run.
// NOLINTBEGIN(clang-analyzer-cplusplus.NewDeleteLeaks)
int main(int argc, char** argv) {
  for (const kernel_set* set : supported_kernel_sets()) {
    const std::string name(set->name);
    benchmark::RegisterBenchmark(("add/" + name).c_str(), columns, set->add)->Apply(sizes);
    benchmark::RegisterBenchmark(("subtract/" + name).c_str(), columns, set->subtract)
        ->Apply(sizes);
    benchmark::RegisterBenchmark(("find_space/" + name).c_str(), find_space, set->find_space)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("compare", compare)->Apply(sizes);
  benchmark::RegisterBenchmark("signed_sum", add_signs)->Apply(sizes);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
// NOLINTEND(clang-analyzer-cplusplus.NewDeleteLeaks)
