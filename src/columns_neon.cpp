// 16 columns in a NEON register (64-bit little-endian ARM), as two 64-bit
// lanes of eight columns.
//
// NEON finds the digits, takes their values and turns the result back into
// text; the carry runs through the two lanes in general registers, whose
// add-with-carry chains the lanes as it chains the portable words.
#include <cassert>

#include "columns.h"
#include "digit_words.h"

#if defined(__aarch64__) && defined(__ARM_NEON) && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#include <arm_neon.h>

#include <cstdint>

using digit_words::add_with_carry;
using digit_words::subtract_with_borrow;

namespace {

uint8x16_t column_values(const char* p) {
  const uint8x16_t above_0 =
      vsubq_u8(vld1q_u8(reinterpret_cast<const std::uint8_t*>(p)), vdupq_n_u8('0'));
  return vandq_u8(above_0, vcleq_u8(above_0, vdupq_n_u8(9)));
}

// Each byte holds its digit or its digit + 0xF6: the smaller of it and it
// less 0xF6 is the digit. The lanes' bytes go back to text order.
void store_text(char* p, std::uint64_t high_lane, std::uint64_t low_lane) {
  const uint8x16_t r =
      vreinterpretq_u8_u64(vcombine_u64(vcreate_u64(high_lane), vcreate_u64(low_lane)));
  const uint8x16_t digits = vminq_u8(r, vsubq_u8(r, vdupq_n_u8(0xF6)));
  vst1q_u8(reinterpret_cast<std::uint8_t*>(p), vaddq_u8(vrev64q_u8(digits), vdupq_n_u8('0')));
}

unsigned add_columns_neon(char* out, const char* x, const char* y, std::size_t n, unsigned carry) {
  assert(same_or_separate(out, x, n) && same_or_separate(out, y, n));
  constexpr std::uint64_t bias = 0xF6F6F6F6F6F6F6F6U;
  std::uint64_t c = carry;
  while (n >= 16) {
    n -= 16;
    uint8x16_t t = column_values(x + n);
    if (y != nullptr) {
      t = vaddq_u8(t, column_values(y + n));
    }
    // Lane 1 holds the less significant columns, at the higher addresses.
    const uint64x2_t lanes = vreinterpretq_u64_u8(vrev64q_u8(t));
    const std::uint64_t low = add_with_carry(vgetq_lane_u64(lanes, 1), bias, c);
    const std::uint64_t high = add_with_carry(vgetq_lane_u64(lanes, 0), bias, c);
    store_text(out + n, high, low);
  }
  return add_columns_portable(out, x, y, n, static_cast<unsigned>(c));
}

unsigned subtract_columns_neon(char* out, const char* x, const char* y, std::size_t n,
                               unsigned borrow) {
  assert(same_or_separate(out, x, n) && same_or_separate(out, y, n));
  std::uint64_t b = borrow;
  while (n >= 16) {
    n -= 16;
    const uint64x2_t lanes_x = vreinterpretq_u64_u8(vrev64q_u8(column_values(x + n)));
    const uint64x2_t lanes_y =
        y != nullptr ? vreinterpretq_u64_u8(vrev64q_u8(column_values(y + n))) : vdupq_n_u64(0);
    const std::uint64_t low =
        subtract_with_borrow(vgetq_lane_u64(lanes_x, 1), vgetq_lane_u64(lanes_y, 1), b);
    const std::uint64_t high =
        subtract_with_borrow(vgetq_lane_u64(lanes_x, 0), vgetq_lane_u64(lanes_y, 0), b);
    store_text(out + n, high, low);
  }
  return subtract_columns_portable(out, x, y, n, static_cast<unsigned>(b));
}

// 16 bytes at a time: a blank, or tab to carriage return (9 to 13, so less
// 9 at most 4 as an unsigned byte); the compare's bytes narrowed to four bits
// each, so that a 64-bit word says where the first is.
std::size_t find_space_neon(const char* p, std::size_t n) {
  std::size_t i = 0;
  for (; n - i >= 16; i += 16) {
    const uint8x16_t v = vld1q_u8(reinterpret_cast<const std::uint8_t*>(p + i));
    const uint8x16_t spaces = vorrq_u8(vceqq_u8(v, vdupq_n_u8(' ')),
                                       vcleq_u8(vsubq_u8(v, vdupq_n_u8('\t')), vdupq_n_u8(4)));
    const std::uint64_t nibbles =
        vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(spaces), 4)), 0);
    if (nibbles != 0) {
      return i + static_cast<std::size_t>(__builtin_ctzll(nibbles) / 4);
    }
  }
  return i + find_space_portable(p + i, n - i);
}

}  // namespace

extern const kernel_set neon_kernels{"neon", processor_feature::neon, add_columns_neon,
                                     subtract_columns_neon, find_space_neon};

#else
extern const kernel_set neon_kernels{"neon", processor_feature::neon, nullptr, nullptr, nullptr};
#endif
