// The sizes of the reads at a Windows console, against consoles played
// here: one that keeps half as many characters as the bytes asked for, one
// that refuses large reads, one that refuses every read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console_lines.h"

namespace {

// The codes of failures as Windows gives them.
constexpr std::uint32_t error_invalid_handle = 6;
constexpr std::uint32_t error_not_enough_memory = 8;  // a read refused for its size
constexpr std::uint32_t error_outofmemory = 14;

// A console with a line typed: a read of n bytes takes at most n / 2
// characters of it (UTF-16), and a read of refused_from bytes or more is
// refused for its size.
struct played_console {
  std::string line;
  std::size_t refused_from = SIZE_MAX;
  std::vector<std::size_t> asked;

  console_read operator()(char* to, std::size_t n) {
    asked.push_back(n);
    if (n >= refused_from) {
      return {std::nullopt, error_not_enough_memory};
    }
    const std::size_t got = std::min(line.size(), n / 2);
    std::copy_n(line.data(), got, to);
    return {got, false};
  }
};

// The sizes from the first read's, halved each time, down to `last`.
std::vector<std::size_t> halvings_to(std::size_t last) {
  std::vector<std::size_t> sizes;
  for (std::size_t n = console_lines::first_size; n >= last; n /= 2) {
    sizes.push_back(n);
  }
  return sizes;
}

TEST(ConsoleLines, ALineAsLongAsTheConsoleKeepsIsTakenInOneRead) {
  played_console console{std::string(8'388'608, '7'), SIZE_MAX, {}};
  console_lines lines;
  const std::optional<std::string_view> line = lines.read(std::ref(console));
  ASSERT_TRUE(line);
  EXPECT_EQ(line->size(), console.line.size());
  EXPECT_EQ(console.asked, std::vector<std::size_t>{console_lines::first_size});
}

TEST(ConsoleLines, ARefusalForSizeHalvesTheReadAndTheSizeStays) {
  // Before Windows 8: reads of 64 KiB and more are refused. Halving keeps
  // 16 Ki characters of a line, where going to the floor would keep 2 Ki.
  played_console console{std::string(20'000, '5'), std::size_t{64} << 10, {}};
  console_lines lines;
  const std::optional<std::string_view> line = lines.read(std::ref(console));
  ASSERT_TRUE(line);
  EXPECT_EQ(line->size(), std::size_t{16} << 10);
  EXPECT_EQ(console.asked, halvings_to(std::size_t{32} << 10));
  // The next line is asked for at the size that the console took.
  console.asked.clear();
  ASSERT_TRUE(lines.read(std::ref(console)));
  EXPECT_EQ(console.asked, std::vector<std::size_t>{std::size_t{32} << 10});
}

TEST(ConsoleLines, AConsoleThatRefusesEveryReadFailsAtTheFloor) {
  played_console console{"123\r\n", 0, {}};
  console_lines lines;
  EXPECT_FALSE(lines.read(std::ref(console)));
  EXPECT_EQ(console.asked, halvings_to(console_lines::least_size));
  EXPECT_EQ(lines.size(), console_lines::least_size);
}

TEST(ConsoleLines, AFailureForAnotherReasonIsNoRefusalForSize) {
  // Out of memory is not the console's refusal of a size: halving would not
  // help.
  for (const std::uint32_t error : {error_invalid_handle, error_outofmemory}) {
    std::vector<std::size_t> asked;
    console_lines lines;
    EXPECT_FALSE(lines.read([&](char*, std::size_t n) -> console_read {
      asked.push_back(n);
      return {std::nullopt, error};
    })) << error;
    EXPECT_EQ(asked, std::vector<std::size_t>{console_lines::first_size}) << error;
  }
}

}  // namespace
