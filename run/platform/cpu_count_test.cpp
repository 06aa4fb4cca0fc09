/*
 * Checks the text parsing and the CPU arithmetic on fixed strings, so the outcome does not depend
 * on the machine running it. The first test takes quota texts through to a thread count; the
 * second looks up group paths in cgroup listings.
 */
#include "run/platform/cpu_count.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

TEST(CpuCountTest, QuotaTextsGiveCpus) {
  struct Case {
    const char* label;
    std::optional<std::string> v2;  // cpu.max; unset: use the v1 texts
    const char* quota_us;
    const char* period_us;
    unsigned affinity;
    unsigned want;
  };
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
    // Whether `v2` is set picks the parser. A text that yields no quota must leave the affinity as
    // it is: "lots" with 4 CPUs stays 4, while 250000 over 100000 is 2.5 and caps 8 CPUs at 3.
    const std::optional<double> quota =
        c.v2 ? QuotaFromCpuMax(*c.v2) : QuotaFromCfs(c.quota_us, c.period_us);
    EXPECT_EQ(UsableCpus(c.affinity, quota), c.want) << c.label;
  }
}

TEST(CpuCountTest, CgroupPathFindsTheProcessGroup) {
  // Lists v1 groups and the v2 group together, as a hybrid system does. The v2 line comes last, so
  // finding it means passing over the others.
  const std::string hybrid =
      "9:name=systemd:/\n4:memory:/a/b\n2:cpu,cpuacct:/job:7\n0::/user.slice/x\n";
  struct Case {
    const char* label;
    std::string text;
    const char* controller;
    std::optional<std::string> want;
  };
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
