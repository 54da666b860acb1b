// The comparison over texts read in pieces: signs, then lengths, then the
// first differing byte, a block at a time.
#include "order.h"

#include <algorithm>
#include <compare>
#include <cstring>

bool negative_at(text& t, std::uint64_t at) { return at < t.size() && t.bytes(at, 1)[0] == '-'; }

std::size_t first_difference(const char* p, const char* q, std::size_t n) {
  // memcmp runs at memory speed; it only has to say which block differs.
  constexpr std::size_t stretch = 512;
  std::size_t i = 0;
  while (n - i >= stretch && std::memcmp(p + i, q + i, stretch) == 0) {
    i += stretch;
  }
  while (i < n && p[i] == q[i]) {
    ++i;
  }
  return i;
}

namespace {

// The first of n positions, from x_at in x and y_at in y, at which the texts
// differ, or n.
std::uint64_t first_difference_of(text& x, std::uint64_t x_at, text& y, std::uint64_t y_at,
                                  std::uint64_t n) {
  for (std::uint64_t i = 0; i < n;) {
    const std::size_t k = at_most(block_size, n - i);
    const std::string_view px = x.bytes(x_at + i, k);
    const std::string_view py = y.bytes(y_at + i, k);
    const std::size_t d = first_difference(px.data(), py.data(), k);
    if (d < k) {
      return i + d;
    }
    i += k;
  }
  return n;
}

// How many leading positions hold '-' in both texts, read in pieces that
// grow from a few bytes, since mostly the first decides.
std::uint64_t common_signs(text& a, text& b) {
  const std::uint64_t n = std::min(a.size(), b.size());
  std::uint64_t k = 0;
  for (std::size_t piece = 64; k < n; piece = std::min(2 * piece, block_size)) {
    const std::size_t m = at_most(piece, n - k);
    const std::string_view pa = a.bytes(k, m);
    const std::string_view pb = b.bytes(k, m);
    std::size_t i = 0;
    while (i < m && pa[i] == '-' && pb[i] == '-') {
      ++i;
    }
    k += i;
    if (i < m) {
      break;
    }
  }
  return k;
}

}  // namespace

std::strong_ordering order(text& a, text& b, std::size_t /*threads*/) {
  // Of two negatives the one with the larger magnitude is the smaller: each
  // pair of leading signs dropped swaps the texts, so x against y orders a
  // against b.
  const std::uint64_t k = common_signs(a, b);
  text& x = k % 2 == 0 ? a : b;
  text& y = k % 2 == 0 ? b : a;
  const bool nx = negative_at(x, k);
  const bool ny = negative_at(y, k);
  if (nx != ny) {
    return nx ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  if (x.size() != y.size()) {
    return x.size() <=> y.size();
  }
  const std::uint64_t i = k + first_difference_of(x, k, y, k, x.size() - k);
  if (i == x.size()) {
    return std::strong_ordering::equal;
  }
  const auto in_x = static_cast<signed char>(x.bytes(i, 1)[0]);
  const auto in_y = static_cast<signed char>(y.bytes(i, 1)[0]);
  return in_x <=> in_y;
}
