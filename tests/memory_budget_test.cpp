// The memory budget: the setting that overrides it, the rule that combines
// the system's limits, and the limit of the process's control group.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "control_groups.h"
#include "memory_budget.h"
#include "memory_limits.h"
#include "platform.h"
#include "system_fakes.h"

namespace {

constexpr std::uint64_t mib = std::uint64_t{1} << 20;
constexpr std::uint64_t gib = std::uint64_t{1} << 30;
constexpr std::uint64_t none = memory_limits::none;

// The texts are read against a physical memory of 8 GiB, so 25% comes to 2 GiB. Suffixes multiply
// by powers of 1024, so 2T is 2048 GiB; signs, spaces, fractions and unknown suffixes give
// nullopt. 18446744073709551615 is the greatest 64-bit value and still fits; one more does not,
// and 16777216T is 2^24 times 2^40, or 2^64, which must be refused and not wrap round to 0.
TEST(MemoryBudget, SettingsAreSizes) {
  struct setting_case {
    const char* text;
    std::optional<std::uint64_t> size;
  };
  for (const setting_case& c : {
           setting_case{"0", 0},
           setting_case{"12", 12},
           setting_case{"16K", 16 << 10},
           setting_case{"16k", 16 << 10},
           setting_case{"16M", 16 * mib},
           setting_case{"3G", 3 * gib},
           setting_case{"2T", 2048 * gib},
           setting_case{"25%", 2 * gib},
           setting_case{"100%", 8 * gib},
           setting_case{"18446744073709551615", none},
           setting_case{"", std::nullopt},
           setting_case{"junk", std::nullopt},
           setting_case{"M", std::nullopt},
           setting_case{"%", std::nullopt},
           setting_case{"-1", std::nullopt},
           setting_case{"+5", std::nullopt},
           setting_case{" 5", std::nullopt},
           setting_case{"5 ", std::nullopt},
           setting_case{"1.5G", std::nullopt},
           setting_case{"16MB", std::nullopt},
           setting_case{"16P", std::nullopt},
           setting_case{"18446744073709551616", std::nullopt},
           setting_case{"16777216T", std::nullopt},
           setting_case{"99999999999999999999%", std::nullopt},
       }) {
    EXPECT_EQ(memory_setting(c.text, 8 * gib), c.size) << '"' << c.text << '"';
  }
  // A percentage of a physical memory that the system does not tell.
  EXPECT_EQ(memory_setting("50%", 0), std::nullopt);
}

// The expected figures fit these rules: what is available counts, but no less than an eighth and
// no more than three quarters of physical memory; an address-space or data cap gives half of
// itself; a control group gives three quarters, or its limit less 16 MiB where that is lower;
// addressable memory gives a quarter. The least of these is the budget.
TEST(MemoryBudget, TheLeastOfWhatTheSystemAllows) {
  struct limits_case {
    const char* what;
    // Fields that a case does not name keep the defaults of memory_limits, which the first case
    // expects to yield no limit at all.
    memory_limits limits;
    std::uint64_t budget;
  };
  // With 24 GiB of physical memory the bounds are 3 and 18 GiB, so 20 available gives 18, 1 gives
  // 3 and 5 stays 5. A group of 256 MiB gives 192; one of 32 gives 32 - 16 = 16, below its three
  // quarters of 24; one of 8 gives 0 and must not wrap below zero. For 32 bits with 512 MiB
  // available, the lower bound of 3 GiB still comes from the whole 24 GiB and is then cut to 1
  // GiB.
  for (const limits_case& c : {
           limits_case{"nothing said", {}, none},
           limits_case{"plenty available", {.physical = 24 * gib, .available = 20 * gib}, 18 * gib},
           limits_case{"little available", {.physical = 24 * gib, .available = 1 * gib}, 3 * gib},
           limits_case{"some available", {.physical = 24 * gib, .available = 5 * gib}, 5 * gib},
           limits_case{"an address-space cap",
                       {.address_space = 64 * mib, .physical = 24 * gib, .available = 20 * gib},
                       32 * mib},
           limits_case{"a data cap",
                       {.data_segment = 100 * mib, .physical = 24 * gib, .available = 20 * gib},
                       50 * mib},
           limits_case{"a group of 256 MiB",
                       {.group = 256 * mib, .physical = 24 * gib, .available = 20 * gib},
                       192 * mib},
           limits_case{"a group of 32 MiB", {.group = 32 * mib}, 16 * mib},
           limits_case{"a group smaller than the margin", {.group = 8 * mib}, 0},
           // A 32-bit process addresses 4 GiB, whatever memory the machine has.
           limits_case{"32 bits, 4 GiB of memory",
                       {.physical = 4 * gib, .available = 3 * gib, .addressable = 4 * gib},
                       1 * gib},
           limits_case{"32 bits, 8 GiB of memory",
                       {.physical = 8 * gib, .available = 6 * gib, .addressable = 4 * gib},
                       1 * gib},
           limits_case{"32 bits, 24 GiB of memory",
                       {.physical = 24 * gib, .available = 20 * gib, .addressable = 4 * gib},
                       1 * gib},
           limits_case{"32 bits, little available",
                       {.physical = 24 * gib, .available = 512 * mib, .addressable = 4 * gib},
                       1 * gib},
           limits_case{"32 bits, 1 GiB of memory",
                       {.physical = 1 * gib, .available = 600 * mib, .addressable = 4 * gib},
                       600 * mib},
           limits_case{"32 bits under an address-space cap",
                       {.address_space = 1 * gib,
                       .physical = 8 * gib,
                       .available = 6 * gib,
                       .addressable = 4 * gib},
                       512 * mib},
       }) {
    EXPECT_EQ(memory_budget(c.limits), c.budget) << c.what;
  }
}

// A setting may hold at most a quarter of what pointers address: 8 GiB under a reach of 4 GiB
// becomes 1 GiB, while 512 MiB is already below that and stays. A reach of none changes nothing,
// not even a setting of none, which a quarter would make smaller.
TEST(MemoryBudget, ASettingWithinWhatPointersAddress) {
  const std::optional<std::uint64_t> eight = memory_setting("8G", 0);
  // ASSERT and not EXPECT, because the lines below dereference the optional.
  ASSERT_EQ(eight, 8 * gib);
  EXPECT_EQ(within_reach(*eight, 4 * gib), 1 * gib);
  EXPECT_EQ(within_reach(512 * mib, 4 * gib), 512 * mib);
  EXPECT_EQ(within_reach(*eight, none), 8 * gib);
  EXPECT_EQ(within_reach(none, none), none);
  // What this build's pointers address, and the budget it may hold.
  if (sizeof(void*) == 4) {
    EXPECT_EQ(pointer_reach, 4 * gib);
    EXPECT_EQ(within_reach(*eight, pointer_reach), 1 * gib);
  } else {
    EXPECT_EQ(pointer_reach, none);
  }
}

// The setting as the program reads it, and the limits of the running system,
// each within what this build's pointers address.
class SettingInTheEnvironment : public ::testing::Test {
 protected:
  void set(const std::optional<std::string>& value) const { variable_.set(value); }

 private:
  scoped_variable variable_{"NAGYSZAM_MEMORY"};
};

TEST_F(SettingInTheEnvironment, EightGibibytesWithinWhatPointersAddress) {
  set("8G");
  // Made after the variable is set, so that the setting is there whether the space reads it when
  // constructed or when asked.
  system_spill_space space;
  EXPECT_EQ(space.memory_budget(), sizeof(void*) == 4 ? 1 * gib : 8 * gib);
}

TEST_F(SettingInTheEnvironment, TheRunningSystemSaysWhatPointersAddress) {
  set(std::nullopt);
  const memory_limits limits = platform::system_memory();
  EXPECT_EQ(limits.addressable, sizeof(void*) == 4 ? 4 * gib : none);
  system_spill_space space;
  // The figure depends on the machine that runs the test, so only its upper bound can be named.
  EXPECT_LE(space.memory_budget(), sizeof(void*) == 4 ? 1 * gib : none);
}

TEST(MemoryLimits, WhatTheSystemSays) {
  const std::string meminfo =
      "MemTotal:       24576000 kB\n"
      "MemFree:         1024000 kB\n"
      "MemAvailable:   20480000 kB\n"
      "Buffers:           12345 kB\n";
  // The field counts units of 1024 bytes, hence the shift: 20480000 kB are 20971520000 bytes.
  EXPECT_EQ(meminfo_field(meminfo, "MemAvailable:"), std::uint64_t{20480000} << 10);
  EXPECT_EQ(meminfo_field(meminfo, "MemTotal:"), std::uint64_t{24576000} << 10);
  // A name must match from its start: "Available:" is only the tail of "MemAvailable:" and finds
  // nothing. A missing field and one without a number give 0 as well.
  EXPECT_EQ(meminfo_field(meminfo, "Available:"), 0U);
  EXPECT_EQ(meminfo_field("MemFree: 5 kB\n", "MemAvailable:"), 0U);
  EXPECT_EQ(meminfo_field("MemAvailable: junk\n", "MemAvailable:"), 0U);
  // The soft limit is the one that the process meets, whatever the hard one.
  constexpr std::uint64_t unlimited = ~std::uint64_t{0} >> 1;
  EXPECT_EQ(soft_limit(256 * mib, unlimited), 256 * mib);
  // A soft limit equal to the value that stands for unlimited, here 2^63 - 1, must become none;
  // otherwise it would count as a huge but real limit.
  EXPECT_EQ(soft_limit(unlimited, unlimited), none);
}

// Files as the system shows them, for control_group_limit.
std::uint64_t group_limit(const std::map<std::string, std::string>& files) {
  return control_group_limit(files_of(files));
}

// The cases supply what the search needs: mountinfo tells where a hierarchy is mounted,
// /proc/self/cgroup gives the group's path in it, and the limit files of that group and its
// parents hold the figures, of which the least counts.
TEST(MemoryBudget, TheLimitOfTheControlGroup) {
  const std::string v2_mount =
      "30 23 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";
  const std::string v1_mount =
      "1 0 8:1 / / rw - ext4 /dev/vda rw\n"
      "35 25 0:30 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
      "36 25 0:31 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n";
  // A host's thousands of mounts before the control group's.
  std::string many_mounts;
  // Grows to at least 1.5 MiB, so that the control group's line, appended in its case below, lies
  // beyond the first MiB.
  for (int i = 0; many_mounts.size() < (std::size_t{3} << 19); ++i) {
    many_mounts += std::to_string(100 + i) + " 25 0:" + std::to_string(i) + " / /mnt/layer" +
                   std::to_string(i) + " rw,relatime - overlay overlay rw\n";
  }
  struct group_case {
    const char* what;
    std::map<std::string, std::string> files;
    std::uint64_t limit;
  };
  // In the v2 cases "max" means no limit, and of 256, 192 and 128 MiB the parent's 128 is the
  // least. In v1 the cpu mount holds a limit of 1 byte that must not be taken for memory's. Where
  // the mount's root is /api/box itself, that prefix drops out of the group's path, so the file
  // lies right at the mount point. In the last case the group belongs to the v2 hierarchy, which
  // is not mounted, so the 1 MiB file under the v1 mount must be ignored.
  for (const group_case& c : {
           group_case{"no control groups", {}, none},
           group_case{"v2, its own group",
                      {{"/proc/self/mountinfo", v2_mount},
                       {"/proc/self/cgroup", "0::/job/run\n"},
                       {"/sys/fs/cgroup/job/run/memory.max", "268435456\n"},
                       {"/sys/fs/cgroup/job/run/memory.high", "max\n"},
                       {"/sys/fs/cgroup/job/memory.max", "max\n"}},
                      256 * mib},
           group_case{"v2, memory.high below memory.max, and a parent lower still",
                      {{"/proc/self/mountinfo", v2_mount},
                       {"/proc/self/cgroup", "0::/job/run\n"},
                       {"/sys/fs/cgroup/job/run/memory.max", "268435456\n"},
                       {"/sys/fs/cgroup/job/run/memory.high", "201326592\n"},
                       {"/sys/fs/cgroup/job/memory.max", "134217728\n"}},
                      128 * mib},
           group_case{"v2, memory.high alone below memory.max",
                      {{"/proc/self/mountinfo", v2_mount},
                       {"/proc/self/cgroup", "0::/job/run\n"},
                       {"/sys/fs/cgroup/job/run/memory.max", "268435456\n"},
                       {"/sys/fs/cgroup/job/run/memory.high", "201326592\n"},
                       {"/sys/fs/cgroup/job/memory.max", "max\n"}},
                      192 * mib},
           group_case{"v2, mounted past 1 MiB of other mounts",
                      {{"/proc/self/mountinfo", many_mounts + v2_mount},
                       {"/proc/self/cgroup", "0::/job\n"},
                       {"/sys/fs/cgroup/job/memory.max", "268435456\n"}},
                      256 * mib},
           group_case{"v2 in a namespace: the mount is the group",
                      {{"/proc/self/mountinfo", v2_mount},
                       {"/proc/self/cgroup", "0::/\n"},
                       {"/sys/fs/cgroup/memory.max", "67108864\n"}},
                      64 * mib},
           group_case{"v1, beside other controllers",
                      {{"/proc/self/mountinfo", v1_mount},
                       {"/proc/self/cgroup", "5:cpu,cpuacct:/x\n4:memory:/api/box\n0::/\n"},
                       {"/sys/fs/cgroup/memory/api/box/memory.limit_in_bytes", "268435456\n"},
                       {"/sys/fs/cgroup/memory/api/memory.limit_in_bytes", "9223372036854771712\n"},
                       {"/sys/fs/cgroup/cpu/x/memory.limit_in_bytes", "1\n"}},
                      256 * mib},
           group_case{"v1 mounted at the process's own group",
                      {{"/proc/self/mountinfo",
                        "35 25 0:30 /api/box /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"},
                       {"/proc/self/cgroup", "4:memory:/api/box\n"},
                       {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "536870912\n"}},
                      512 * mib},
           group_case{"a group of another mount's hierarchy",
                      {{"/proc/self/mountinfo", v1_mount},
                       {"/proc/self/cgroup", "0::/job\n"},
                       {"/sys/fs/cgroup/memory/job/memory.limit_in_bytes", "1048576\n"}},
                      none},
       }) {
    EXPECT_EQ(group_limit(c.files), c.limit) << c.what;
  }
}

}  // namespace
