/*
 * Reads the console into one kept buffer, so a returned view holds only until the next call.
 */
#include "console_lines.h"

std::optional<std::string_view> console_lines::read(const reader& read_console) {
  for (;;) {
    if (!buffer_) {
      buffer_ = std::make_unique<char[]>(size_);
    }
    const console_read done = read_console(buffer_.get(), size_);
    if (done.got) {
      return std::string_view(buffer_.get(), *done.got);
    }
    if (done.error != refused_for_size || size_ <= least_size) {
      return std::nullopt;
    }
    size_ /= 2;
    // Emptied so that the next turn allocates at the halved size.
    buffer_.reset();
  }
}
