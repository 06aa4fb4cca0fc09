/*
 * Checks the CPU count's pieces from the inside out with tables of labelled cases: quota texts
 * through to a thread count, then the choice of a group from cgroup text, then the whole walk over
 * a fake directory tree. The first two tests work on strings alone. The last writes its files
 * under a scratch directory and passes that as the root, so the machine's own cgroups do not
 * affect the result.
 */
#include "base/cpu_count.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/binary_run.h"

// Parsing and capping are tested together: a text that sets no limit, or cannot be read, shows as
// the affinity count coming back unchanged.
TEST(CpuCountTest, QuotaTextsGiveCpus) {
  struct Case {
    const char* label;
    std::optional<std::string> v2;  // cpu.max; unset: use the v1 texts
    const char* quota_us;
    const char* period_us;
    unsigned affinity;
    unsigned want;
  };
  // Wanted counts follow from ratio, rounding and cap: 250000 over 100000 is 2.5, which rounds up
  // to 3; 10000 over 100000 is 0.1, which gives 1; 800000 over 100000 is 8, held to the affinity
  // of 2. An affinity of 0 still gives 1.
  const Case cases[] = {
      {"v2 no limit", "max 100000\n", "", "", 8, 8},
      {"v2 one and a half rounds up", "150000 100000\n", "", "", 8, 2},
      {"v2 whole cpus", "200000 100000\n", "", "", 8, 2},
      {"v2 below one cpu", "10000 100000\n", "", "", 8, 1},
      {"v2 above affinity", "800000 100000\n", "", "", 2, 2},
      {"v2 garbage", "lots\n", "", "", 4, 4},
      {"v2 zero period", "100000 0\n", "", "", 4, 4},
      {"v1 no limit", std::nullopt, "-1\n", "100000\n", 4, 4},
      {"v1 quota", std::nullopt, "250000\n", "100000\n", 8, 3},
      {"v1 garbage", std::nullopt, "12x\n", "100000\n", 8, 8},
      {"no affinity reported", std::nullopt, "-1\n", "100000\n", 0, 1},
  };
  for (const Case& c : cases) {
    // The v1 texts are read only when v2 is unset, which is why the v2 cases leave them empty.
    const std::optional<double> quota =
        c.v2 ? QuotaFromCpuMax(*c.v2) : QuotaFromCfs(c.quota_us, c.period_us);
    EXPECT_EQ(UsableCpus(c.affinity, quota), c.want) << c.label;
  }
}

TEST(CpuCountTest, CgroupPathFindsTheProcessGroup) {
  // One text serves several cases. The systemd line has a name where controllers stand, and the v2
  // line comes last, so a search must pass over the lines before it.
  const std::string hybrid =
      "9:name=systemd:/\n4:memory:/a/b\n2:cpu,cpuacct:/job:7\n0::/user.slice/x\n";
  struct Case {
    const char* label;
    std::string text;
    const char* controller;
    std::optional<std::string> want;
  };
  // A null controller is not used: the empty string asks for the v2 line. "cpuset" finds nothing,
  // since neither "cpu" nor "cpuacct" equals it as a whole entry.
  const Case cases[] = {
      {"v2 line", hybrid, "", "/user.slice/x"},
      {"v1 controller in a list, colon in path", hybrid, "cpu", "/job:7"},
      {"v1 controller is not a prefix match", hybrid, "cpuset", std::nullopt},
      {"no v2 line", "3:cpu:/c\n", "", std::nullopt},
      {"last line without break", "1:cpu:/c", "cpu", "/c"},
      {"empty", "", "cpu", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(CgroupPath(c.text, c.controller), c.want) << c.label;
}

// A quota anywhere up the tree binds the process, as a memory limit does:
// the lowest one wins, in either cgroup version.
TEST(CpuCountTest, CgroupCpuQuotaIsTheLowestUpTheTree) {
  using Files = std::vector<std::pair<std::string, std::string>>;
  // `files` with the root group of a v1 cpu controller mounted at
  // sys/fs/cgroup/cpu.
  auto v1 = [](Files files) {
    // CgroupCpuQuota walks a v1 mount only if the period file exists at its top, so these cases
    // need this pair. The quota of -1 adds no limit of its own.
    files.emplace_back("sys/fs/cgroup/cpu/cpu.cfs_quota_us", "-1\n");
    files.emplace_back("sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n");
    return files;
  };
  struct Case {
    const char* label;
    Files files;  // path below the root, content
    std::optional<double> want;
  };
  // The wanted quotas are whole numbers or halves, which a double holds exactly, so EXPECT_EQ can
  // compare them. Some trees hold a decoy: in the namespace case, joining "/../x" to the mount
  // would reach sys/fs/x and give 0.1 instead of 4, and in the case with two controllers,
  // following the memory path would give 1 instead of no limit. In the hybrid case v2 gives 3 and
  // v1 gives 100000 over 50000, so 2 wins.
  const Case cases[] = {
      {"no cgroup file", {}, std::nullopt},
      {"v1 parent's quota of one CPU, child unlimited",
       v1({{"proc/self/cgroup", "3:cpu,cpuacct:/a/b\n"},
           {"sys/fs/cgroup/cpu/a/cpu.cfs_quota_us", "100000\n"},
           {"sys/fs/cgroup/cpu/a/cpu.cfs_period_us", "100000\n"},
           {"sys/fs/cgroup/cpu/a/b/cpu.cfs_quota_us", "-1\n"},
           {"sys/fs/cgroup/cpu/a/b/cpu.cfs_period_us", "100000\n"}}),
       1.0},
      {"v1 child's quota below its parent's",
       v1({{"proc/self/cgroup", "3:cpu:/a/b\n"},
           {"sys/fs/cgroup/cpu/a/cpu.cfs_quota_us", "400000\n"},
           {"sys/fs/cgroup/cpu/a/cpu.cfs_period_us", "100000\n"},
           {"sys/fs/cgroup/cpu/a/b/cpu.cfs_quota_us", "50000\n"},
           {"sys/fs/cgroup/cpu/a/b/cpu.cfs_period_us", "100000\n"}}),
       0.5},
      {"v1 mounted as cpu,cpuacct, the group not under the mount: the mount's quota",
       {{"proc/self/cgroup", "3:cpu,cpuacct:/docker/abc\n"},
        {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "300000\n"},
        {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
       3.0},
      {"v1 unlimited everywhere",
       v1({{"proc/self/cgroup", "3:cpu:/a\n"},
           {"sys/fs/cgroup/cpu/a/cpu.cfs_quota_us", "-1\n"},
           {"sys/fs/cgroup/cpu/a/cpu.cfs_period_us", "100000\n"}}),
       std::nullopt},
      {"v1 quota of another controller's path",
       v1({{"proc/self/cgroup", "3:cpu:/a\n4:memory:/b\n"},
           {"sys/fs/cgroup/cpu/b/cpu.cfs_quota_us", "100000\n"},
           {"sys/fs/cgroup/cpu/b/cpu.cfs_period_us", "100000\n"}}),
       std::nullopt},
      {"v2 parent's quota, child max",
       {{"proc/self/cgroup", "0::/a/b\n"},
        {"sys/fs/cgroup/a/cpu.max", "200000 100000\n"},
        {"sys/fs/cgroup/a/b/cpu.max", "max 100000\n"}},
       2.0},
      {"v2 child's quota below its parent's",
       {{"proc/self/cgroup", "0::/a/b\n"},
        {"sys/fs/cgroup/a/cpu.max", "200000 100000\n"},
        {"sys/fs/cgroup/a/b/cpu.max", "150000 100000\n"}},
       1.5},
      {"v2 group without cpu.max below a parent with one",
       {{"proc/self/cgroup", "0::/a/b\n"}, {"sys/fs/cgroup/a/cpu.max", "100000 50000\n"}},
       2.0},
      {"v2 namespace: the mount's quota",
       {{"proc/self/cgroup", "0::/../x\n"},
        {"sys/fs/x/cpu.max", "10000 100000\n"},
        {"sys/fs/cgroup/cpu.max", "400000 100000\n"}},
       4.0},
      {"hybrid: the lower of v1 and v2",
       v1({{"proc/self/cgroup", "3:cpu:/job\n0::/job\n"},
           {"sys/fs/cgroup/job/cpu.max", "300000 100000\n"},
           {"sys/fs/cgroup/cpu/job/cpu.cfs_quota_us", "100000\n"},
           {"sys/fs/cgroup/cpu/job/cpu.cfs_period_us", "50000\n"}}),
       2.0},
  };
  for (const Case& c : cases) {
    // Declared inside the loop, so that each case builds its tree in a ScratchDir of its own.
    const ScratchDir root;
    for (const auto& [path, content] : c.files) {
      // The files lie several directories deep, so their parents are made before the write.
      std::filesystem::create_directories(std::filesystem::path(root / path).parent_path());
      root.Write(path, content);
    }
    EXPECT_EQ(CgroupCpuQuota(root.path()), c.want) << c.label;
    // Trailing slashes are stripped from the root, so both spellings must give the same quota.
    EXPECT_EQ(CgroupCpuQuota(root.path() + "/"), c.want) << c.label << ", root with a slash";
  }
}
