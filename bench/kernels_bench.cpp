// The column kernels and the comparison on operands of 10^3 to 10^8 digits.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
#include <string>

#include "arith.h"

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

template <unsigned (*kernel)(char*, const char*, const char*, std::size_t, unsigned)>
void columns(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::string x = random_digits(n, 1);
  const std::string y = random_digits(n, 2);
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    // In place, as the sum is built in the storage of the longer operand.
    benchmark::DoNotOptimize(kernel(x.data(), x.data(), y.data(), n, 0));
    benchmark::ClobberMemory();
  }
  set_rate(state, n);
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
  std::string a_copy;
  std::string b_copy;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    state.PauseTiming();
    a_copy = a;
    b_copy = b;
    state.ResumeTiming();
    benchmark::DoNotOptimize(osszead(std::move(a_copy), std::move(b_copy)));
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

BENCHMARK(compare)->Apply(sizes);
BENCHMARK(columns<add_columns>)->Name("add")->Apply(sizes);
BENCHMARK(columns<add_columns_portable>)->Name("add_portable")->Apply(sizes);
BENCHMARK(columns<subtract_columns>)->Name("subtract")->Apply(sizes);
BENCHMARK(columns<subtract_columns_portable>)->Name("subtract_portable")->Apply(sizes);
BENCHMARK(add_signs)->Name("signed_sum")->Apply(sizes);

BENCHMARK_MAIN();
