// How many threads the work may use, from the setting and from what the
// system says: each reading as a table of the texts the system gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "console.h"
#include "control_groups.h"
#include "platform.h"
#include "system_fakes.h"
#include "thread_count.h"

namespace {

// The reading is an optional: a text that is a whole number of at least one gives its value, and
// any other text gives nothing, so a bad setting can be told from a number.
TEST(ThreadCount, SettingsAreWholeNumbersFromOne) {
  // Leading zeros don't change the base: "0010" is ten, not the eight that an octal reading would
  // give. The list's type is spelled out because nested braces alone give the loop nothing to
  // deduce from.
  for (const auto& [text, threads] : std::initializer_list<std::pair<const char*, std::uint64_t>>{
           {"1", 1}, {"2", 2}, {"8", 8}, {"64", 64}, {"0010", 10}}) {
    EXPECT_EQ(thread_setting(text), threads) << text;
  }
  // A sign, a space on either side, a fraction or a trailing letter spoils the whole text, so "2x"
  // is not read as 2. The last text is a whole number too large for 64 bits, which has to be
  // refused rather than wrapped or clamped.
  for (const char* text :
       {"", "0", "-1", "+2", "2.5", "2x", " 2", "2 ", "four", "99999999999999999999999"}) {
    EXPECT_EQ(thread_setting(text), std::nullopt) << text;
  }
}

TEST(ThreadCount, AQuotaInCoresRoundedUp) {
  struct quota_case {
    const char* quota;
    const char* period;
    // 0 stands for no limit, not for no cores.
    std::uint64_t cores;
  };
  // 150000 / 100000 is 1.5 and gives 2, and 50000 / 100000 is 0.5 and gives 1, so a real quota
  // never comes out as 0. "max", "-1", a zero quota, and a zero or empty period all read as no
  // limit; the zero period must be caught before the division.
  for (const quota_case& c : {
           quota_case{"100000", "100000", 1},
           quota_case{"150000", "100000", 2},
           quota_case{"50000", "100000", 1},
           quota_case{"400000", "100000", 4},
           quota_case{"max", "100000", 0},
           quota_case{"-1", "100000", 0},
           quota_case{"0", "100000", 0},
           quota_case{"100000", "0", 0},
           quota_case{"100000", "", 0},
       }) {
    EXPECT_EQ(quota_cores(c.quota, c.period), c.cores) << c.quota << " / " << c.period;
  }
}

TEST(ThreadCount, TheQuotaOfTheControlGroup) {
  // In a mountinfo line the fifth field is the mount point, and the type of the file system
  // follows the lone dash.
  const std::string v2_mount =
      "30 23 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";
  // Version 1 has a mount for each set of controllers, named in the last field. The memory mount
  // comes first here, so taking the first cgroup line would look in the wrong directory.
  const std::string v1_mount =
      "35 25 0:30 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
      "36 25 0:31 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n";
  struct group_case {
    const char* what;
    // The pretend system's files, text by path.
    std::map<std::string, std::string> files;
    std::uint64_t cores;
  };
  // The tightest limit on the way from the group up to the mount counts: 800000 / 100000 allows 8
  // cores, but the parent's 200000 / 100000 allows 2, so the answer is 2. A parent of "max" or -1
  // takes nothing away, which leaves 2.5 rounded up to 3. In the last case the quota files under
  // the memory mount would give 1 if they were read; the 0 shows that only a mount with the cpu
  // controller is searched.
  for (const group_case& c : {
           group_case{"no control groups", {}, 0},
           group_case{"v2, no quota",
                      {{"/proc/self/mountinfo", v2_mount},
                       {"/proc/self/cgroup", "0::/job\n"},
                       {"/sys/fs/cgroup/job/cpu.max", "max 100000\n"}},
                      0},
           group_case{"v2, two and a half cores",
                      {{"/proc/self/mountinfo", v2_mount},
                       {"/proc/self/cgroup", "0::/job/run\n"},
                       {"/sys/fs/cgroup/job/run/cpu.max", "250000 100000\n"},
                       {"/sys/fs/cgroup/job/cpu.max", "max 100000\n"}},
                      3},
           group_case{"v2, a parent's quota lower still",
                      {{"/proc/self/mountinfo", v2_mount},
                       {"/proc/self/cgroup", "0::/job/run\n"},
                       {"/sys/fs/cgroup/job/run/cpu.max", "800000 100000\n"},
                       {"/sys/fs/cgroup/job/cpu.max", "200000 100000\n"}},
                      2},
           group_case{"v2 in a namespace: the mount is the group",
                      {{"/proc/self/mountinfo", v2_mount},
                       {"/proc/self/cgroup", "0::/\n"},
                       {"/sys/fs/cgroup/cpu.max", "100000 100000\n"}},
                      1},
           group_case{"v1, cpu beside cpuacct",
                      {{"/proc/self/mountinfo", v1_mount},
                       {"/proc/self/cgroup", "5:cpu,cpuacct:/box\n4:memory:/box\n"},
                       {"/sys/fs/cgroup/cpu,cpuacct/box/cpu.cfs_quota_us", "300000\n"},
                       {"/sys/fs/cgroup/cpu,cpuacct/box/cpu.cfs_period_us", "100000\n"},
                       {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
                       {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
                      3},
           group_case{"v1, no quota",
                      {{"/proc/self/mountinfo", v1_mount},
                       {"/proc/self/cgroup", "5:cpu,cpuacct:/box\n"},
                       {"/sys/fs/cgroup/cpu,cpuacct/box/cpu.cfs_quota_us", "-1\n"},
                       {"/sys/fs/cgroup/cpu,cpuacct/box/cpu.cfs_period_us", "100000\n"}},
                      0},
           group_case{"v1 with only the memory controller mounted",
                      {{"/proc/self/mountinfo",
                        "35 25 0:30 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"},
                       {"/proc/self/cgroup", "4:memory:/box\n"},
                       {"/sys/fs/cgroup/memory/box/cpu.cfs_quota_us", "100000\n"},
                       {"/sys/fs/cgroup/memory/box/cpu.cfs_period_us", "100000\n"}},
                      0},
       }) {
    EXPECT_EQ(control_group_cores(files_of(c.files)), c.cores) << c.what;
  }
}

TEST(ThreadCount, TheLeastOfTheCoresAndTheQuotaUpToTheCap) {
  struct limits_case {
    core_limits limits;
    std::size_t threads;
  };
  // A 0 on either side is left out of the minimum: {0, 1} gives 1 and {2, 0} gives 2, where a
  // plain minimum would give 0. With both 0 nothing limits the count but the cap.
  for (const limits_case& c : {
           limits_case{{0, 0}, most_threads},
           limits_case{{1, 0}, 1},
           limits_case{{2, 0}, 2},
           limits_case{{15, 0}, most_threads},
           limits_case{{15, 3}, 3},
           limits_case{{2, 4}, 2},
           limits_case{{0, 1}, 1},
           limits_case{{256, 0}, most_threads},
       }) {
    EXPECT_EQ(threads_for(c.limits), c.threads)
        << c.limits.affinity << " cores, quota " << c.limits.quota;
  }
}

// Of the threads given, as many as the size of the work repays (one for
// each 32 MiB of input) and as a memory budget holds (the first, and one for
// each 1.25 MiB, 5 blocks, of it): at least one, at most those given.
TEST(ThreadCount, AsManyAsTheWorkRepaysAndTheBudgetHolds) {
  constexpr std::uint64_t mib = std::uint64_t{1} << 20;
  constexpr std::uint64_t block = std::uint64_t{256} << 10;
  using rule = std::size_t (*)(std::size_t, std::uint64_t);
  struct bound_case {
    const char* what;
    // Both rules have the same signature, so one table drives them through a pointer.
    rule bound;
    std::size_t threads;
    // Bytes: of input for the work rule, of memory for the budget rule.
    std::uint64_t amount;
    std::size_t used;
  };
  // Work divides and rounds down: one byte short of 64 MiB still gives 1, and 1 GiB would repay 32
  // but is held to the 8 given. The budget adds its quotient to the first thread: 35 blocks give 1
  // + 35 / 5 = 8, while 1 MiB is only 4 blocks and gives 1. The largest 64-bit amount checks that
  // neither sum wraps round to a small count.
  for (const bound_case& c : {
           bound_case{"work", threads_for_work, 8, 0, 1},
           bound_case{"work", threads_for_work, 8, 10 * mib, 1},
           bound_case{"work", threads_for_work, 8, 64 * mib - 1, 1},
           bound_case{"work", threads_for_work, 8, 64 * mib, 2},
           bound_case{"work", threads_for_work, 8, 128 * mib, 4},
           bound_case{"work", threads_for_work, 8, 1 << 30, 8},
           bound_case{"work", threads_for_work, 3, 1 << 30, 3},
           bound_case{"work", threads_for_work, 1, 1 << 30, 1},
           bound_case{"work", threads_for_work, 8, ~std::uint64_t{0}, 8},
           bound_case{"budget", threads_within, 8, 0, 1},
           bound_case{"budget", threads_within, 8, 1 << 20, 1},
           bound_case{"budget", threads_within, 8, 5 * block - 1, 1},
           bound_case{"budget", threads_within, 8, 5 * block, 2},
           bound_case{"budget", threads_within, 8, 35 * block, 8},
           bound_case{"budget", threads_within, 8, ~std::uint64_t{0}, 8},
           bound_case{"budget", threads_within, 2, ~std::uint64_t{0}, 2},
       }) {
    EXPECT_EQ(c.bound(c.threads, c.amount), c.used)
        << c.what << ": " << c.threads << ", " << c.amount;
  }
}

// NAGYSZAM_THREADS as the program finds it in its environment.
class ThreadSetting : public ::testing::Test {
 protected:
  void set(const std::optional<std::string>& value) const { variable_.set(value); }

 private:
  // GoogleTest builds a new fixture for each test, so each test has its own object for the
  // variable.
  scoped_variable variable_{"NAGYSZAM_THREADS"};
};

TEST_F(ThreadSetting, SetsTheCountUpToTheCap) {
  set("3");
  // The setting is taken as it stands, even on a machine with fewer than three cores.
  EXPECT_EQ(system_thread_count(), 3U);
  set("1000");
  // A count above the cap is lowered to it, not refused as a bad setting. The variable changed
  // within one process, so the count can't be kept from the first call.
  EXPECT_EQ(system_thread_count(), most_threads);
}

TEST_F(ThreadSetting, ThatIsNotAWholeNumberIsNamed) {
  set("many");
  // The exception is caught by hand because its fields are checked as well as its type.
  try {
    system_thread_count();
    // Reached only if the call returned, which would mean that the bad text was accepted.
    ADD_FAILURE() << "taken";
  } catch (const bad_thread_setting& setting) {
    EXPECT_EQ(setting.name, "NAGYSZAM_THREADS");
    EXPECT_EQ(setting.value, "many");
  }
}

TEST_F(ThreadSetting, UnsetIsWhatTheSystemGives) {
  set(std::nullopt);
  // The expected count is worked out from this machine's own cores, so the test holds wherever it
  // runs.
  EXPECT_EQ(system_thread_count(), threads_for(platform::system_cores()));
  // An affinity of 0 would mean that the system told nothing, and the line above would still pass
  // with it.
  EXPECT_GE(platform::system_cores().affinity, 1U);
  EXPECT_FALSE(thread_count_set());
  set("2");
  EXPECT_TRUE(thread_count_set());
}

}  // namespace
