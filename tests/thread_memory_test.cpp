// A second thread that gets no memory, or that cannot be started for want of
// it, costs only speed: the first reads the file alone, and the words, their
// positions and the dialogue are those of one reader. While armed, every
// allocation outside the main thread fails, or the main thread's
// allocations of the sizes that starting the second thread asks for.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "columns.h"
#include "dialogue.h"
#include "fake_console.h"
#include "file_words.h"
#include "random_operands.h"

namespace {

const std::thread::id main_thread = std::this_thread::get_id();
std::atomic<bool> other_threads_get_no_memory{false};

// The sizes of the main thread's allocations while recording; while
// refusing, the main thread gets none of those sizes.
enum class watch { off, recording, refusing };
std::atomic<watch> main_thread_watch{watch::off};
std::array<std::size_t, 16> recorded{};
std::size_t recorded_count = 0;

// While counting, the main thread's allocations in order: their sizes, and
// the one with this number (from 0) refused.
std::atomic<bool> counting{false};
std::array<std::size_t, 4096> counted{};
std::size_t counted_count = 0;
std::size_t refused_at = ~std::size_t{0};

}  // namespace

void* operator new(std::size_t n) {
  if (other_threads_get_no_memory && std::this_thread::get_id() != main_thread) {
    throw std::bad_alloc();
  }
  if (counting && std::this_thread::get_id() == main_thread) {
    const std::size_t k = counted_count++;
    if (k < counted.size()) {
      counted.at(k) = n;
    }
    if (k == refused_at) {
      throw std::bad_alloc();
    }
  }
  if (main_thread_watch != watch::off && std::this_thread::get_id() == main_thread) {
    if (main_thread_watch == watch::recording && recorded_count < recorded.size()) {
      recorded.at(recorded_count++) = n;
    } else if (main_thread_watch == watch::refusing &&
               std::find(recorded.begin(),
                         recorded.begin() + static_cast<std::ptrdiff_t>(recorded_count),
                         n) != recorded.begin() + static_cast<std::ptrdiff_t>(recorded_count)) {
      throw std::bad_alloc();
    }
  }
  if (void* p = std::malloc(n == 0 ? 1 : n)) {
    return p;
  }
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }

void operator delete(void* p, std::size_t /*n*/) noexcept { std::free(p); }

namespace {

struct found {
  file_word a;
  file_word b;
  std::uint64_t position;
  bool operator==(const found& other) const {
    return a.offset == other.a.offset && a.length == other.a.length && b.offset == other.b.offset &&
           b.length == other.b.length && position == other.position;
  }
};

found find_two(const std::string& input, bool at_once, std::size_t block) {
  memory_source source(input, {.chunk = 1000, .at_once = at_once});
  file_word_finder words(source, block);
  const file_word a = words.next_word();
  const file_word b = words.next_word();
  return {a, b, words.position()};
}

// A dialogue run with a second thread short of memory, against the same
// dialogue of one reader.
void expect_the_dialogue_of_one_reader(const std::string& input, std::size_t block, int status,
                                       const memory_sink& output, const memory_sink& errors) {
  memory_source one_reader(input, {.chunk = 1000});
  memory_sink expected;
  memory_sink no_errors;
  EXPECT_EQ(dialogue({one_reader, expected, no_errors, "\n"}, block), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(output.written, expected.written);
  EXPECT_EQ(errors.written, "");
}

}  // namespace

TEST(SecondThread, WithoutMemoryLeavesTheWordsToTheFirst) {
  constexpr std::size_t block = 64;
  std::mt19937_64 rng(23);
  // Words before, across and after the middle of a file of many blocks.
  for (const auto& [before, a_length, b_length] : {std::array<std::size_t, 3>{0, 40 * block, 3},
                                                   {3, 10, 60 * block},
                                                   {30 * block + 5, 7, 20 * block}}) {
    std::string input(before, ' ');
    input.append(uniform_digits(rng, a_length)).append("\n");
    input.append(uniform_digits(rng, b_length)).append("\n");
    input.append(50 * block, ' ');
    SCOPED_TRACE("A at " + std::to_string(before));
    const found alone = find_two(input, false, block);
    other_threads_get_no_memory = true;
    const found starved = find_two(input, true, block);

    memory_source source(input, {.chunk = 1000, .at_once = true});
    memory_sink output;
    memory_sink errors;
    const int status = dialogue({source, output, errors, "\n"}, block);
    other_threads_get_no_memory = false;

    EXPECT_TRUE(starved == alone);
    expect_the_dialogue_of_one_reader(input, block, status, output, errors);
  }
}

TEST(SecondThread, ThatCannotBeStartedLeavesTheWordsToTheFirst) {
  constexpr std::size_t block = 64;
  std::mt19937_64 rng(27);
  std::string input = "  ";
  input.append(uniform_digits(rng, 30 * block)).append("\n");
  input.append(uniform_digits(rng, 40 * block)).append("\n");
  input.append(20 * block, ' ');
  // What starting the second thread allocates: whatever the finder asks
  // for beside its buffer of a block.
  {
    memory_source source(input, {.chunk = 1000, .at_once = true});
    main_thread_watch = watch::recording;
    const file_word_finder words(source, block);
    main_thread_watch = watch::off;
  }
  recorded_count = static_cast<std::size_t>(
      std::remove(recorded.begin(), recorded.begin() + static_cast<std::ptrdiff_t>(recorded_count),
                  block) -
      recorded.begin());
  ASSERT_NE(recorded_count, 0U) << "no second thread was started";

  const found alone = find_two(input, false, block);
  memory_source source(input, {.chunk = 1000, .at_once = true});
  memory_sink output;
  memory_sink errors;
  // The kernel set is chosen before, so that its list, of a size that the
  // finder's list of threads may share, is not refused.
  static_cast<void>(active_kernel_set());
  main_thread_watch = watch::refusing;
  const found refused = find_two(input, true, block);
  const int status = dialogue({source, output, errors, "\n"}, block);
  main_thread_watch = watch::off;

  EXPECT_TRUE(refused == alone);
  expect_the_dialogue_of_one_reader(input, block, status, output, errors);
}

// Each allocation of the main thread refused in turn, while three threads
// find the words of a file in parts, scan a long equal prefix and work out
// the sum's blocks: the dialogue is one thread's, or "out of memory" where
// the allocation refused is of a size that one thread also asks for. A
// thread's own start, its readers and its blocks in flight cost only speed;
// a refusal right after a thread has started leaves no running thread
// behind (which would end the process).
TEST(SecondThread, EachAllocationRefusedInTurnGivesOneThreadsDialogueOrOutOfMemory) {
  std::mt19937_64 rng(28);
  std::string x = uniform_digits(rng, 12 * block_size);
  x.front() = '1';
  std::string y = uniform_digits(rng, 12 * block_size - 9);
  y.front() = '2';
  const auto join = [](std::initializer_list<std::string_view> pieces) {
    std::string joined;
    for (const std::string_view piece : pieces) {
      joined.append(piece);
    }
    return joined;
  };
  for (const std::string& input : {join({x, "4\n", x, "5\n"}), join({"-", x, "4 ", x, "5\n"}),
                                   join({"-", x, "\n", y, "\n"})}) {
    const auto run = [&](std::size_t threads, memory_sink& output, memory_sink& errors) {
      memory_source source(input, {.chunk = 1 << 20, .at_once = true});
      static_cast<void>(active_kernel_set());
      counted_count = 0;
      counting = true;
      const int status = dialogue({source, output, errors, "\n", nullptr, [=] { return threads; }});
      counting = false;
      return status;
    };
    memory_sink one_output;
    memory_sink one_errors;
    ASSERT_EQ(run(1, one_output, one_errors), 0);
    const std::vector<std::size_t> one_thread_sizes(
        counted.begin(), counted.begin() + static_cast<std::ptrdiff_t>(counted_count));
    memory_sink many_output;
    memory_sink many_errors;
    ASSERT_EQ(run(3, many_output, many_errors), 0);
    ASSERT_TRUE(many_output.written == one_output.written);
    const std::vector<std::size_t> sizes(
        counted.begin(), counted.begin() + static_cast<std::ptrdiff_t>(counted_count));
    ASSERT_LT(sizes.size(), counted.size());
    ASSERT_GT(sizes.size(), one_thread_sizes.size()) << "no thread was started";
    for (std::size_t k = 0; k < sizes.size(); ++k) {
      memory_sink output;
      memory_sink errors;
      refused_at = k;
      const int status = run(3, output, errors);
      refused_at = ~std::size_t{0};
      const std::string what = input.substr(0, 2) + ", allocation " + std::to_string(k) + " of " +
                               std::to_string(sizes[k]) + " bytes refused";
      if (status == 0) {
        EXPECT_TRUE(output.written == one_output.written) << what;
      } else {
        EXPECT_EQ(errors.written, "nagyszam: out of memory\n") << what;
        EXPECT_EQ(one_output.written.substr(0, output.written.size()), output.written) << what;
        EXPECT_NE(std::find(one_thread_sizes.begin(), one_thread_sizes.end(), sizes[k]),
                  one_thread_sizes.end())
            << what << ": a size that only threads ask for";
      }
    }
  }
}
