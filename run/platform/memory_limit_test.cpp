/*
 * Checks the three memory functions with tables of cases, each table run by one loop. Parsing and
 * the default budget depend on their argument alone, so their tables pair an input with the wanted
 * result. The usable-memory test instead lays out a small tree of proc and cgroup files in a
 * scratch directory for each case and passes that directory as the root, which keeps the machine's
 * own cgroup limits out of the results. Where a tree gives no total memory, the wanted value is
 * computed from sysconf, as the fallback does.
 */
#include "run/platform/memory_limit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "tests/binary_run.h"

namespace {

// Each unit is the one before it shifted by 10 bits, so kMiB is 1048576 and kGiB is 1073741824.
// The 64-bit type carries over to products such as 8 * kGiB, which would not fit in 32 bits.
constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = kKiB << 10;
constexpr uint64_t kGiB = kMiB << 10;
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// The limits for suffixed numbers follow from 2^64 divided by the unit. For T that is 2^64 / 2^40
// = 2^24 = 16777216, the first count that overflows, so 16777215T is the largest accepted. G gives
// 2^34 and K gives 2^54 in the same way. The long number before M is already too large as plain
// digits, before any unit is applied.
TEST(ParseMemorySize, NumbersAndSuffixes) {
  const struct {
    std::string_view text;
    // Holds nullopt for text that must be refused. Zero is refused too, so a result of 0 is never
    // wanted.
    std::optional<uint64_t> want;
  } cases[] = {
      {"1", 1},
      {"4096", 4096},
      {"007", 7},
      {"3k", 3 * kKiB},
      {"3K", 3 * kKiB},
      {"1KiB", kKiB},
      {"64M", 64 * kMiB},
      {"64m", 64 * kMiB},
      {"64MiB", 64 * kMiB},
      {"64MB", 64 * kMiB},
      {"1G", kGiB},
      {"1g", kGiB},
      {"2T", 2 * (kGiB << 10)},
      {"2tB", 2 * (kGiB << 10)},
      // The largest of each form, and one past it.
      {"18446744073709551615", kMax},
      {"18446744073709551616", std::nullopt},
      {"16777215T", uint64_t{16777215} << 40},
      {"16777216T", std::nullopt},
      {"17179869183G", uint64_t{17179869183} << 30},
      {"17179869184G", std::nullopt},
      {"18014398509481983K", uint64_t{18014398509481983} << 10},
      {"18014398509481984K", std::nullopt},
      {"99999999999999999999999M", std::nullopt},
      // Not sizes.
      {"", std::nullopt},
      {"0", std::nullopt},
      {"0K", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1 M", std::nullopt},
      {"1.5G", std::nullopt},
      {"1.5", std::nullopt},
      {"G", std::nullopt},
      {"1X", std::nullopt},
      {"1B", std::nullopt},
      {"1iB", std::nullopt},
      {"1Mi", std::nullopt},
      {"1Mib", std::nullopt},
      {"1Mb", std::nullopt},
      {"1MM", std::nullopt},
      {"1MiB2", std::nullopt},
      {"1e6", std::nullopt},
      {"0x10", std::nullopt},
  };
  // The quotes in the message make empty text and leading or trailing spaces visible.
  for (const auto& c : cases) EXPECT_EQ(ParseMemorySize(c.text), c.want) << "'" << c.text << "'";
}

// For 96 MiB the share is 72 MiB, and less the margin 56 MiB. For 20 MiB the share is 15 MiB, less
// than the margin, so a plain unsigned subtraction would wrap to a huge budget instead of reaching
// the floor. The kMax case catches a product by 3 that overflows. It also fixes the rounding: kMax
// / 4 is 2^62 - 1, so the wanted share is 3 * 2^62, while kMax / 4 * 3 would be 3 bytes less.
TEST(DefaultMemoryBudget, ShareLessMarginWithAFloor) {
  const struct {
    uint64_t usable;
    uint64_t want;
  } cases[] = {
      {0, 4 * kMiB},
      {20 * kMiB, 4 * kMiB},
      // 3/4 of 24 MiB is 18 MiB: above the margin, but less the margin below the floor.
      {24 * kMiB, 4 * kMiB},
      // 3/4 of 28 MiB is 21 MiB; 16 MiB of margin leaves 5.
      {28 * kMiB, 5 * kMiB},
      {96 * kMiB, 56 * kMiB},
      {kGiB, 752 * kMiB},
      {kMax, kMax - kMax / 4 - 16 * kMiB},
  };
  for (const auto& c : cases) EXPECT_EQ(DefaultMemoryBudget(c.usable), c.want) << c.usable;
}

// The machine's memory as sysconf gives it, for a tree without /proc/meminfo.
uint64_t SysconfMemory() {
  // Both factors are widened before the product, which could overflow where long has 32 bits.
  return static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) *
         static_cast<uint64_t>(sysconf(_SC_PAGE_SIZE));
}

TEST(UsableMemory, PhysicalMemoryAndCgroupLimits) {
  // The kB here are units of 1024 bytes: 8388608 * 1024 is 8 GiB, the value of physical below. The
  // other two lines hold different numbers, so taking the wrong line shows.
  const std::string meminfo =
      "MemTotal:        8388608 kB\nMemFree:          100000 kB\nSwapTotal:       1024 kB\n";
  const uint64_t physical = 8 * kGiB;
  // This is 2^63 - 4096, which cgroup v1 reports for a group without a limit when pages are 4 KiB.
  const std::string v1_unlimited = "9223372036854771712\n";
  using Files = std::vector<std::pair<std::string, std::string>>;
  // In proc/self/cgroup a line reads id:controllers:path, and the v2 line is the one that starts
  // with "0::". Several cases plant a limit of 1048576 bytes in a group that must not count, such
  // as another process's group or another controller's path. Reading it by mistake would give 1
  // MiB instead of the wanted value.
  const struct {
    const char* label;
    Files files;  // path below the root, content
    uint64_t want;
  } cases[] = {
      {"no cgroup files", {{"proc/meminfo", meminfo}}, physical},
      {"v2 parent's lower limit wins",
       {{"proc/meminfo", meminfo},
        {"proc/self/cgroup", "0::/a/b\n"},
        {"sys/fs/cgroup/a/b/memory.max", "1073741824\n"},
        {"sys/fs/cgroup/a/memory.max", "536870912\n"}},
       512 * kMiB},
      {"v2 own lower limit wins",
       {{"proc/meminfo", meminfo},
        {"proc/self/cgroup", "0::/a/b\n"},
        {"sys/fs/cgroup/a/b/memory.max", "268435456\n"},
        {"sys/fs/cgroup/a/memory.max", "536870912\n"}},
       256 * kMiB},
      {"v2 max everywhere",
       {{"proc/meminfo", meminfo},
        {"proc/self/cgroup", "0::/a/b\n"},
        {"sys/fs/cgroup/a/b/memory.max", "max\n"},
        {"sys/fs/cgroup/a/memory.max", "max\n"}},
       physical},
      {"v2 limit above physical memory",
       {{"proc/meminfo", meminfo},
        {"proc/self/cgroup", "0::/a\n"},
        {"sys/fs/cgroup/a/memory.max", "17179869184\n"}},
       physical},
      {"v2 namespace: the group is the mount",
       {{"proc/meminfo", meminfo},
        {"proc/self/cgroup", "0::/\n"},
        {"sys/fs/cgroup/memory.max", "100663296\n"}},
       96 * kMiB},
      {"v2 group not under the mount: the mount's limit",
       {{"proc/meminfo", meminfo},
        {"proc/self/cgroup", "0::/docker/abc\n"},
        {"sys/fs/cgroup/memory.max", "100663296\n"}},
       96 * kMiB},
      {"v2 group outside the namespace: the mount's limit only",
       {{"proc/meminfo", meminfo},
        {"proc/self/cgroup", "0::/../x\n"},
        {"sys/fs/x/memory.max", "1048576\n"},
        {"sys/fs/cgroup/memory.max", "100663296\n"}},
       96 * kMiB},
      {"v2 unreadable limit is no limit",
       {{"proc/meminfo", meminfo},
        {"proc/self/cgroup", "0::/a\n"},
        {"sys/fs/cgroup/a/memory.max", "lots\n"}},
       physical},
      {"v2 limit of another process's group",
       {{"proc/meminfo", meminfo},
        {"proc/self/cgroup", "0::/a\n"},
        {"sys/fs/cgroup/b/memory.max", "1048576\n"}},
       physical},
      {"v1 limit",
       {{"proc/meminfo", meminfo},
        {"proc/self/cgroup", "7:memory:/job\n3:cpu,cpuacct:/other\n"},
        {"sys/fs/cgroup/memory/job/memory.limit_in_bytes", "314572800\n"},
        {"sys/fs/cgroup/memory/memory.limit_in_bytes", v1_unlimited}},
       300 * kMiB},
      {"v1 parent's lower limit wins",
       {{"proc/meminfo", meminfo},
        {"proc/self/cgroup", "7:memory:/a/b\n"},
        {"sys/fs/cgroup/memory/a/b/memory.limit_in_bytes", v1_unlimited},
        {"sys/fs/cgroup/memory/a/memory.limit_in_bytes", "209715200\n"}},
       200 * kMiB},
      {"v1 huge value is no limit",
       {{"proc/meminfo", meminfo},
        {"proc/self/cgroup", "7:memory:/job\n"},
        {"sys/fs/cgroup/memory/job/memory.limit_in_bytes", v1_unlimited},
        {"sys/fs/cgroup/memory/memory.limit_in_bytes", v1_unlimited}},
       physical},
      {"v1 limit of another controller's path",
       {{"proc/meminfo", meminfo},
        {"proc/self/cgroup", "7:memory:/job\n3:cpu:/other\n"},
        {"sys/fs/cgroup/memory/other/memory.limit_in_bytes", "1048576\n"}},
       physical},
      {"hybrid: the lower of v1 and v2",
       {{"proc/meminfo", meminfo},
        {"proc/self/cgroup", "7:memory:/job\n0::/job\n"},
        {"sys/fs/cgroup/job/memory.max", "max\n"},
        {"sys/fs/cgroup/memory/job/memory.limit_in_bytes", "104857600\n"}},
       100 * kMiB},
      {"no meminfo: sysconf, under a limit",
       {{"proc/self/cgroup", "0::/a\n"}, {"sys/fs/cgroup/a/memory.max", "1048576\n"}},
       kMiB},
      {"no meminfo, no cgroup: sysconf", {}, SysconfMemory()},
      {"meminfo without MemTotal: sysconf", {{"proc/meminfo", "MemFree: 5 kB\n"}}, SysconfMemory()},
  };
  for (const auto& c : cases) {
    // A fresh directory for each case, so that no limit file of an earlier case counts in a later
    // one.
    const ScratchDir root;
    for (const auto& [path, content] : c.files) {
      // The paths are several levels deep, so the parents must exist before the write. Directories
      // already made for an earlier file of the same case are no error.
      std::filesystem::create_directories(std::filesystem::path(root / path).parent_path());
      root.Write(path, content);
    }
    EXPECT_EQ(UsableMemory(root.path()), c.want) << c.label;
    // The default root "/" ends in a slash while the scratch path is passed without one above, so
    // both forms must lead to the same files.
    EXPECT_EQ(UsableMemory(root.path() + "/"), c.want) << c.label << ", root with a slash";
  }
}

}  // namespace
