// A console in memory for the dialogue and the word readers: input handed
// out a few bytes at a time as a pipe or a terminal does, or read anywhere as
// a regular file is; output collected in strings; each side able to fail on
// cue.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "console.h"

class memory_source final : public byte_source, public file_input {
 public:
  struct options {
    // At most this many bytes a read, as a pipe or a terminal delivers them,
    // or as a network file system hands out a file at an offset.
    std::size_t chunk = std::size_t{1} << 20;
    // A regular file: read anywhere.
    bool file = true;
    // A read of 0 (end of input) after this many bytes, then the rest: as at
    // a terminal where Ctrl-D is typed in the middle.
    std::optional<std::size_t> end_at;
    // A file that shrinks to this size before the read at an offset with
    // this number (counted from 0).
    std::optional<std::size_t> shrink_after;
    std::size_t shrink_to = 0;
    // The read with this number (counted from 0, reads of every kind) fails.
    std::optional<std::size_t> fail_at;
    // Every read at an offset that reaches this far fails.
    std::optional<std::size_t> fail_from;
    // The first read at an offset that takes this byte fails, and later
    // ones succeed, as on a network file system that recovers.
    std::optional<std::size_t> fail_once_at;
    // Each read at an offset takes this long, as from a slow disk.
    std::chrono::microseconds read_time{0};
    // Several threads may read the file at once, as a real one.
    bool at_once = false;
    // Reads at an offset from here on wait until the words are found (done()
    // is called), so that a second thread cannot get there first whatever
    // the scheduler does; the wait has a bound, so that a fault fails fast.
    std::optional<std::size_t> held_until_done_from;
    // Once the words are found (done() is called): every read at an offset
    // that reaches this far fails, or the file shrinks to this size, as
    // under the comparison and the sum.
    std::optional<std::size_t> fail_when_done_from;
    std::optional<std::size_t> shrink_when_done_to;
    // The size that the file says it has, when it is not its true size.
    std::optional<std::uint64_t> size_hint;
  };

  static constexpr std::string_view failure_reason = "Input/output error";

  explicit memory_source(std::string bytes) : memory_source(std::move(bytes), options{}) {}
  memory_source(std::string bytes, options how) : bytes_(std::move(bytes)), how_(how) {}

  std::size_t read(char* to, std::size_t n) override {
    fail_on_cue();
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

  file_input* as_file() override { return how_.file ? this : nullptr; }

  std::uint64_t offset() override { return at_; }

  std::size_t read_at(std::uint64_t at, char* to, std::size_t n) override {
    if (how_.read_time.count() != 0) {
      std::this_thread::sleep_for(how_.read_time);
    }
    std::unique_lock<std::mutex> one_at_a_time(lock_);
    if (how_.held_until_done_from && at >= *how_.held_until_done_from &&
        !found_.wait_for(one_at_a_time, std::chrono::seconds(60), [this] { return done_; })) {
      throw read_failure{"held past its bound: the words were never found"};
    }
    if (how_.fail_from && at + n > *how_.fail_from) {
      throw read_failure{std::string(failure_reason)};
    }
    if (done_ && how_.fail_when_done_from && at + n > *how_.fail_when_done_from) {
      throw read_failure{std::string(failure_reason)};
    }
    if (how_.fail_once_at && at <= *how_.fail_once_at && *how_.fail_once_at < at + n) {
      how_.fail_once_at.reset();
      throw read_failure{std::string(failure_reason)};
    }
    if (how_.shrink_after && reads_at_++ == *how_.shrink_after) {
      bytes_.resize(std::min(bytes_.size(), how_.shrink_to));
    }
    fail_on_cue();
    if (at >= bytes_.size()) {
      return 0;
    }
    const std::size_t got = std::min({n, how_.chunk, bytes_.size() - static_cast<std::size_t>(at)});
    std::copy_n(bytes_.data() + at, got, to);
    read_at_bytes_ += got;
    return got;
  }

  void set_offset(std::uint64_t at) override { at_ = static_cast<std::size_t>(at); }

  void done() override {
    {
      const std::lock_guard<std::mutex> one_at_a_time(lock_);
      done_ = true;
      if (how_.shrink_when_done_to) {
        bytes_.resize(std::min(bytes_.size(), *how_.shrink_when_done_to));
      }
    }
    found_.notify_all();
  }

  [[nodiscard]] bool reads_at_once() const override { return how_.at_once; }

  std::uint64_t size_hint() override { return how_.size_hint.value_or(bytes_.size()); }

  [[nodiscard]] std::size_t consumed() const { return at_; }
  [[nodiscard]] std::size_t reads() const { return reads_; }

  // How many bytes the reads at an offset have handed out, by every thread.
  [[nodiscard]] std::size_t read_at_bytes() {
    const std::lock_guard<std::mutex> one_at_a_time(lock_);
    return read_at_bytes_;
  }

 private:
  void fail_on_cue() {
    if (how_.fail_at && reads_ == *how_.fail_at) {
      ++reads_;
      throw read_failure{std::string(failure_reason)};
    }
    ++reads_;
  }

  std::string bytes_;
  options how_;
  std::size_t at_ = 0;
  std::size_t reads_ = 0;
  std::size_t reads_at_ = 0;
  std::size_t read_at_bytes_ = 0;
  bool ended_once_ = false;
  std::mutex lock_;
  std::condition_variable found_;
  bool done_ = false;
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

// A temporary file in memory that takes room bytes, then fails as a full
// disk does.
class memory_spill_file final : public spill_file {
 public:
  static constexpr std::string_view full_reason = "No space left on device";

  memory_spill_file(std::string directory, std::size_t room)
      : directory_(std::move(directory)), room_(room) {}

  void append(const char* from, std::size_t n) override {
    if (n > room_ - std::min(room_, bytes.size())) {
      throw spill_failure{directory_, std::string(full_reason)};
    }
    bytes.append(from, n);
  }

  std::size_t read_at(std::uint64_t at, char* to, std::size_t n) override {
    if (at >= bytes.size()) {
      return 0;
    }
    const std::size_t got = std::min(n, bytes.size() - static_cast<std::size_t>(at));
    std::copy_n(bytes.data() + at, got, to);
    return got;
  }

  std::string bytes;

 private:
  std::string directory_;
  std::size_t room_;
};

// A memory budget and temporary files in memory, each able to fail on cue.
class memory_spill_space final : public spill_space {
 public:
  static constexpr std::string_view directory = "/tmp/spill";

  struct options {
    std::uint64_t budget = 0;
    // What a temporary file takes before it is full.
    std::size_t file_room = std::string::npos;
    // No temporary file can be made: the directory is missing.
    bool missing = false;
    // The budget was set to this, which is not a size.
    std::optional<std::string> bad_setting;
  };

  explicit memory_spill_space(options how) : how_(std::move(how)) {}

  std::uint64_t memory_budget() override {
    if (how_.bad_setting) {
      throw bad_memory_setting{"NAGYSZAM_MEMORY", *how_.bad_setting};
    }
    return how_.budget;
  }

  std::unique_ptr<spill_file> make_file() override {
    if (how_.missing) {
      throw spill_failure{std::string(directory), "No such file or directory"};
    }
    ++files_made;
    return std::make_unique<memory_spill_file>(std::string(directory), how_.file_room);
  }

  std::size_t files_made = 0;

 private:
  options how_;
};
