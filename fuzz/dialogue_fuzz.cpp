// Any bytes on standard input: the dialogue writes exactly what the plain
// reference dialogue writes, and returns 0, whatever the size of the reads
// and the reader's blocks, from a "file" (read by one thread or two) or a
// "pipe".
//
// The first byte picks the block size of the reader (1 to 128, or the real
// one), the second how many bytes a read delivers at most, whether the input
// is a file, and whether two threads may read it (a file) or whether the
// words past a memory budget of the first byte's value go to a temporary
// file (a pipe); the rest is standard input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dialogue.h"
#include "fake_console.h"
#include "reference.h"
#include "text.h"

namespace {

void check(bool ok) {
  if (!ok) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  const std::size_t block = data[0] >= 0x80 ? block_size : std::size_t{1} + data[0];
  memory_source::options how;
  how.chunk = std::size_t{1} + (data[1] >> 2);
  how.file = (data[1] & 1) != 0;
  how.at_once = (data[1] & 2) != 0;
  const std::string input(reinterpret_cast<const char*>(data + 2), size - 2);

  memory_source source(input, how);
  memory_spill_space::options budget;
  budget.budget = data[0];
  memory_spill_space spill(budget);
  memory_sink output;
  memory_sink errors;
  check(dialogue({source, output, errors, "\n", how.at_once && !how.file ? &spill : nullptr},
                 block) == 0);
  check(output.written == reference::dialogue(input));
  check(errors.written.empty());
  return 0;
}
