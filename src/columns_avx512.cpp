// 64 columns in an AVX-512 register, as eight 64-bit lanes of eight columns
// (AVX-512 F, BW, DQ and VBMI: Ice Lake, Zen 4 and later).
//
// The scheme of the AVX2 set, with masks where AVX2 needs tables: one byte
// permutation puts the least significant column first, digits are found with
// one compare into a mask, and the carry between lanes is one addition of
// 8-bit masks (a lane generates a carry, propagates an incoming one, or kills it).
#include <cassert>

#include "columns.h"

namespace {
constexpr std::uint32_t avx512_needs = processor_feature::avx512f | processor_feature::avx512bw |
                                       processor_feature::avx512dq | processor_feature::avx512vbmi;
}  // namespace

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's vpermb wrapper starts from a deliberately undefined vector.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#include <cstdint>

#define NAGYSZAM_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vbmi")))

namespace {

// Each byte less '0': a digit becomes its value, any other byte something above 9.
NAGYSZAM_AVX512 __m512i above_0(const char* p) {
  return _mm512_sub_epi8(_mm512_loadu_si512(p), _mm512_set1_epi8('0'));
}

// Bytes that are not digits count 0.
NAGYSZAM_AVX512 __m512i values(__m512i above_0) {
  return _mm512_maskz_mov_epi8(_mm512_cmple_epu8_mask(above_0, _mm512_set1_epi8(9)), above_0);
}

// The column values of x and y added; one test covers both when all are digits.
NAGYSZAM_AVX512 __m512i column_sums(const char* x, const char* y) {
  const __m512i vx = above_0(x);
  const __m512i vy = above_0(y);
  if (_mm512_cmpgt_epu8_mask(_mm512_max_epu8(vx, vy), _mm512_set1_epi8(9)) == 0) [[likely]] {
    return _mm512_add_epi8(vx, vy);
  }
  return _mm512_add_epi8(values(vx), values(vy));
}

// All 64 bytes in reverse order: the least significant column comes first,
// in the low byte of lane 0, so that each lane's own addition carries from
// column to column and the lanes' masks count from the least significant.
NAGYSZAM_AVX512 __m512i reversed(__m512i v) {
  const __m512i order = _mm512_set_epi64(0x0001020304050607, 0x08090A0B0C0D0E0F, 0x1011121314151617,
                                         0x18191A1B1C1D1E1F, 0x2021222324252627, 0x28292A2B2C2D2E2F,
                                         0x3031323334353637, 0x38393A3B3C3D3E3F);
  return _mm512_permutexvar_epi8(order, v);
}

// The text of a byte that holds its digit d or d + 0xF6, by its low seven bits.
struct digit_text_table {
  alignas(64) char bytes[128];
};

constexpr digit_text_table make_digit_text() {
  digit_text_table t{};
  for (char& byte : t.bytes) {
    byte = '0';
  }
  for (unsigned d = 0; d < 10; ++d) {
    t.bytes[d] = static_cast<char>('0' + d);
    t.bytes[0x76 + d] = static_cast<char>('0' + d);
  }
  return t;
}

constexpr digit_text_table digit_text = make_digit_text();

NAGYSZAM_AVX512 void store_text(char* p, __m512i r) {
  const __m512i text = _mm512_permutex2var_epi8(_mm512_load_si512(digit_text.bytes), r,
                                                _mm512_load_si512(digit_text.bytes + 64));
  _mm512_storeu_si512(p, reversed(text));
}

// One block of 64 columns in column order, each byte holding the column's sum
// (difference) plus 0xF6 or its plain digit, the lanes not yet carried into.
NAGYSZAM_AVX512 __m512i add_lanes(const char* x, const char* y) {
  const __m512i t = y != nullptr ? column_sums(x, y) : values(above_0(x));
  return _mm512_add_epi64(reversed(t), _mm512_set1_epi8(-10));
}

NAGYSZAM_AVX512 __m512i subtract_lanes(const char* x, const char* y) {
  const __m512i r = reversed(values(above_0(x)));
  return y != nullptr ? _mm512_sub_epi64(r, reversed(values(above_0(y)))) : r;
}

// A lane carried out when its top byte holds a plain digit, and propagates an
// incoming carry when all its columns summed to 9.
struct adding {
  NAGYSZAM_AVX512 static __m512i lanes(const char* x, const char* y) { return add_lanes(x, y); }
  NAGYSZAM_AVX512 static __mmask8 generate(__m512i r) {
    return static_cast<__mmask8>(~_mm512_movepi64_mask(r));
  }
  NAGYSZAM_AVX512 static __mmask8 propagate(__m512i r) {
    return _mm512_cmpeq_epi64_mask(r, _mm512_set1_epi8(-1));
  }
  NAGYSZAM_AVX512 static __m512i carry_into(__m512i r, __mmask8 m) {
    return _mm512_mask_add_epi64(r, m, r, _mm512_set1_epi64(1));
  }
};

// A lane borrowed when its top byte holds a digit + 0xF6, and propagates an
// incoming borrow when all its columns differed by 0.
struct subtracting {
  NAGYSZAM_AVX512 static __m512i lanes(const char* x, const char* y) {
    return subtract_lanes(x, y);
  }
  NAGYSZAM_AVX512 static __mmask8 generate(__m512i r) { return _mm512_movepi64_mask(r); }
  NAGYSZAM_AVX512 static __mmask8 propagate(__m512i r) {
    return _mm512_cmpeq_epi64_mask(r, _mm512_setzero_si512());
  }
  NAGYSZAM_AVX512 static __m512i carry_into(__m512i r, __mmask8 m) {
    return _mm512_mask_sub_epi64(r, m, r, _mm512_set1_epi64(1));
  }
};

// Two blocks a step: the carry runs through their sixteen lanes in one
// addition of 16-bit masks (generate + (generate | propagate) + carry in).
template <class op, bool with_y>
NAGYSZAM_AVX512 unsigned blocks(char* out, const char* x, const char* y, std::size_t n,
                                unsigned carry) {
  unsigned c = carry;
  while (n >= 128) {
    n -= 128;
    const __m512i low = op::lanes(x + n + 64, with_y ? y + n + 64 : nullptr);
    const __m512i high = op::lanes(x + n, with_y ? y + n : nullptr);
    const unsigned generate = op::generate(low) | (unsigned{op::generate(high)} << 8);
    const unsigned propagate = op::propagate(low) | (unsigned{op::propagate(high)} << 8);
    const unsigned s = generate + (generate | propagate) + c;
    c = s >> 16;
    const unsigned reached = s ^ propagate;
    store_text(out + n + 64, op::carry_into(low, static_cast<__mmask8>(reached)));
    store_text(out + n, op::carry_into(high, static_cast<__mmask8>(reached >> 8)));
  }
  if (n >= 64) {
    n -= 64;
    const __m512i r = op::lanes(x + n, with_y ? y + n : nullptr);
    const unsigned generate = op::generate(r);
    const unsigned propagate = op::propagate(r);
    const unsigned s = generate + (generate | propagate) + c;
    c = s >> 8;
    store_text(out + n, op::carry_into(r, static_cast<__mmask8>(s ^ propagate)));
  }
  return c;
}

// The loop is built twice, so that the test for a missing y leaves it.
template <class op>
NAGYSZAM_AVX512 unsigned columns(char* out, const char* x, const char* y, std::size_t n,
                                 unsigned carry) {
  return y != nullptr ? blocks<op, true>(out, x, y, n, carry)
                      : blocks<op, false>(out, x, nullptr, n, carry);
}

NAGYSZAM_AVX512 unsigned add_columns_avx512(char* out, const char* x, const char* y, std::size_t n,
                                            unsigned carry) {
  assert(same_or_separate(out, x, n) && same_or_separate(out, y, n));
  const unsigned c = columns<adding>(out + n % 64, x + n % 64, y != nullptr ? y + n % 64 : nullptr,
                                     n - n % 64, carry);
  return add_columns_portable(out, x, y, n % 64, c);
}

NAGYSZAM_AVX512 unsigned subtract_columns_avx512(char* out, const char* x, const char* y,
                                                 std::size_t n, unsigned borrow) {
  assert(same_or_separate(out, x, n) && same_or_separate(out, y, n));
  const unsigned b = columns<subtracting>(out + n % 64, x + n % 64,
                                          y != nullptr ? y + n % 64 : nullptr, n - n % 64, borrow);
  return subtract_columns_portable(out, x, y, n % 64, b);
}

// A step of 256 bytes: where their least byte is '!' or more, none is white
// space; only where it is not are they looked through 64 at a time for a
// blank, or tab to carriage return (9 to 13, so less 9 at most 4 as an
// unsigned byte).
NAGYSZAM_AVX512 std::size_t find_space_avx512(const char* p, std::size_t n) {
  std::size_t i = 0;
  for (; n - i >= 256; i += 256) {
    const __m512i least = _mm512_min_epu8(
        _mm512_min_epu8(_mm512_loadu_si512(p + i), _mm512_loadu_si512(p + i + 64)),
        _mm512_min_epu8(_mm512_loadu_si512(p + i + 128), _mm512_loadu_si512(p + i + 192)));
    if (_mm512_cmple_epu8_mask(least, _mm512_set1_epi8(' ')) == 0) {
      continue;
    }
    for (std::size_t j = i; j < i + 256; j += 64) {
      const __m512i v = _mm512_loadu_si512(p + j);
      const __mmask64 mask =
          _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(' ')) |
          _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8('\t')), _mm512_set1_epi8(4));
      if (mask != 0) {
        return j + static_cast<std::size_t>(__builtin_ctzll(mask));
      }
    }
  }
  return i + find_space_portable(p + i, n - i);
}

}  // namespace

extern const kernel_set avx512_kernels{"avx512", avx512_needs, add_columns_avx512,
                                       subtract_columns_avx512, find_space_avx512};

#else
extern const kernel_set avx512_kernels{"avx512", avx512_needs, nullptr, nullptr, nullptr};
#endif
