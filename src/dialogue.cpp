#include "dialogue.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>

#include "columns.h"
#include "file_words.h"
#include "order.h"
#include "pipe_words.h"
#include "sum.h"
#include "thread_count.h"

namespace {

void write(text_sink& sink, std::initializer_list<std::string_view> texts) {
  sink.write({texts.begin(), texts.size()});
}

// Best effort: there is nowhere left to report a failure to write this.
// Nothing is allocated, so that running out of memory can be reported too;
// the line has room for exactly its pieces.
template <class... pieces>
void report(const console& io, const pieces&... what) {
  const std::array<std::string_view, sizeof...(what) + 2> line{
      "nagyszam: ", std::string_view(what)..., io.line_end};
  try {
    io.errors.write(line);
  } catch (const write_failure&) {
  }
}

// Which is the smaller, which the larger, and the sum, as it is produced.
void results(const console& io, text& a, text& b, std::size_t threads) {
  const std::strong_ordering ab = order(a, b, threads);  // kisebbe and nagyobbe in one scan
  write(io.output, {std::is_lt(ab) ? "Az A a kisebb" : "A B a kisebb", io.line_end,
                    std::is_gt(ab) ? "Az A a nagyobb" : "A B a nagyobb", io.line_end});
  write(io.output, {"a ket szam osszege"});
  write_sum(a, b, io.output, block_size, threads);
  write(io.output, {io.line_end});
}

// The threads that the work may use, and whether they are the system's
// count, which the size of the work then bounds.
struct thread_plan {
  std::size_t most;
  bool fit_the_work;

  [[nodiscard]] std::size_t for_work(std::uint64_t bytes) const {
    return fit_the_work ? threads_for_work(most, bytes) : most;
  }
};

// A regular file: the words stay in it, however long they are.
void file_dialogue(const console& io, file_input& file, std::size_t read_block,
                   const thread_plan& threads) {
  file_word a;
  file_word b;
  {
    const std::uint64_t at = file.offset();
    const std::uint64_t size = file.size_hint();
    file_word_finder words(file, read_block, threads.for_work(size > at ? size - at : 0));
    a = words.next_word();
    // Whoever reads the input next gets what follows what was read.
    file.set_offset(words.position());
    write(io.output, {"Add meg a B erteket"});
    b = words.next_word();
    file.set_offset(words.position());
    words.stop_looking();
    io.input.done();
  }
  file_text ta(file, a);
  file_text tb(file, b);
  results(io, ta, tb, threads.for_work(a.length + b.length));
}

// A pipe or a terminal: each word held, or kept in a temporary file past the
// memory budget.
void stream_dialogue(const console& io, std::size_t read_block, std::uint64_t memory_budget,
                     const thread_plan& threads) {
  pipe_words words(io.input, read_block, io.spill, memory_budget);
  const piped_word a = words.next_word();
  write(io.output, {"Add meg a B erteket"});
  const piped_word b = words.next_word();
  io.input.done();
  const std::unique_ptr<text> ta = words.text_of(a);
  const std::unique_ptr<text> tb = words.text_of(b);
  results(io, *ta, *tb, threads.for_work(ta->size() + tb->size()));
}

constexpr std::string_view usage[] = {
    "Usage: nagyszam [--help | --version]",
    "",
    "Asks for two whole numbers, A and B, reads each as one word of decimal text",
    "from standard input, says which is the smaller and which the larger, and",
    "writes their sum to standard output. The dialogue is in Hungarian. No input",
    "is rejected: the results are numbers where the words are digits after an",
    "optional -.",
    "",
    "  --help     print this text and exit",
    "  --version  print the version and the column kernels chosen, and exit",
    "",
    "Environment:",
    "  NAGYSZAM_MEMORY  the memory budget for numbers from a pipe or a terminal:",
    "                   bytes, with K, M, G or T in either case (512M), or a",
    "                   percentage of physical memory (25%)",
    "  NAGYSZAM_THREADS the threads for the work, a whole number from 1 up (at",
    "                   most 8 are used; else the cores the program may use)",
    "  TMPDIR           where numbers past the budget wait (else /tmp; Windows",
    "                   uses its own temporary folder)",
    "",
    "Exit status: 0 when the run completed; else 1, with one of these lines on",
    "standard error:",
    "  nagyszam: read error: REASON",
    "  nagyszam: write error: REASON",
    "  nagyszam: out of memory",
    "  nagyszam: cannot keep the input in a temporary file in DIR: REASON",
    "  nagyszam: NAGYSZAM_MEMORY is not a size: \"VALUE\" ...",
    "  nagyszam: NAGYSZAM_THREADS is not a whole number from 1 up: \"VALUE\"",
    "  nagyszam: standard input changed while it was read",
    "",
    "Other arguments are ignored. The whole of it: man nagyszam (on Windows,",
    "docs/nagyszam.1.txt in the source release; README.txt beside nagyszam.exe",
    "has the short of it).",
};

// Writes the texts to standard output; a failure is reported, status 1.
int write_or_report(const console& io, std::initializer_list<std::string_view> texts) {
  try {
    write(io.output, texts);
    return 0;
  } catch (const write_failure& failure) {
    report(io, "write error: ", failure.reason);
    return 1;
  }
}

// Writes the lines, each with the system's line end.
int write_lines(const console& io, std::span<const std::string_view> lines) {
  for (const std::string_view line : lines) {
    if (write_or_report(io, {line, io.line_end}) != 0) {
      return 1;
    }
  }
  return 0;
}

}  // namespace

int command(const console& io, std::span<const char* const> arguments) {
  const std::string_view only = arguments.size() == 1 ? arguments[0] : "";
  if (only == "--help") {
    return write_lines(io, usage);
  }
  if (only == "--version") {
    // The kernel set, so that a fault report says which columns ran.
    constexpr std::string_view version = "nagyszam " NAGYSZAM_VERSION;
    return write_or_report(
        io, {version, io.line_end, "column kernels: ", best_kernel_set().name, io.line_end});
  }
  return dialogue(io);
}

int dialogue(const console& io, std::size_t read_block) {
  try {
    // Worked out before anything is read, so that a setting that is not a
    // size stops the run before it starts.
    const std::uint64_t memory_budget =
        io.spill != nullptr ? io.spill->memory_budget() : std::numeric_limits<std::uint64_t>::max();
    // Threads past the first hold memory of their own: within the budget.
    const thread_plan threads{threads_within(io.threads ? io.threads() : 2, memory_budget),
                              io.threads_fit_the_work};
    write(io.output, {"Add meg az A erteket"});
    if (file_input* file = io.input.as_file()) {
      file_dialogue(io, *file, read_block, threads);
    } else {
      stream_dialogue(io, read_block, memory_budget, threads);
    }
    return 0;
  } catch (const write_failure& failure) {
    report(io, "write error: ", failure.reason);
  } catch (const read_failure& failure) {
    report(io, "read error: ", failure.reason);
  } catch (const input_changed&) {
    report(io, "standard input changed while it was read");
  } catch (const spill_failure& failure) {
    report(io, "cannot keep the input in a temporary file in ", failure.directory, ": ",
           failure.reason);
  } catch (const bad_memory_setting& setting) {
    report(io, setting.name, " is not a size: \"", setting.value,
           "\" (bytes, or with K, M, G or T, or a percentage of physical memory)");
  } catch (const bad_thread_setting& setting) {
    report(io, setting.name, " is not a whole number from 1 up: \"", setting.value, "\"");
  } catch (const std::bad_alloc&) {
    report(io, "out of memory");
  }
  return 1;
}
