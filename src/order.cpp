// The comparison over texts read in pieces: signs, then lengths, then the
// first differing byte, a block at a time.
#include "order.h"

#include <algorithm>
#include <compare>

#include "block_scan.h"

namespace {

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

std::strong_ordering order(text& a, text& b, std::size_t threads) {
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
  const std::uint64_t i = k + first_in_both(x, k, y, k, x.size() - k, first_difference, threads);
  if (i == x.size()) {
    return std::strong_ordering::equal;
  }
  const auto in_x = static_cast<signed char>(x.bytes(i, 1)[0]);
  const auto in_y = static_cast<signed char>(y.bytes(i, 1)[0]);
  return in_x <=> in_y;
}
