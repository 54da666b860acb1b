// The same dialogue on GMP's integers: a peer for bench/compare. It reads
// canonical numbers only.
#include <gmp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool is_space(char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

std::string read_all() {
  std::string in;
  char buffer[1 << 16];
  // A failed read ends the loop just as end of input does, so whatever arrived before it is still
  // used.
  for (ssize_t got; (got = ::read(0, buffer, sizeof buffer)) > 0;) {
    in.append(buffer, static_cast<std::size_t>(got));
  }
  return in;
}

// Leaves at just past the word, so a second call with the same at finds the next one. With only
// spaces left it returns an empty string, which mpz_set_str rejects.
std::string next_word(const std::string& in, std::size_t& at) {
  while (at < in.size() && is_space(in[at])) {
    ++at;
  }
  const std::size_t begin = at;
  while (at < in.size() && !is_space(in[at])) {
    ++at;
  }
  return in.substr(begin, at - begin);
}

}  // namespace

int main() {
  std::fputs("Add meg az A erteketAdd meg a B erteket", stdout);
  const std::string in = read_all();
  std::size_t at = 0;
  const std::string a = next_word(in, at);
  const std::string b = next_word(in, at);
  mpz_t x;
  mpz_t y;
  mpz_inits(x, y, nullptr);
  if (mpz_set_str(x, a.c_str(), 10) != 0 || mpz_set_str(y, b.c_str(), 10) != 0) {
    std::fputs("gmp_peer: not a canonical number\n", stderr);
    return 2;
  }
  const int order = mpz_cmp(x, y);
  // Equal numbers take the second text in both lines: for 5 and 5, B is named as the smaller and
  // as the larger.
  std::fputs(order < 0 ? "Az A a kisebb\n" : "A B a kisebb\n", stdout);
  std::fputs(order > 0 ? "Az A a nagyobb\n" : "A B a nagyobb\n", stdout);
  // The sum overwrites x, so the comparison has to come first.
  mpz_add(x, x, y);
  // Given null, GMP allocates the text itself, by default with malloc, hence the free below.
  char* sum = mpz_get_str(nullptr, 10, x);
  std::fputs("a ket szam osszege", stdout);
  std::fputs(sum, stdout);
  std::fputs("\n", stdout);
  std::free(sum);
  mpz_clears(x, y, nullptr);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
