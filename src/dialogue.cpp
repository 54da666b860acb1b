#include "dialogue.h"

#include <initializer_list>
#include <new>

#include "file_words.h"
#include "order.h"
#include "pipe_words.h"
#include "sum.h"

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

// Which is the smaller, which the larger, and the sum, as it is produced.
void results(const console& io, text& a, text& b) {
  const std::strong_ordering ab = order(a, b);  // kisebbe and nagyobbe in one scan
  write(io.output, {std::is_lt(ab) ? "Az A a kisebb" : "A B a kisebb", io.line_end,
                    std::is_gt(ab) ? "Az A a nagyobb" : "A B a nagyobb", io.line_end});
  write(io.output, {"a ket szam osszege"});
  write_sum(a, b, io.output);
  write(io.output, {io.line_end});
}

constexpr std::string_view usage[] = {
    "Usage: nagyszam [--help | --version]",
    "",
    "Asks for two whole numbers, A and B, reads each as one word of decimal text",
    "from standard input, says which is the smaller and which the larger, and",
    "writes their sum to standard output. The dialogue is in Hungarian.",
    "",
    "Exit status: 0 when the run completed; 1 when standard input could not be",
    "read, standard output could not be written, memory ran out, or a file on",
    "standard input changed while it was read, each said on standard error.",
    "",
    "  --help     print this text and exit",
    "  --version  print the version and exit",
    "",
    "Other arguments are ignored. See man nagyszam for the whole of it.",
};

// Writes the lines, each with the system's line end.
int write_lines(const console& io, std::span<const std::string_view> lines) {
  try {
    for (const std::string_view line : lines) {
      write(io.output, {line, io.line_end});
    }
    return 0;
  } catch (const write_failure& failure) {
    report(io, "write error: ", failure.reason);
    return 1;
  }
}

}  // namespace

int command(const console& io, std::span<const char* const> arguments) {
  const std::string_view only = arguments.size() == 1 ? arguments[0] : "";
  if (only == "--help") {
    return write_lines(io, usage);
  }
  if (only == "--version") {
    const std::string_view version = "nagyszam " NAGYSZAM_VERSION;
    return write_lines(io, {&version, 1});
  }
  return dialogue(io);
}

int dialogue(const console& io, std::size_t read_block) {
  try {
    write(io.output, {"Add meg az A erteket"});
    if (file_input* file = io.input.as_file()) {
      // A regular file: the words stay in it, however long they are.
      file_word a;
      file_word b;
      {
        file_word_finder words(*file, read_block);
        a = words.next_word();
        // Whoever reads the input next gets what follows what was read.
        file->set_offset(words.position());
        write(io.output, {"Add meg a B erteket"});
        b = words.next_word();
        file->set_offset(words.position());
      }
      file_text ta(*file, a);
      file_text tb(*file, b);
      results(io, ta, tb);
    } else {
      pipe_words words(io.input, read_block);
      const word a = words.next_word();
      write(io.output, {"Add meg a B erteket"});
      const word b = words.next_word();
      memory_text ta(a.view());
      memory_text tb(b.view());
      results(io, ta, tb);
    }
    return 0;
  } catch (const write_failure& failure) {
    report(io, "write error: ", failure.reason);
  } catch (const read_failure& failure) {
    report(io, "read error: ", failure.reason);
  } catch (const input_changed&) {
    report(io, "standard input changed while it was read");
  } catch (const std::bad_alloc&) {
    report(io, "out of memory");
  }
  return 1;
}
