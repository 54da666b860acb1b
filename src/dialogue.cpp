#include "dialogue.h"

#include <initializer_list>
#include <new>
#include <stdexcept>
#include <string>

#include "arith.h"

namespace {

void write(text_sink& sink, std::initializer_list<std::string_view> texts) {
  sink.write({texts.begin(), texts.size()});
}

// Best effort: there is nowhere left to report a failure to write this.
void report(const console& io, std::string_view what, std::string_view why = {}) {
  try {
    write(io.errors, {"nagyszam: ", what, why, io.line_end});
  } catch (const write_failure&) {
  }
}

}  // namespace

int dialogue(const console& io, std::size_t read_block) {
  try {
    word_reader in{io.input, read_block};
    write(io.output, {"Add meg az A erteket"});
    std::string a = in.next_word();
    write(io.output, {"Add meg a B erteket"});
    std::string b = in.next_word();
    const std::string_view smaller = kisebbe(a, b) ? "Az A a kisebb" : "A B a kisebb";
    const std::string_view larger = nagyobbe(a, b) ? "Az A a nagyobb" : "A B a nagyobb";
    write(io.output, {smaller, io.line_end, larger, io.line_end});
    const std::string sum = osszead(std::move(a), std::move(b));
    write(io.output, {"a ket szam osszege", sum, io.line_end});
    return 0;
  } catch (const write_failure& failure) {
    report(io, "write error: ", failure.reason);
  } catch (const std::bad_alloc&) {
    report(io, "out of memory");
  } catch (const std::length_error&) {
    report(io, "out of memory");
  }
  return 1;
}
