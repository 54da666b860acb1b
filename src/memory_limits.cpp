#include "memory_limits.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>
#include <vector>

namespace {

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

// A limit file's value, on its first line: a number, or "max" for none.
std::uint64_t limit_in(const system_lines& lines, const std::string& path) {
  std::uint64_t limit = memory_limits::none;
  bool first = true;
  lines(path, [&](std::string_view value) {
    if (std::exchange(first, false)) {
      while (!value.empty() && value.back() == ' ') {
        value.remove_suffix(1);
      }
      limit = whole_number(value).value_or(memory_limits::none);
    }
  });
  return limit;
}

// The mounts of control group hierarchies: v2 ("cgroup2") and v1 with the
// given controller, each as its root within the hierarchy and where it is
// mounted.
struct group_mount {
  bool v2;
  std::string root;
  std::string at;
};

// Of a host's thousands of mounts, only these are kept.
std::vector<group_mount> group_mounts(const system_lines& lines, std::string_view controller) {
  std::vector<group_mount> mounts;
  lines("/proc/self/mountinfo", [&](std::string_view line) {
    const std::vector<std::string_view> fields = split(line, ' ');
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 5 || fields.end() - dash < 4) {
      return;
    }
    const std::string_view type = dash[1];
    const std::vector<std::string_view> options = split(dash[3], ',');
    const bool v1_controller =
        type == "cgroup" && std::find(options.begin(), options.end(), controller) != options.end();
    if (type == "cgroup2" || v1_controller) {
      mounts.push_back({type == "cgroup2", std::string(fields[3]), std::string(fields[4])});
    }
  });
  return mounts;
}

}  // namespace

std::optional<std::uint64_t> whole_number(std::string_view text) {
  std::uint64_t n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return n;
}

std::uint64_t soft_limit(std::uint64_t soft, std::uint64_t unlimited) {
  return soft == unlimited ? memory_limits::none : soft;
}

std::uint64_t meminfo_field(std::string_view meminfo, std::string_view field) {
  // At the start of a line: "MemAvailable:" is no "Available:".
  for (std::size_t at = meminfo.find(field); at != std::string_view::npos;
       at = meminfo.find(field, at + 1)) {
    if (at == 0 || meminfo[at - 1] == '\n') {
      std::string_view value = meminfo.substr(at + field.size());
      value.remove_prefix(std::min(value.find_first_not_of(' '), value.size()));
      std::uint64_t kib = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), kib);
      if (error != std::errc{} || kib > memory_limits::none >> 10) {
        return 0;
      }
      return kib << 10;  // the figures are in kB
    }
  }
  return 0;
}

std::vector<control_group> control_groups(const system_lines& lines, std::string_view controller) {
  const std::vector<group_mount> mounts = group_mounts(lines, controller);
  // The process's groups: v2's, and v1's of the controller.
  struct process_group {
    bool v2;
    std::string path;
  };
  std::vector<process_group> groups;
  lines("/proc/self/cgroup", [&](std::string_view line) {
    // hierarchy:controllers:path, with no controllers for v2
    const std::vector<std::string_view> fields = split(line, ':');
    if (fields.size() != 3) {
      return;
    }
    const bool v2 = fields[0] == "0" && fields[1].empty();
    const std::vector<std::string_view> controllers = split(fields[1], ',');
    if (v2 || std::find(controllers.begin(), controllers.end(), controller) != controllers.end()) {
      groups.push_back({v2, std::string(fields[2])});
    }
  });
  std::vector<control_group> found;
  for (const auto& [v2, path] : groups) {
    for (const group_mount& mount : mounts) {
      if (mount.v2 != v2 || path.substr(0, mount.root.size()) != mount.root) {
        continue;
      }
      // From the process's group up to the root of what is mounted.
      std::string below(path.substr(mount.root == "/" ? 0 : mount.root.size()));
      for (;;) {
        found.push_back({v2, mount.at + below});
        const std::size_t slash = below.rfind('/');
        if (below.empty() || slash == std::string::npos) {
          break;
        }
        below.resize(slash);
      }
    }
  }
  return found;
}

std::uint64_t control_group_limit(const system_lines& lines) {
  std::uint64_t limit = memory_limits::none;
  for (const auto& [v2, folder] : control_groups(lines, "memory")) {
    if (v2) {
      limit = std::min({limit, limit_in(lines, folder + "/memory.max"),
                        limit_in(lines, folder + "/memory.high")});
    } else {
      limit = std::min(limit, limit_in(lines, folder + "/memory.limit_in_bytes"));
    }
  }
  return limit;
}
