// The word reader and the dialogue over a console in memory.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "columns.h"
#include "dialogue.h"
#include "fake_console.h"
#include "file_words.h"
#include "pipe_words.h"
#include "platform.h"
#include "processor_sets.h"
#include "random_operands.h"
#include "reference.h"
#include "white_space.h"

namespace {

constexpr std::array<char, 6> white_space = {' ', '\t', '\n', '\v', '\f', '\r'};

// The words as the reader of a pipe or of a file finds them, with a third
// read past the last; from a file, the position after the second word last.
std::vector<std::string> read_three(const std::string& input, std::size_t block,
                                    const memory_source::options& how) {
  memory_source source(input, how);
  std::vector<std::string> words;
  if (file_input* file = source.as_file()) {
    file_word_finder finder(*file, block);
    std::uint64_t after_b = 0;
    for (int i = 0; i < 3; ++i) {
      const file_word w = finder.next_word();
      words.push_back(input.substr(held_size(w.offset), held_size(w.length)));
      after_b = i == 1 ? finder.position() : after_b;
    }
    words.push_back(std::to_string(after_b));
  } else {
    pipe_words reader(source, block);
    for (int i = 0; i < 3; ++i) {
      words.emplace_back(reader.next_word().held.view());
    }
  }
  return words;
}

std::vector<std::string> expected_three(const std::string& input, bool file) {
  std::vector<std::string> words;
  std::size_t at = 0;
  std::size_t after_b = 0;
  for (int i = 0; i < 3; ++i) {
    while (at < input.size() &&
           std::string_view(" \t\n\v\f\r").find(input[at]) != std::string_view::npos) {
      ++at;
    }
    std::size_t end = at;
    while (end < input.size() &&
           std::string_view(" \t\n\v\f\r").find(input[end]) == std::string_view::npos) {
      ++end;
    }
    words.push_back(input.substr(at, end - at));
    at = end;
    after_b = i == 1 ? at : after_b;
  }
  if (file) {
    words.push_back(std::to_string(after_b));
  }
  return words;
}

// The scans of the word reader, over two of their blocks of 256 bytes
// and a tail, and the scan of each kernel set that the processor supports:
// every byte value at every offset, in digits and in white space, against
// one byte at a time.
TEST(WhiteSpace, EveryByteValueAtEveryOffset) {
  constexpr std::size_t n = 2 * 256 + 5;
  const std::vector<const kernel_set*> sets = supported_kernel_sets();
  for (const char fill : {'5', ' '}) {
    std::string bytes(n, fill);
    for (std::size_t at = 0; at < n; ++at) {
      for (unsigned value = 0; value < 256; ++value) {
        bytes[at] = static_cast<char>(value);
        for (const std::size_t from : {std::size_t{0}, std::size_t{3}}) {
          const char* p = bytes.data() + from;
          const std::size_t k = n - from;
          const auto spaces = static_cast<std::size_t>(std::find_if_not(p, p + k, is_space) - p);
          const auto word = static_cast<std::size_t>(std::find_if(p, p + k, is_space) - p);
          ASSERT_EQ(count_space(p, k), spaces) << "byte " << value << " at " << at;
          ASSERT_EQ(find_space(p, k), word) << "byte " << value << " at " << at;
          for (const kernel_set* set : sets) {
            ASSERT_EQ(set->find_space(p, k), word)
                << set->name << ": byte " << value << " at " << at;
          }
        }
      }
      bytes[at] = fill;
    }
  }
}

// Every white-space byte at every offset of the first blocks, for reads of
// every awkward size, from a pipe, a file, and a file whose far half a second
// thread reads (with small blocks, the half falls at every place).
TEST(Words, EveryWhiteSpaceByteAtEveryOffset) {
  std::string base;
  for (std::size_t i = 0; i < 200; ++i) {
    base += static_cast<char>("0123456789\x80\xff\x7f!~-"[i % 16]);  // no byte at or below a blank
  }
  for (const std::size_t block :
       std::initializer_list<std::size_t>{1, 7, 63, 64, 65, 4096, block_size}) {
    for (const std::size_t chunk : {std::size_t{3}, std::size_t{1} << 20}) {
      for (const auto& [file, at_once] : {std::pair{false, false}, {true, false}, {true, true}}) {
        SCOPED_TRACE(testing::Message() << "block " << block << ", chunk " << chunk << ", file "
                                        << file << ", two threads " << at_once);
        for (std::size_t at = 0; at < base.size(); ++at) {
          for (const char space : white_space) {
            std::string input = base;
            input[at] = space;
            input[(at * 37 + 11) % base.size()] = ' ';  // a second separator elsewhere
            ASSERT_EQ(read_three(input, block, {.chunk = chunk, .file = file, .at_once = at_once}),
                      expected_three(input, file))
                << "at " << at << ", space " << static_cast<int>(space);
          }
        }
      }
    }
  }
}

TEST(Words, LongWordsAcrossManyBlocks) {
  const std::string a(300'000, '7');
  const std::string b(70'000, '3');
  const std::string input = "\n\n" + a + "\r\n" + b + " rest";
  for (const std::size_t block : std::initializer_list<std::size_t>{64, 4096, block_size}) {
    for (const auto& [file, at_once] : {std::pair{false, false}, {true, false}, {true, true}}) {
      // Whole reads, and short ones that no block size divides.
      for (const std::size_t chunk : {std::size_t{1} << 20, std::size_t{4093}}) {
        EXPECT_EQ(read_three(input, block, {.chunk = chunk, .file = file, .at_once = at_once}),
                  expected_three(input, file))
            << "block " << block << ", file " << file << ", chunk " << chunk << ", two threads "
            << at_once;
      }
    }
  }
}

// What the second thread finds in the far half stands in for those blocks,
// wherever the half falls among the words and however wrong the size that
// the file gives: white space or a word across the half, more words there
// than it looks for, a size of 0, half the true size, twice it.
TEST(Words, TheFarHalfReadBesideStandsInForItsBlocks) {
  const auto repeat = [](std::size_t n, char byte) { return std::string(n, byte); };
  for (const std::string& input : {
           repeat(600, ' ') + "a b c d e f",
           repeat(290, '7') + "\n" + repeat(400, '8') + "\n",
           "1 2 " + repeat(1000, '9'),
           repeat(100, '\t') + repeat(400, '5') + repeat(100, '\r') + "6",
           repeat(320, '4') + " " + repeat(319, '3'),
       }) {
    for (const std::uint64_t hint :
         {std::uint64_t{0}, std::uint64_t{input.size() / 2}, std::uint64_t{input.size()},
          2 * std::uint64_t{input.size()}}) {
      for (const std::size_t block : {std::size_t{1}, std::size_t{16}, std::size_t{20}}) {
        EXPECT_EQ(read_three(input, block, {.at_once = true, .size_hint = hint}),
                  expected_three(input, true))
            << testing::PrintToString(input.substr(0, 20)) << ", size " << hint << ", block "
            << block;
      }
    }
  }
}

// At a terminal, Ctrl-D ends input even when more is typed later: the reader
// never reads again, and every later word is empty.
TEST(Words, EndOfInputStaysEnded) {
  memory_source source("123\n456\n", {.chunk = 4, .file = false, .end_at = 4});
  pipe_words reader(source);
  EXPECT_EQ(reader.next_word().held.view(), "123");
  EXPECT_EQ(reader.next_word().held.view(), "");
  const std::size_t reads = source.reads();
  EXPECT_EQ(reader.next_word().held.view(), "");
  EXPECT_EQ(source.reads(), reads);
  EXPECT_EQ(source.consumed(), 4U);
}

// A word typed at a terminal is taken at its line end: no read waits for more.
TEST(Words, TakesAWordWithoutReadingPastItsLine) {
  memory_source source("12345\n", {.chunk = 6, .file = false});
  pipe_words reader(source);
  EXPECT_EQ(reader.next_word().held.view(), "12345");
  EXPECT_EQ(source.reads(), 1U);
}

// The parts one after another.
std::string join(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (const std::string_view part : parts) {
    s.append(part);
  }
  return s;
}

struct dialogue_run {
  int status;
  std::string output;
  std::string errors;
};

// Output and errors take room bytes each, then fail with their reason.
struct sinks {
  std::size_t output_room = std::string::npos;
  std::string output_reason;
  std::size_t error_room = std::string::npos;
  std::string error_reason;
};

dialogue_run run(const std::string& input, std::string_view line_end = "\n", const sinks& how = {},
                 const memory_source::options& given = {.chunk = 5, .file = false}) {
  memory_source source(input, given);
  memory_sink output(how.output_room, how.output_reason);
  memory_sink errors(how.error_room, how.error_reason);
  const int status = dialogue({source, output, errors, line_end});
  return {status, output.written, errors.written};
}

TEST(Dialogue, WritesWhatTheReferenceDialogueWrites) {
  for (const std::string input : {"123\n45\n", "12 34\n", "", "123", "-5\r\n3\r\n", "007 1",
                                  "9999999999999999999999 1", "\n\n7\n\n7", "-999 -1 tail"}) {
    for (const std::string line_end : {"\n", "\r\n"}) {
      for (const bool file : {false, true}) {
        const dialogue_run done = run(input, line_end, {}, {.chunk = 5, .file = file});
        EXPECT_EQ(done.output, reference::dialogue(input, line_end)) << input;
        EXPECT_EQ(done.errors, "");
        EXPECT_EQ(done.status, 0);
      }
    }
  }
}

// From a regular file the words are read where they lie, and the file is left
// just after B for whoever reads it next.
// Where B is missing, the white space looked through for it is read too, as
// formatted extraction reads it: the file is left at its end.
TEST(Dialogue, AFileIsLeftJustAfterB) {
  struct offset_case {
    std::string input;
    std::size_t start;
    std::string left;
  };
  for (const offset_case& c : {
           offset_case{"\n 123 \t45\r\nrest of it", 1, "\r\nrest of it"},
           offset_case{"skip 123\n45", 4, ""},
           offset_case{"123 \n\t \n", 0, ""},
           offset_case{" \n ", 0, ""},
       }) {
    memory_source source(c.input, {.chunk = 1, .file = true});
    source.set_offset(c.start);
    memory_sink output;
    memory_sink errors;
    EXPECT_EQ(dialogue({source, output, errors, "\n"}, 4), 0);
    EXPECT_EQ(output.written, reference::dialogue(c.input.substr(c.start)));
    EXPECT_EQ(c.input.substr(source.consumed()), c.left) << testing::PrintToString(c.input);
  }
}

// Two operands of equal length that first differ past the first block that
// the comparison reads, at a block's first or last byte, with and without
// signs, from a pipe and from a file.
TEST(Dialogue, ComparesPastTheFirstBlock) {
  std::mt19937_64 rng(17);
  std::string digits(3 * block_size + 10, '0');
  for (char& ch : digits) {
    ch = static_cast<char>('0' + rng() % 10);
  }
  for (const std::size_t at :
       {block_size, 2 * block_size - 1, 2 * block_size, 3 * block_size - 1}) {
    std::string other = digits;
    other[at] = digits[at] == '9' ? '0' : static_cast<char>(digits[at] + 1);
    for (const std::string sign : {"", "-"}) {
      for (const bool file : {false, true}) {
        std::string input = sign;
        input.append(digits).append(" ").append(sign).append(other).append("\n");
        memory_source source(input, {.file = file});
        memory_sink output;
        memory_sink errors;
        EXPECT_EQ(dialogue({source, output, errors, "\n"}), 0);
        EXPECT_TRUE(output.written == reference::dialogue(input))
            << "differing at " << at << ", sign " << sign << ", file " << file << ": "
            << output.written.substr(0, 80);
      }
    }
  }
}

// Long operands from a file, in blocks far smaller than they are: the sum is
// written a block at a time, carries foreseen across block edges.
TEST(Dialogue, LongOperandsFromAFileInSmallBlocks) {
  const std::string nines(3 * block_size + 17, '9');
  std::string complement = nines;
  complement.back() = '1';
  const std::string tail = join({"7", std::string(block_size, '0')});
  for (const std::string& input :
       {join({nines, " 1"}), join({"1 ", nines}), join({nines, "\n", nines}),
        join({"-", nines, " ", complement}), join({complement, " -", nines}),
        join({"9", tail, " 2", std::string(block_size, '9')}),
        // a borrow looked for through zeros above B, and a difference whose
        // leading zeros fill whole blocks
        join({"1", std::string(block_size + 100, '0'), "5 -7"}),
        join({"1", std::string(2 * block_size + 10, '0'), " -",
              std::string(2 * block_size + 10, '9')})}) {
    // Whole reads, and short ones at odd sizes in both passes.
    for (const std::size_t chunk : {std::size_t{1} << 20, std::size_t{4093}, std::size_t{997}}) {
      memory_source source(input, {.chunk = chunk, .file = true});
      memory_sink output;
      memory_sink errors;
      EXPECT_EQ(dialogue({source, output, errors, "\n"}, 1000), 0);
      EXPECT_TRUE(output.written == reference::dialogue(input))
          << input.substr(0, 20) << ", chunk " << chunk;
    }
  }
}

TEST(Dialogue, AFileThatShrinksWhileItIsReadIsAnError) {
  const std::string a(5 * block_size, '4');
  const std::string input = a + "\n" + a + "\n";
  const std::string expected = reference::dialogue(input);
  // Blocks of 1 MiB: the pass that finds the words reads four times; by the
  // 26th read part of the sum is out.
  for (const std::size_t reads : std::initializer_list<std::size_t>{4, 5, 8, 12, 26}) {
    memory_source source(input, {.file = true, .shrink_after = reads, .shrink_to = a.size() / 2});
    memory_sink output;
    memory_sink errors;
    EXPECT_EQ(dialogue({source, output, errors, "\n"}, std::size_t{1} << 20), 1) << reads;
    EXPECT_EQ(errors.written, "nagyszam: standard input changed while it was read\n");
    // What was written is the beginning of the true output, never a made-up sum.
    EXPECT_TRUE(expected.starts_with(output.written)) << reads;
    EXPECT_LT(output.written.size(), expected.size());
    if (reads == 26) {
      EXPECT_GT(output.written.size(), block_size);
    }
  }
}

// A file truncated before the pass that finds the words reaches the cut is
// read as it then is, as any reader of it would.
TEST(Dialogue, AFileCutBeforeItsWordsAreFoundIsReadAsItIs) {
  const std::string input = std::string(1000, '4') + "\n" + std::string(1000, '5') + "\n";
  for (const std::size_t cut : std::initializer_list<std::size_t>{0, 500, 1000, 1500}) {
    memory_source source(input, {.file = true, .shrink_after = 0, .shrink_to = cut});
    memory_sink output;
    memory_sink errors;
    EXPECT_EQ(dialogue({source, output, errors, "\n"}, 64), 0) << cut;
    EXPECT_EQ(output.written, reference::dialogue(input.substr(0, cut))) << cut;
    EXPECT_EQ(errors.written, "");
  }
}

// A read that fails is reported, and nothing is worked out from what was read
// before it: no comparison, no sum.
TEST(Dialogue, AReadFailureIsReportedWithNoResults) {
  const std::string a(3000, '4');
  const std::string input = a + "\n" + a + "\n";
  struct failure_case {
    const char* where;
    bool file;
    std::size_t fail_at;
    const char* written;
  };
  for (const failure_case& c : {
           failure_case{"the first read, of a pipe", false, 0, "Add meg az A erteket"},
           failure_case{"inside A, of a pipe", false, 1, "Add meg az A erteket"},
           failure_case{"inside B, of a pipe", false, 4, "Add meg az A erteketAdd meg a B erteket"},
           failure_case{"the first read, of a file", true, 0, "Add meg az A erteket"},
           failure_case{"inside B, of a file", true, 4, "Add meg az A erteketAdd meg a B erteket"},
           failure_case{"while the words are compared", true, 8,
                        "Add meg az A erteketAdd meg a B erteket"},
       }) {
    memory_source source(input, {.chunk = 1000, .file = c.file, .fail_at = c.fail_at});
    memory_sink output;
    memory_sink errors;
    EXPECT_EQ(dialogue({source, output, errors, "\n"}, 1000), 1) << c.where;
    EXPECT_EQ(errors.written, "nagyszam: read error: Input/output error\n") << c.where;
    EXPECT_EQ(output.written, c.written) << c.where;
  }
}

// A read of the far half that fails is met again, where a single reader
// meets it, when its bytes are needed; it is no failure where they are not.
TEST(Dialogue, AFailureInTheFarHalfCountsWhereItsBytesAreNeeded) {
  const std::string words = std::string(3000, '4') + "\n" + std::string(3000, '5') + "\n";
  struct far_case {
    const char* what;
    std::string input;
    std::size_t fail_from;
    int status;
  };
  for (const far_case& c : {
           far_case{"inside B", words, 4500, 1},
           far_case{"past the words", "12 34\n" + std::string(6000, 'x'), 4500, 0},
       }) {
    memory_source source(c.input, {.chunk = 1000, .fail_from = c.fail_from, .at_once = true});
    memory_sink output;
    memory_sink errors;
    EXPECT_EQ(dialogue({source, output, errors, "\n"}, 64), c.status) << c.what;
    if (c.status == 0) {
      EXPECT_EQ(output.written, reference::dialogue(c.input)) << c.what;
      EXPECT_EQ(errors.written, "") << c.what;
    } else {
      EXPECT_EQ(output.written, "Add meg az A erteketAdd meg a B erteket") << c.what;
      EXPECT_EQ(errors.written, "nagyszam: read error: Input/output error\n") << c.what;
    }
  }
}

// Past the memory budget a word from a pipe goes to the temporary file, what
// was held of it first: A alone, B alone (in what A left of the budget), or
// both, whatever the budget, the size of the reads and the reader's block,
// and the dialogue is the one without a budget, byte for byte.
TEST(Dialogue, WordsPastTheMemoryBudgetGiveTheSameDialogue) {
  std::mt19937_64 rng(20);
  struct budget_case {
    std::size_t a;
    std::size_t b;
    std::uint64_t budget;
    bool a_kept;
    bool b_kept;
  };
  for (const budget_case& c : {
           budget_case{5, 5, 0, true, true},
           budget_case{5, 5, 1, true, true},
           budget_case{500, 7, 100, true, false},
           budget_case{7, 500, 100, false, true},
           budget_case{500, 700, 100, true, true},
           budget_case{63, 65, 1000, false, false},
           budget_case{3000, 3000, 2000, true, true},
           budget_case{1500, 1500, 2000, false, true},
       }) {
    const std::string a = uniform_digits(rng, c.a);
    const std::string b = uniform_digits(rng, c.b);
    for (const std::string& input :
         {join({a, "\n", b, "\n"}), join({"-", a, " ", b}), join({"\n ", a, " ", b})}) {
      for (const std::size_t chunk :
           {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{999}}) {
        for (const std::size_t block : {std::size_t{1}, std::size_t{64}, block_size}) {
          SCOPED_TRACE(testing::Message() << "A " << c.a << ", B " << c.b << ", budget " << c.budget
                                          << ", reads of " << chunk << ", block " << block);
          memory_source source(input, {.chunk = chunk, .file = false});
          memory_spill_space spill({.budget = c.budget});
          memory_sink output;
          memory_sink errors;
          EXPECT_EQ(dialogue({source, output, errors, "\n", &spill}, block), 0);
          EXPECT_TRUE(output.written == reference::dialogue(input));
          EXPECT_EQ(errors.written, "");
          EXPECT_EQ(spill.files_made, c.a_kept || c.b_kept ? 1U : 0U);

          memory_source again(input, {.chunk = chunk, .file = false});
          memory_spill_space space({.budget = c.budget});
          pipe_words words(again, block, &space, c.budget);
          const piped_word wa = words.next_word();
          const piped_word wb = words.next_word();
          EXPECT_EQ(wa.kept.has_value(), c.a_kept);
          EXPECT_EQ(wb.kept.has_value(), c.b_kept);
          for (const piped_word* w : {&wa, &wb}) {
            if (!w->kept) {
              EXPECT_LE(w->held.capacity(), std::max<std::uint64_t>(c.budget, 1));
            }
          }
        }
      }
    }
  }
}

// What A holds counts against the budget as the memory that it holds, not as
// its length: a large range is whole units (huge pages), as few as hold the
// word once it is read, at and around exact multiples of the unit. B is held
// in what A leaves of the budget, or kept in the temporary file.
TEST(Words, BIsHeldInWhatAsMemoryLeavesOfTheBudget) {
  constexpr std::size_t unit = platform::large_unit;
  struct budget_case {
    std::size_t a;
    std::size_t b;
    std::uint64_t budget;
    bool b_kept;
  };
  std::mt19937_64 rng(27);
  for (const budget_case& c : {
           budget_case{(5 << 20) + 1, 3 << 19, 7 << 20, true},
           // A budget just above the fewest units that hold A.
           budget_case{2 * unit - 1, 1, 2 * unit + 1, false},
           budget_case{2 * unit, 1, 2 * unit + 1, false},
           budget_case{2 * unit + 1, 1, 3 * unit + 1, false},
           budget_case{3 * unit, 1, 3 * unit + 1, false},
           budget_case{4 * unit - 1, 1, 4 * unit + 1, false},
           budget_case{4 * unit, 1, 4 * unit + 1, false},
           budget_case{4 * unit + 1, 1, 5 * unit + 1, false},
       }) {
    SCOPED_TRACE(testing::Message()
                 << "A of " << c.a << " bytes, B of " << c.b << ", budget " << c.budget);
    const std::string a = uniform_digits(rng, c.a);
    const std::string b = uniform_digits(rng, c.b);
    memory_source source(join({a, " ", b, "\n"}), {.file = false});
    memory_spill_space space({.budget = c.budget});
    pipe_words words(source, block_size, &space, c.budget);
    const piped_word wa = words.next_word();
    const piped_word wb = words.next_word();
    ASSERT_FALSE(wa.kept);
    if (!wa.held.large()) {
      GTEST_SKIP() << "no large ranges here: a word on the heap gives back its slack";
    }
    EXPECT_EQ(wa.held.capacity(), (c.a + unit - 1) / unit * unit);
    EXPECT_EQ(wa.held.capacity() + b.size() > c.budget, c.b_kept);
    EXPECT_EQ(wb.kept.has_value(), c.b_kept);
    EXPECT_EQ(wb.held.capacity(), c.b_kept ? 0U : b.size());
    EXPECT_EQ(space.files_made, c.b_kept ? 1U : 0U);
    EXPECT_TRUE(words.text_of(wa)->size() == a.size() && words.text_of(wb)->size() == b.size());
  }
}

// A temporary file that cannot be made or written ends the run with the
// directory and the reason, status 1, and no results.
TEST(Dialogue, ATemporaryFileThatFailsIsReportedWithNoResults) {
  const std::string input = std::string(300, '4') + "\n" + std::string(300, '5') + "\n";
  struct spill_case {
    const char* what;
    memory_spill_space::options how;
    const char* reason;
    const char* written;
  };
  for (const spill_case& c : {
           spill_case{"no directory",
                      {.budget = 10, .missing = true},
                      "No such file or directory",
                      "Add meg az A erteket"},
           spill_case{"full inside A",
                      {.budget = 10, .file_room = 200},
                      "No space left on device",
                      "Add meg az A erteket"},
           spill_case{"full inside B",
                      {.budget = 10, .file_room = 450},
                      "No space left on device",
                      "Add meg az A erteketAdd meg a B erteket"},
       }) {
    memory_source source(input, {.chunk = 64, .file = false});
    memory_spill_space spill(c.how);
    memory_sink output;
    memory_sink errors;
    EXPECT_EQ(dialogue({source, output, errors, "\n", &spill}, 64), 1) << c.what;
    EXPECT_EQ(errors.written,
              std::string("nagyszam: cannot keep the input in a temporary file in ") +
                  std::string(memory_spill_space::directory) + ": " + c.reason + "\n")
        << c.what;
    EXPECT_EQ(output.written, c.written) << c.what;
  }
  // A run that needs no temporary file never fails for the lack of one.
  memory_source source("123 45", {.chunk = 64, .file = false});
  memory_spill_space spill({.budget = 1000, .missing = true});
  memory_sink output;
  memory_sink errors;
  EXPECT_EQ(dialogue({source, output, errors, "\n", &spill}, 64), 0);
  EXPECT_EQ(output.written, reference::dialogue("123 45"));
}

// A budget set to something that is not a size stops the run before
// anything is read or written.
TEST(Dialogue, AMemorySettingThatIsNotASizeStopsTheRun) {
  for (const bool file : {false, true}) {
    memory_source source("123 45", {.file = file});
    memory_spill_space spill({.bad_setting = "12X"});
    memory_sink output;
    memory_sink errors;
    EXPECT_EQ(dialogue({source, output, errors, "\n", &spill}), 1);
    EXPECT_EQ(errors.written,
              "nagyszam: NAGYSZAM_MEMORY is not a size: \"12X\" (bytes, or with K, M, G or T, or a "
              "percentage of physical memory)\n");
    EXPECT_EQ(output.written, "");
    EXPECT_EQ(source.reads(), 0U);
    EXPECT_EQ(source.consumed(), 0U);
  }
}

// The far half's first read fails once, while the first thread still reads
// A: the first thread reads the far half itself, and the words are whole.
TEST(Dialogue, AFarHalfThatFailsOnceIsReadAgainByTheFirstThread) {
  const std::string input = std::string(3000, '4') + "\n" + std::string(3000, '5') + "\n";
  // Blocks of 64: the far half starts at the block edge below the middle.
  const std::size_t far_from = input.size() / 2 / 64 * 64;
  memory_source source(input, {.chunk = 1000, .fail_once_at = far_from, .at_once = true});
  memory_sink output;
  memory_sink errors;
  EXPECT_EQ(dialogue({source, output, errors, "\n"}, 64), 0);
  EXPECT_EQ(output.written, reference::dialogue(input));
  EXPECT_EQ(errors.written, "");
}

// What the two threads read: a second thread that is no longer wanted stops,
// and the two share the first pass without reading anything twice.
TEST(Words, TheTwoThreadsReadEachByteOnceAndStopWhenDone) {
  constexpr std::size_t block = 64;
  // Two small words at the start of a file of many blocks: the far half, one
  // word with no end, is held until A and B are found, and given up then.
  {
    const std::string input = "12 34\n" + std::string(2000 * block, 'x');
    memory_source source(input, {.chunk = block,
                                 .read_time = std::chrono::microseconds(200),
                                 .at_once = true,
                                 .held_until_done_from = input.size() / 2 / block * block});
    memory_sink output;
    memory_sink errors;
    EXPECT_EQ(dialogue({source, output, errors, "\n"}, block), 0);
    EXPECT_EQ(output.written, reference::dialogue(input));
    EXPECT_LT(source.read_at_bytes(), input.size() / 4);
  }
  // Two words that fill a file: the first pass reads each byte once.
  {
    const std::string input = std::string(3000, '4') + "\n" + std::string(3001, '5') + "\n";
    memory_source source(
        input, {.chunk = 1000, .read_time = std::chrono::microseconds(200), .at_once = true});
    {
      file_word_finder words(source, block);
      EXPECT_EQ(words.next_word().length, 3000U);
      EXPECT_EQ(words.next_word().length, 3001U);
    }  // the second thread is done
    EXPECT_EQ(source.read_at_bytes(), input.size());
  }
}

// From a file each operand is read twice: once to find the words, once to
// compare and add them, also where a carry or a borrow runs through every
// column and where the magnitudes differ only in the last one.
TEST(Dialogue, AFileIsReadTwiceWhateverTheCarries) {
  std::mt19937_64 rng(21);
  std::string x = "1";
  x.append(uniform_digits(rng, 3 * block_size)).append("4");
  std::string x_plus_1 = x;
  x_plus_1.back() = '5';
  for (const std::string& input :
       {join({std::string(3 * block_size, '9'), "\n1\n"}), join({"-", x, "\n", x_plus_1, "\n"}),
        join({"-", x, " ", x, "\n"})}) {
    memory_source source(input, {.file = true});
    memory_sink output;
    memory_sink errors;
    EXPECT_EQ(dialogue({source, output, errors, "\n"}), 0);
    EXPECT_TRUE(output.written == reference::dialogue(input));
    EXPECT_LE(source.read_at_bytes(), 2 * input.size() + 1000) << input.substr(0, 10);
  }
}

TEST(Dialogue, AWriteFailureIsReportedWithStatusOne) {
  // At each point of the output: a prompt, a comparison, the sum.
  for (const std::size_t room : std::initializer_list<std::size_t>{0, 25, 45, 70}) {
    const dialogue_run done =
        run("123\n45\n", "\r\n", {room, "Broken pipe", std::string::npos, ""});
    EXPECT_EQ(done.status, 1);
    EXPECT_EQ(done.errors, "nagyszam: write error: Broken pipe\r\n");
    EXPECT_EQ(done.output, reference::dialogue("123\n45\n", "\r\n").substr(0, room));
  }
}

TEST(Dialogue, AFailureToReportStillEndsWithStatusOne) {
  const dialogue_run done =
      run("1 2", "\n", {0, "No space left on device", 0, "Bad file descriptor"});
  EXPECT_EQ(done.status, 1);
  EXPECT_EQ(done.output, "");
  EXPECT_EQ(done.errors, "");
}

// Runs f with this thread's processors as they are, then (on Linux) on the
// first one of them alone and on the first two: threads started meanwhile
// are moved off their starter's processor where there is another.
template <class F>
void on_each_set_of_processors(const F& f) {
  f("every processor");
#ifdef __linux__
  on_the_first_processors([&](const cpu_set_t& /*set*/, int count) {
    f(count == 1 ? "one processor" : "two processors");
  });
#endif
}

void many_threads_give_the_dialogue_of_one() {
  std::mt19937_64 rng(25);
  std::string a = uniform_digits(rng, 9 * block_size);
  a.front() = '1';
  const std::string b = uniform_digits(rng, 9 * block_size - 100);
  const std::string different = join({" ", a, "\n", b, "\n"});
  // Equal lengths that differ in the last column: the comparison and the
  // signed sum scan the whole prefix.
  const std::string late = join({"-", a, "4\n", a, "5\n"});
  struct thread_case {
    const char* what;
    const std::string& input;
    memory_source::options how;
  };
  const std::size_t in_b = different.size() - b.size() / 3;
  const std::size_t late_in_b = late.size() - a.size() / 3;
  for (const thread_case& c : {
           thread_case{"whole", different, {}},
           thread_case{"a read failing in B", different, {.fail_when_done_from = in_b}},
           thread_case{"shrunk to the middle of B", different, {.shrink_when_done_to = in_b}},
           thread_case{"equal lengths, whole", late, {}},
           thread_case{
               "equal lengths, a read failing in B", late, {.fail_when_done_from = late_in_b}},
       }) {
    const auto run = [&](std::size_t threads) {
      memory_source::options how = c.how;
      how.chunk = 100'000;
      how.at_once = true;
      memory_source source(c.input, how);
      dialogue_run done;
      memory_sink output;
      memory_sink errors;
      done.status = dialogue({source, output, errors, "\n", nullptr, [=] { return threads; }},
                             block_size / 4);
      done.output = output.written;
      done.errors = errors.written;
      EXPECT_EQ(source.offset(), c.input.size() - 1) << c.what << ", " << threads << " threads";
      return done;
    };
    const dialogue_run one = run(1);
    if (c.how.fail_when_done_from || c.how.shrink_when_done_to) {
      EXPECT_EQ(one.status, 1) << c.what;
    } else {
      EXPECT_TRUE(one.output == reference::dialogue(c.input)) << c.what;
    }
    for (const std::size_t threads : {2U, 3U, 5U, 8U}) {
      const dialogue_run many = run(threads);
      EXPECT_EQ(many.status, one.status) << c.what << ", " << threads << " threads";
      EXPECT_EQ(many.errors, one.errors) << c.what << ", " << threads << " threads";
      EXPECT_TRUE(many.output == one.output) << c.what << ", " << threads << " threads";
    }
  }
}

// A file found in parts and added in blocks by 2, 3, 5 and 8 threads gives
// the dialogue of one thread, byte for byte, also where a read fails in the
// middle of B or the file shrinks under the sum: the failure is the one that
// comes first in the order of the file, whichever thread met it; on every
// processor, on one and on two.
TEST(Dialogue, ManyThreadsGiveTheDialogueOfOne) {
  on_each_set_of_processors([](const char* processors) {
    SCOPED_TRACE(processors);
    many_threads_give_the_dialogue_of_one();
  });
}

}  // namespace
