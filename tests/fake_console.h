// A console in memory for the dialogue and the word reader: input handed out
// a few bytes at a time, from a "file" whose size is known or a "pipe", and
// output collected in strings, each side able to fail on cue.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>

#include "console.h"

class memory_source final : public byte_source {
 public:
  struct options {
    // At most this many bytes a read, as a pipe or a terminal delivers them.
    std::size_t chunk = std::size_t{1} << 20;
    // A regular file: its size is known.
    bool file = true;
    // A read of 0 (end of input) after this many bytes, then the rest: as at
    // a terminal where Ctrl-D is typed in the middle.
    std::optional<std::size_t> end_at;
  };

  explicit memory_source(std::string bytes) : memory_source(std::move(bytes), options{}) {}
  memory_source(std::string bytes, options how) : bytes_(std::move(bytes)), how_(how) {}

  std::size_t read(char* to, std::size_t n) override {
    ++reads_;
    std::size_t limit = bytes_.size();
    if (how_.end_at && at_ <= *how_.end_at) {
      if (at_ == *how_.end_at && !ended_once_) {
        ended_once_ = true;
        return 0;
      }
      limit = *how_.end_at;
    }
    const std::size_t got = std::min({n, how_.chunk, limit - at_});
    std::copy_n(bytes_.data() + at_, got, to);
    at_ += got;
    return got;
  }

  std::optional<std::uint64_t> bytes_left() override {
    if (!how_.file) {
      return std::nullopt;
    }
    return bytes_.size() - at_;
  }

  [[nodiscard]] std::size_t consumed() const { return at_; }
  [[nodiscard]] std::size_t reads() const { return reads_; }

 private:
  std::string bytes_;
  options how_;
  std::size_t at_ = 0;
  std::size_t reads_ = 0;
  bool ended_once_ = false;
};

class memory_sink final : public text_sink {
 public:
  // Fails with reason once more than capacity bytes would have been written.
  explicit memory_sink(std::size_t capacity = std::string::npos, std::string reason = {})
      : capacity_(capacity), reason_(std::move(reason)) {}

  void write(std::span<const std::string_view> texts) override {
    for (const std::string_view text : texts) {
      if (text.size() > capacity_ - std::min(capacity_, written.size())) {
        written.append(text.substr(0, capacity_ - written.size()));
        throw write_failure{reason_};
      }
      written.append(text);
    }
  }

  std::string written;

 private:
  std::size_t capacity_;
  std::string reason_;
};
