// 32 columns in an AVX2 register, as four 64-bit lanes of eight columns.
//
// A lane's own 64-bit addition carries from column to column, as the portable
// words do. Between lanes, each lane either generates a carry (borrow),
// propagates an incoming one (its columns sum to 9, or differ by 0), or kills
// it; adding the generate mask to the generate-or-propagate mask runs the carry
// through the four lanes at once.
#include <cassert>

#include "columns.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#include <cstdint>

#define NAGYSZAM_AVX2 __attribute__((target("avx2")))

namespace {

NAGYSZAM_AVX2 __m256i column_values(const char* p) {
  // Bytes below '0' saturate to 0; bytes above '9' get their high bit set,
  // which the table lookup turns into 0.
  const __m256i table = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0,
                                         0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9);
  const __m256i above_0 = _mm256_subs_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                                           _mm256_set1_epi8('0'));
  return _mm256_shuffle_epi8(table, _mm256_adds_epu8(above_0, _mm256_set1_epi8(0x76)));
}

// The least significant column of each lane into the lane's low byte, and back.
NAGYSZAM_AVX2 __m256i reverse_within_lanes(__m256i v) {
  const __m256i order = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6,
                                         5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  return _mm256_shuffle_epi8(v, order);
}

// Lanes counted from the least significant, which sits at the highest address.
NAGYSZAM_AVX2 __m256i low_lane_first(__m256i v) { return _mm256_permute4x64_epi64(v, 0x1B); }

NAGYSZAM_AVX2 unsigned lane_signs(__m256i v) {
  return static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(v)));
}

// 1 in each lane whose bit is set, bit 0 standing for the least significant lane.
struct lane_ones_table {
  alignas(32) std::uint64_t lanes[16][4];
};

constexpr lane_ones_table make_lane_ones() {
  lane_ones_table t{};
  for (unsigned mask = 0; mask < 16; ++mask) {
    for (unsigned lane = 0; lane < 4; ++lane) {
      t.lanes[mask][3 - lane] = (mask >> lane) & 1U;
    }
  }
  return t;
}

constexpr lane_ones_table lane_ones = make_lane_ones();

NAGYSZAM_AVX2 __m256i lane_ones_for(unsigned mask) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(lane_ones.lanes[mask & 0xFU]));
}

// Each byte holds its digit or its digit + 0xF6: the smaller of it and it
// less 0xF6 is the digit.
NAGYSZAM_AVX2 void store_text(char* p, __m256i r) {
  const __m256i bias = _mm256_set1_epi8(static_cast<char>(0xF6));
  const __m256i digits = _mm256_min_epu8(r, _mm256_sub_epi8(r, bias));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p),
                      _mm256_add_epi8(reverse_within_lanes(digits), _mm256_set1_epi8('0')));
}

NAGYSZAM_AVX2 unsigned add_columns_avx2(char* out, const char* x, const char* y, std::size_t n,
                                        unsigned carry) {
  assert(same_or_separate(out, x, n) && same_or_separate(out, y, n));
  const __m256i bias = _mm256_set1_epi8(static_cast<char>(0xF6));
  const __m256i all_ones = _mm256_set1_epi8(-1);
  unsigned c = carry;
  while (n >= 32) {
    n -= 32;
    __m256i t = column_values(x + n);
    if (y != nullptr) {
      t = _mm256_add_epi8(t, column_values(y + n));
    }
    __m256i r = _mm256_add_epi64(reverse_within_lanes(t), bias);
    // A lane carried out when its top byte holds a plain digit.
    const __m256i lanes = low_lane_first(r);
    const unsigned generate = ~lane_signs(lanes) & 0xFU;
    const unsigned propagate = lane_signs(_mm256_cmpeq_epi64(lanes, all_ones));
    const unsigned s = generate + (generate | propagate) + c;
    c = s >> 4;
    r = _mm256_add_epi64(r, lane_ones_for(s ^ propagate));
    store_text(out + n, r);
  }
  return add_columns_portable(out, x, y, n, c);
}

NAGYSZAM_AVX2 unsigned subtract_columns_avx2(char* out, const char* x, const char* y, std::size_t n,
                                             unsigned borrow) {
  assert(same_or_separate(out, x, n) && same_or_separate(out, y, n));
  unsigned b = borrow;
  while (n >= 32) {
    n -= 32;
    __m256i r = reverse_within_lanes(column_values(x + n));
    if (y != nullptr) {
      r = _mm256_sub_epi64(r, reverse_within_lanes(column_values(y + n)));
    }
    // A lane borrowed when its top byte holds a digit + 0xF6.
    const __m256i lanes = low_lane_first(r);
    const unsigned generate = lane_signs(lanes);
    const unsigned propagate = lane_signs(_mm256_cmpeq_epi64(lanes, _mm256_setzero_si256()));
    const unsigned s = generate + (generate | propagate) + b;
    b = s >> 4;
    r = _mm256_sub_epi64(r, lane_ones_for(s ^ propagate));
    store_text(out + n, r);
  }
  return subtract_columns_portable(out, x, y, n, b);
}

// Where each of 32 bytes is white space: a blank, or tab to carriage return
// (9 to 13, so less 9 at most 4 as an unsigned byte).
NAGYSZAM_AVX2 std::uint32_t space_mask(const char* p) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i from_tab = _mm256_sub_epi8(v, _mm256_set1_epi8('\t'));
  const __m256i controls =
      _mm256_cmpeq_epi8(_mm256_min_epu8(from_tab, _mm256_set1_epi8(4)), from_tab);
  const __m256i spaces = _mm256_or_si256(controls, _mm256_cmpeq_epi8(v, _mm256_set1_epi8(' ')));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(spaces));
}

// Whether any of 128 bytes is below '!', as all white space is: their least
// byte, a step of four loads.
NAGYSZAM_AVX2 bool may_hold_space(const char* p) {
  const auto* v = reinterpret_cast<const __m256i*>(p);
  const __m256i least =
      _mm256_min_epu8(_mm256_min_epu8(_mm256_loadu_si256(v), _mm256_loadu_si256(v + 1)),
                      _mm256_min_epu8(_mm256_loadu_si256(v + 2), _mm256_loadu_si256(v + 3)));
  const __m256i below = _mm256_cmpeq_epi8(_mm256_min_epu8(least, _mm256_set1_epi8(' ')), least);
  return _mm256_movemask_epi8(below) != 0;
}

NAGYSZAM_AVX2 std::size_t find_space_avx2(const char* p, std::size_t n) {
  std::size_t i = 0;
  for (; n - i >= 128; i += 128) {
    if (!may_hold_space(p + i)) {
      continue;
    }
    for (std::size_t j = i; j < i + 128; j += 32) {
      if (const std::uint32_t mask = space_mask(p + j); mask != 0) {
        return j + static_cast<std::size_t>(__builtin_ctz(mask));
      }
    }
  }
  return i + find_space_portable(p + i, n - i);
}

}  // namespace

extern const kernel_set avx2_kernels{"avx2", processor_feature::avx2, add_columns_avx2,
                                     subtract_columns_avx2, find_space_avx2};

#else
extern const kernel_set avx2_kernels{"avx2", processor_feature::avx2, nullptr, nullptr, nullptr};
#endif
