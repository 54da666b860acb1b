// The operations on operands in memory: the rules over texts, on strings.
#include "arith.h"

#include <algorithm>

#include "order.h"
#include "sum.h"

namespace {

// Appends the pieces in the order they come to a string it only refers to, so that string must
// outlive the sink.
class string_sink final : public text_sink {
 public:
  explicit string_sink(std::string& s) : s_(s) {}

  void write(std::span<const std::string_view> texts) override {
    for (const std::string_view t : texts) {
      s_.append(t);
    }
  }

 private:
  std::string& s_;
};

}  // namespace

// Strictly smaller: operands that order as equal give false here and in nagyobbe.
bool kisebbe(std::string_view a, std::string_view b) {
  memory_text x(a);
  memory_text y(b);
  return std::is_lt(order(x, y));
}

bool nagyobbe(std::string_view a, std::string_view b) { return kisebbe(b, a); }

std::string osszead(std::string_view a, std::string_view b) {
  memory_text x(a);
  memory_text y(b);
  std::string sum;
  // Room for a carry: "99" and "1" give "100", one longer than the longer operand.
  sum.reserve(std::max(a.size(), b.size()) + 2);
  string_sink out(sum);
  write_sum(x, y, out);
  return sum;
}
