#include "control_groups.h"

#include <algorithm>
#include <utility>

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
  return whole_number(first_line(lines, path)).value_or(memory_limits::none);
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

std::string first_line(const system_lines& lines, const std::string& path) {
  std::string line;
  bool first = true;
  lines(path, [&](std::string_view text) {
    if (std::exchange(first, false)) {
      line = text.substr(0, text.find_last_not_of(' ') + 1);
    }
  });
  return line;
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

std::uint64_t quota_cores(std::string_view quota, std::string_view period) {
  const std::optional<std::uint64_t> q = whole_number(quota);
  const std::optional<std::uint64_t> p = whole_number(period);
  if (!q || !p || *q == 0 || *p == 0) {
    return 0;
  }
  return *q / *p + (*q % *p != 0 ? 1 : 0);
}

std::uint64_t control_group_cores(const system_lines& lines) {
  std::uint64_t least = 0;
  for (const auto& [v2, folder] : control_groups(lines, "cpu")) {
    std::uint64_t cores = 0;
    if (v2) {
      const std::string line = first_line(lines, folder + "/cpu.max");
      const std::size_t blank = std::min(line.find(' '), line.size());
      cores = quota_cores(std::string_view(line).substr(0, blank),
                          std::string_view(line).substr(std::min(blank + 1, line.size())));
    } else {
      cores = quota_cores(first_line(lines, folder + "/cpu.cfs_quota_us"),
                          first_line(lines, folder + "/cpu.cfs_period_us"));
    }
    if (cores != 0) {
      least = least == 0 ? cores : std::min(least, cores);
    }
  }
  return least;
}
