// The temporary file of the platform layer: what is appended in pieces is
// read back where it lies, past 4 GiB too.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform.h"

namespace {

std::string read_back(spill_file& file, std::uint64_t at, std::size_t n) {
  std::string bytes(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    const std::size_t more = file.read_at(at + got, bytes.data() + got, n - got);
    if (more == 0) {
      break;
    }
    got += more;
  }
  bytes.resize(got);
  return bytes;
}

TEST(TemporaryFile, WhatIsAppendedIsReadBackWhereItLies) {
  const std::unique_ptr<spill_file> file = platform::temporary_file();
  std::string all;
  for (std::size_t i = 0; i < 200; ++i) {
    const std::string piece(1 + i * 997 % 5000, static_cast<char>('0' + i % 10));
    file->append(piece.data(), piece.size());
    all += piece;
  }
  EXPECT_TRUE(read_back(*file, 0, all.size() + 10) == all);
  EXPECT_EQ(read_back(*file, 12345, 100), all.substr(12345, 100));
}

#ifdef _WIN32
// Offsets are 64-bit on the way down to the system: a word past 4 GiB does
// not overwrite its own head.
TEST(TemporaryFile, BytesPastFourGibibytesLieThereAndNotAtTheHead) {
  const std::unique_ptr<spill_file> file = platform::temporary_file();
  const std::string piece(std::size_t{64} << 20, '7');
  for (int i = 0; i < 64; ++i) {
    file->append(piece.data(), piece.size());
  }
  file->append("0123456789", 10);
  EXPECT_EQ(read_back(*file, (std::uint64_t{1} << 32) + 3, 4), "3456");
  EXPECT_EQ(read_back(*file, 0, 10), "7777777777");
}
#endif

}  // namespace
