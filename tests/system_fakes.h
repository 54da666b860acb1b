// What a test gives the program for what it reads of the system: files as
// the system shows them, and a variable of its environment.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "control_groups.h"

// Files by path, read a line at a time; a path not given is not there.
inline system_lines files_of(const std::map<std::string, std::string>& files) {
  return [files](const std::string& path, const std::function<void(std::string_view)>& line) {
    const auto found = files.find(path);
    if (found == files.end()) {
      return;
    }
    std::string_view text = found->second;
    while (!text.empty()) {
      const std::size_t end = std::min(text.find('\n'), text.size());
      line(text.substr(0, end));
      text.remove_prefix(std::min(end + 1, text.size()));
    }
  };
}

// A variable of the environment, set or unset while this lives and put back
// as it was after, also when a failed assertion leaves the test early.
class scoped_variable {
 public:
  explicit scoped_variable(std::string name) : name_(std::move(name)) {
    if (const char* before = std::getenv(name_.c_str())) {
      before_ = before;
    }
  }
  scoped_variable(const scoped_variable&) = delete;
  scoped_variable& operator=(const scoped_variable&) = delete;
  ~scoped_variable() { set(before_); }

  void set(const std::optional<std::string>& value) const {
#ifdef _WIN32
    ::_putenv_s(name_.c_str(), value ? value->c_str() : "");
#else
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
#endif
  }

 private:
  std::string name_;
  std::optional<std::string> before_;
};
