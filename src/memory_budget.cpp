#include "memory_budget.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <vector>

#include "platform.h"

namespace {

constexpr std::uint64_t mebibyte = std::uint64_t{1} << 20;

std::uint64_t less_margin(std::uint64_t group) {
  // The group also holds the program itself, the page cache of what it
  // reads and writes, and whatever else runs in it.
  return group - std::min(group, std::max(group / 4, 16 * mebibyte));
}

// The lines of a text, and the fields of a line split at blanks.
std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> parts;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find(at), text.size());
    parts.push_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return parts;
}

std::optional<std::uint64_t> whole_number(std::string_view text) {
  std::uint64_t n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return n;
}

// A limit file's value: a number, or "max" for none.
std::uint64_t limit_in(const std::string& text) {
  std::string_view value = text;
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) {
    value.remove_suffix(1);
  }
  return whole_number(value).value_or(memory_limits::none);
}

// The mounts of control group hierarchies: v2 ("cgroup2") and v1 with the
// memory controller, each as its root within the hierarchy and where it is
// mounted.
struct group_mount {
  bool v2;
  std::string root;
  std::string at;
};

std::vector<group_mount> group_mounts(const std::string& mountinfo) {
  std::vector<group_mount> mounts;
  for (const std::string_view line : split(mountinfo, '\n')) {
    const std::vector<std::string_view> fields = split(line, ' ');
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 5 || fields.end() - dash < 4) {
      continue;
    }
    const std::string_view type = dash[1];
    const std::vector<std::string_view> options = split(dash[3], ',');
    const bool v1_memory =
        type == "cgroup" && std::find(options.begin(), options.end(), "memory") != options.end();
    if (type == "cgroup2" || v1_memory) {
      mounts.push_back({type == "cgroup2", std::string(fields[3]), std::string(fields[4])});
    }
  }
  return mounts;
}

}  // namespace

std::uint64_t memory_budget(const memory_limits& limits) {
  std::uint64_t budget = memory_limits::none;
  if (limits.address_space != memory_limits::none) {
    budget = std::min(budget, limits.address_space / 2);
  }
  if (limits.data_segment != memory_limits::none) {
    budget = std::min(budget, limits.data_segment / 2);
  }
  if (limits.group != memory_limits::none) {
    budget = std::min(budget, less_margin(limits.group));
  }
  if (limits.physical != 0) {
    budget = std::min(budget, limits.physical / 4 * 3);
    budget = std::min(budget, std::max(limits.available, limits.physical / 8));
  }
  return budget;
}

std::optional<std::uint64_t> memory_setting(std::string_view text, std::uint64_t physical) {
  if (!text.empty() && text.back() == '%') {
    const std::optional<std::uint64_t> percent = whole_number(text.substr(0, text.size() - 1));
    if (!percent || physical == 0 || *percent > memory_limits::none / physical) {
      return std::nullopt;
    }
    return physical * *percent / 100;
  }
  unsigned shift = 0;
  if (!text.empty()) {
    const std::string_view units = "KMGT";
    const std::size_t unit = units.find(static_cast<char>(text.back() & ~0x20));
    if (unit != std::string_view::npos) {
      shift = 10 * static_cast<unsigned>(unit + 1);
      text.remove_suffix(1);
    }
  }
  const std::optional<std::uint64_t> n = whole_number(text);
  if (!n || *n > memory_limits::none >> shift) {
    return std::nullopt;
  }
  return *n << shift;
}

std::uint64_t control_group_limit(const std::function<std::string(const std::string&)>& read) {
  const std::vector<group_mount> mounts = group_mounts(read("/proc/self/mountinfo"));
  std::uint64_t limit = memory_limits::none;
  const std::string groups = read("/proc/self/cgroup");
  for (const std::string_view line : split(groups, '\n')) {
    // hierarchy:controllers:path, with no controllers for v2
    const std::vector<std::string_view> fields = split(line, ':');
    if (fields.size() != 3) {
      continue;
    }
    const bool v2 = fields[0] == "0" && fields[1].empty();
    const std::vector<std::string_view> controllers = split(fields[1], ',');
    if (!v2 && std::find(controllers.begin(), controllers.end(), "memory") == controllers.end()) {
      continue;
    }
    const std::string_view path = fields[2];
    for (const group_mount& mount : mounts) {
      if (mount.v2 != v2 || path.substr(0, mount.root.size()) != mount.root) {
        continue;
      }
      // From the process's group up to the root of what is mounted.
      std::string below(path.substr(mount.root == "/" ? 0 : mount.root.size()));
      for (;;) {
        const std::string group = mount.at + below;
        if (v2) {
          limit = std::min({limit, limit_in(read(group + "/memory.max")),
                            limit_in(read(group + "/memory.high"))});
        } else {
          limit = std::min(limit, limit_in(read(group + "/memory.limit_in_bytes")));
        }
        const std::size_t slash = below.rfind('/');
        if (below.empty() || slash == std::string::npos) {
          break;
        }
        below.resize(slash);
      }
    }
  }
  return limit;
}

std::uint64_t system_spill_space::memory_budget() {
  if (!budget_) {
    const std::string name(memory_setting_name);
    const char* setting = std::getenv(name.c_str());
    if (setting == nullptr) {
      budget_ = ::memory_budget(platform::system_memory());
    } else {
      // The system is asked only for a percentage of its memory.
      const std::string_view text = setting;
      const bool percentage = !text.empty() && text.back() == '%';
      budget_ = memory_setting(text, percentage ? platform::system_memory().physical : 0);
      if (!budget_) {
        throw bad_memory_setting{name, setting};
      }
    }
  }
  return *budget_;
}

std::unique_ptr<spill_file> system_spill_space::make_file() { return platform::temporary_file(); }
