// 64 columns in an AVX-512 register, as eight 64-bit lanes of eight columns.
//
// The scheme of the AVX2 set, with masks where AVX2 needs tables: digits are
// found with one compare into a mask, and the carry between lanes is one
// addition of 8-bit masks (a lane generates, passes an incoming carry on, or
// stops it).
#include "columns.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#include <array>
#include <cstdint>

#define NAGYSZAM_AVX512 __attribute__((target("avx512f,avx512bw")))

namespace {

NAGYSZAM_AVX512 __m512i column_values(const char* p) {
  const __m512i above_0 = _mm512_sub_epi8(_mm512_loadu_si512(p), _mm512_set1_epi8('0'));
  return _mm512_maskz_mov_epi8(_mm512_cmple_epu8_mask(above_0, _mm512_set1_epi8(9)), above_0);
}

// The least significant column of each lane into the lane's low byte, and back.
NAGYSZAM_AVX512 __m512i reverse_within_lanes(__m512i v) {
  const __m512i order = _mm512_set_epi64(0x08090A0B0C0D0E0F, 0x0001020304050607, 0x08090A0B0C0D0E0F,
                                         0x0001020304050607, 0x08090A0B0C0D0E0F, 0x0001020304050607,
                                         0x08090A0B0C0D0E0F, 0x0001020304050607);
  return _mm512_shuffle_epi8(v, order);
}

// Lane masks have bit k for the lane at addresses 8k to 8k + 7; the carry runs
// from the highest address down, so the bits are reversed around the addition.
constexpr std::array<std::uint8_t, 256> make_reversed_bits() {
  std::array<std::uint8_t, 256> t{};
  for (unsigned m = 0; m < 256; ++m) {
    unsigned r = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
      r |= ((m >> bit) & 1U) << (7 - bit);
    }
    t.at(m) = static_cast<std::uint8_t>(r);
  }
  return t;
}

constexpr std::array<std::uint8_t, 256> reversed_bits = make_reversed_bits();

// The lanes that an incoming carry reaches, given the lanes that generate one
// and those that pass one on; c is the carry in, and becomes the carry out.
__mmask8 lanes_reached(__mmask8 generate, __mmask8 pass, unsigned& c) {
  const unsigned g = reversed_bits[generate];
  const unsigned p = reversed_bits[pass];
  const unsigned s = g + (g | p) + c;
  c = s >> 8;
  return reversed_bits[(s ^ p) & 0xFFU];
}

// Each byte holds its digit or its digit + 0xF6: the smaller of it and it
// less 0xF6 is the digit.
NAGYSZAM_AVX512 void store_text(char* p, __m512i r) {
  const __m512i digits = _mm512_min_epu8(r, _mm512_sub_epi8(r, _mm512_set1_epi8(-10)));
  _mm512_storeu_si512(p, _mm512_add_epi8(reverse_within_lanes(digits), _mm512_set1_epi8('0')));
}

NAGYSZAM_AVX512 unsigned add_columns_avx512(char* out, const char* x, const char* y, std::size_t n,
                                            unsigned carry) {
  const __m512i bias = _mm512_set1_epi8(-10);
  const __m512i all_ones = _mm512_set1_epi8(-1);
  const __m512i one = _mm512_set1_epi64(1);
  unsigned c = carry;
  while (n >= 64) {
    n -= 64;
    __m512i t = column_values(x + n);
    if (y != nullptr) {
      t = _mm512_add_epi8(t, column_values(y + n));
    }
    __m512i r = _mm512_add_epi64(reverse_within_lanes(t), bias);
    // A lane carried out when its top byte holds a plain digit.
    const __mmask8 generate = _mm512_cmpge_epi64_mask(r, _mm512_setzero_si512());
    const __mmask8 pass = _mm512_cmpeq_epi64_mask(r, all_ones);
    r = _mm512_mask_add_epi64(r, lanes_reached(generate, pass, c), r, one);
    store_text(out + n, r);
  }
  return add_columns_portable(out, x, y, n, c);
}

NAGYSZAM_AVX512 unsigned subtract_columns_avx512(char* out, const char* x, const char* y,
                                                 std::size_t n, unsigned borrow) {
  const __m512i one = _mm512_set1_epi64(1);
  unsigned b = borrow;
  while (n >= 64) {
    n -= 64;
    __m512i r = reverse_within_lanes(column_values(x + n));
    if (y != nullptr) {
      r = _mm512_sub_epi64(r, reverse_within_lanes(column_values(y + n)));
    }
    // A lane borrowed when its top byte holds a digit + 0xF6.
    const __mmask8 generate = _mm512_cmplt_epi64_mask(r, _mm512_setzero_si512());
    const __mmask8 pass = _mm512_cmpeq_epi64_mask(r, _mm512_setzero_si512());
    r = _mm512_mask_sub_epi64(r, lanes_reached(generate, pass, b), r, one);
    store_text(out + n, r);
  }
  return subtract_columns_portable(out, x, y, n, b);
}

bool has_avx512() {
  return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0;
}

}  // namespace

extern const kernel_set avx512_kernels{"avx512", has_avx512, add_columns_avx512,
                                       subtract_columns_avx512};

#else
extern const kernel_set avx512_kernels{"avx512", nullptr, nullptr, nullptr};
#endif
