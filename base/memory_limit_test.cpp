/*
 * Checks the parsing of memory sizes, the default budget, the memory found usable under cgroup
 * limits, and the return of freed memory to the system. The first three run tables of cases, each
 * row an input and the exact value wanted. For usable memory a row is a small fake tree of /proc
 * and /sys files, written to a scratch directory that is passed as the root, so the limits of the
 * machine running the test play no part; only rows without a usable MemTotal ask the real sysconf.
 * The last test works on the live process instead: it compares the anonymous memory the kernel
 * reports before and after the call.
 */
#include "base/memory_limit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/binary_run.h"

namespace {

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = kKiB << 10;
constexpr uint64_t kGiB = kMiB << 10;
// Also what UsableMemory gives when neither /proc/meminfo nor sysconf tells the memory and no
// group sets a limit, so the budget must cope with it as an input.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// The overflow rows sit at 2^64 divided by the unit: for T that is 2^64 / 2^40 = 16777216, so
// 16777215T is the last that fits and 16777216T is refused. A row of digits too long for uint64_t
// fails earlier, while the number itself is read. Units are matched by exact text: after the M of
// "1Mib" what remains is "ib", which is neither "B" nor "iB".
TEST(ParseMemorySize, NumbersAndSuffixes) {
  const struct {
    std::string_view text;
    // nullopt means that the text must be refused. It is distinct from a size of zero, which the
    // parser never returns.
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
  // The quotes make the rows with a leading or trailing space, and the empty one, readable in a
  // failure.
  for (const auto& c : cases) EXPECT_EQ(ParseMemorySize(c.text), c.want) << "'" << c.text << "'";
}

// The budget leaves the floor once three quarters of the memory reach 20 MiB, the margin and the
// floor together. For 96 MiB the share is 72 MiB, and less the 16 MiB margin that is 56 MiB. The
// kMax row would catch a share computed as usable * 3 / 4, since the product wraps around; the
// wanted value divides first for the same reason.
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
  // The same product that the code under test falls back to, so the rows that expect it need no
  // fixed size for the machine. Both factors are widened before they are multiplied.
  return static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) *
         static_cast<uint64_t>(sysconf(_SC_PAGE_SIZE));
}

using Files = std::vector<std::pair<std::string, std::string>>;

// UsableMemory of a tree of `files` (path below the root, content) made in
// a fresh directory, the root given with and without a trailing slash.
uint64_t UsableMemoryOfTree(const Files& files, const char* label) {
  const ScratchDir root;
  for (const auto& [path, content] : files) {
    // The paths are several directories deep, so the parents are made before the file is written.
    // Directories that an earlier file of the same tree already made are no error here.
    std::filesystem::create_directories(std::filesystem::path(root / path).parent_path());
    root.Write(path, content);
  }
  const uint64_t usable = UsableMemory(root.path());
  // Trailing slashes are stripped from the root before paths are joined to it, so both spellings
  // must read the same files. An ASSERT would not compile here, as it returns without a value and
  // this function has to return one.
  EXPECT_EQ(UsableMemory(root.path() + "/"), usable) << label << ", root with a slash";
  return usable;
}

TEST(UsableMemory, PhysicalMemoryAndCgroupLimits) {
  // 8388608 kB times 1024 is 8 GiB. The lines beside MemTotal hold other amounts, which must not
  // be taken for it.
  const std::string meminfo =
      "MemTotal:        8388608 kB\nMemFree:          100000 kB\nSwapTotal:       1024 kB\n";
  // Above every real limit in the table but one, so it is the answer wherever no lower limit is
  // found. No tree in this table has a usage file, and each limit therefore counts whole: with 1
  // GiB on /a/b and 512 MiB on /a, the answer is 512 MiB.
  const uint64_t physical = 8 * kGiB;
  // This is 2^63 - 4096. The code has no special case for it: it is parsed as an ordinary limit
  // and loses to physical memory when the smaller is taken.
  const std::string v1_unlimited = "9223372036854771712\n";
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
  // Every row gets a tree of its own, so a limit file from one cannot leak into the next.
  for (const auto& c : cases) EXPECT_EQ(UsableMemoryOfTree(c.files, c.label), c.want) << c.label;
}

// Runs side by side in one group share its limit: each takes what the
// group leaves when it starts, at every level up the tree. File pages not
// used lately are the kernel's to reclaim and are left to the run.
TEST(UsableMemory, WhatEachGroupLeaves) {
  const std::string meminfo = "MemTotal:        8388608 kB\n";
  // The limit with the least left wins, not the lowest limit: a parent with 1000 of 1024 MiB in
  // use leaves 24 MiB, while its child with 100 of 512 MiB in use would leave 412. Reclaimable
  // pages are taken off the usage first, so 200 MiB used with 100 MiB inactive under a limit of
  // 256 MiB leaves 156 MiB.
  const uint64_t physical = 8 * kGiB;
  // Gives the text of a limit or usage file, a decimal count of bytes and a line break: mib(256)
  // is "268435456\n".
  auto mib = [](uint64_t n) { return std::to_string(n * kMiB) + "\n"; };
  const std::string v1_unlimited = "9223372036854771712\n";
  const struct {
    const char* label;
    Files files;
    // Two rows guard unsigned subtractions: usage above the limit must give 0, and inactive pages
    // above the usage must give the whole limit, where a plain difference would wrap to a huge
    // number. In the v1 row with both inactive counters, the total gives 300 - (250 - 50) = 100
    // MiB; the group's own counter of 1 MiB would give 51.
    uint64_t want;
  } cases[] = {
      {"v2 limit less what the group uses",
       {{"proc/meminfo", meminfo},
        {"proc/self/cgroup", "0::/a\n"},
        {"sys/fs/cgroup/a/memory.max", mib(256)},
        {"sys/fs/cgroup/a/memory.current", mib(200)}},
       56 * kMiB},
      {"v2 inactive file pages do not count, active ones do",
       {{"proc/meminfo", meminfo},
        {"proc/self/cgroup", "0::/a\n"},
        {"sys/fs/cgroup/a/memory.max", mib(256)},
        {"sys/fs/cgroup/a/memory.current", mib(200)},
        {"sys/fs/cgroup/a/memory.stat",
         "anon 10485760\nfile 199229440\nactive_file 94371840\ninactive_file 104857600\n"}},
       156 * kMiB},
      {"v2 more inactive file pages than usage: the whole limit",
       {{"proc/meminfo", meminfo},
        {"proc/self/cgroup", "0::/a\n"},
        {"sys/fs/cgroup/a/memory.max", mib(256)},
        {"sys/fs/cgroup/a/memory.current", mib(10)},
        {"sys/fs/cgroup/a/memory.stat", "inactive_file 20971520\n"}},
       256 * kMiB},
      {"v2 a group at its limit leaves nothing",
       {{"proc/meminfo", meminfo},
        {"proc/self/cgroup", "0::/a\n"},
        {"sys/fs/cgroup/a/memory.max", mib(256)},
        {"sys/fs/cgroup/a/memory.current", mib(300)}},
       0},
      {"v2 parent with less left than its child",
       {{"proc/meminfo", meminfo},
        {"proc/self/cgroup", "0::/a/b\n"},
        {"sys/fs/cgroup/a/memory.max", mib(1024)},
        {"sys/fs/cgroup/a/memory.current", mib(1000)},
        {"sys/fs/cgroup/a/b/memory.max", mib(512)},
        {"sys/fs/cgroup/a/b/memory.current", mib(100)}},
       24 * kMiB},
      {"v2 child with less left than its parent",
       {{"proc/meminfo", meminfo},
        {"proc/self/cgroup", "0::/a/b\n"},
        {"sys/fs/cgroup/a/memory.max", mib(1024)},
        {"sys/fs/cgroup/a/memory.current", mib(500)},
        {"sys/fs/cgroup/a/b/memory.max", mib(512)},
        {"sys/fs/cgroup/a/b/memory.current", mib(400)}},
       112 * kMiB},
      {"v2 usage of a group without a limit sets none",
       {{"proc/meminfo", meminfo},
        {"proc/self/cgroup", "0::/a/b\n"},
        {"sys/fs/cgroup/a/memory.max", mib(1024)},
        {"sys/fs/cgroup/a/memory.current", mib(24)},
        {"sys/fs/cgroup/a/b/memory.max", "max\n"},
        {"sys/fs/cgroup/a/b/memory.current", mib(1000)}},
       1000 * kMiB},
      {"v2 unreadable usage: the limit alone",
       {{"proc/meminfo", meminfo},
        {"proc/self/cgroup", "0::/a\n"},
        {"sys/fs/cgroup/a/memory.max", mib(256)},
        {"sys/fs/cgroup/a/memory.current", "lots\n"},
        {"sys/fs/cgroup/a/memory.stat", "inactive_file 1048576\n"}},
       256 * kMiB},
      {"v2 namespace: the mount's limit and usage",
       {{"proc/meminfo", meminfo},
        {"proc/self/cgroup", "0::/docker/abc\n"},
        {"sys/fs/cgroup/memory.max", mib(96)},
        {"sys/fs/cgroup/memory.current", mib(32)}},
       64 * kMiB},
      {"v1 limit less usage, less total_inactive_file (not the group's own inactive_file)",
       {{"proc/meminfo", meminfo},
        {"proc/self/cgroup", "7:memory:/job\n"},
        {"sys/fs/cgroup/memory/job/memory.limit_in_bytes", mib(300)},
        {"sys/fs/cgroup/memory/job/memory.usage_in_bytes", mib(250)},
        {"sys/fs/cgroup/memory/job/memory.stat",
         "cache 104857600\ninactive_file 1048576\ntotal_cache 104857600\n"
         "total_inactive_file 52428800\n"},
        {"sys/fs/cgroup/memory/memory.limit_in_bytes", v1_unlimited},
        {"sys/fs/cgroup/memory/memory.usage_in_bytes", mib(4000)}},
       100 * kMiB},
      {"v1 parent's usage against its limit",
       {{"proc/meminfo", meminfo},
        {"proc/self/cgroup", "7:memory:/a/b\n"},
        {"sys/fs/cgroup/memory/a/b/memory.limit_in_bytes", v1_unlimited},
        {"sys/fs/cgroup/memory/a/b/memory.usage_in_bytes", mib(10)},
        {"sys/fs/cgroup/memory/a/memory.limit_in_bytes", mib(256)},
        {"sys/fs/cgroup/memory/a/memory.usage_in_bytes", mib(176)}},
       80 * kMiB},
      {"v1 unlimited everywhere: physical memory, whatever is used",
       {{"proc/meminfo", meminfo},
        {"proc/self/cgroup", "7:memory:/job\n"},
        {"sys/fs/cgroup/memory/job/memory.limit_in_bytes", v1_unlimited},
        {"sys/fs/cgroup/memory/job/memory.usage_in_bytes", mib(6000)},
        {"sys/fs/cgroup/memory/memory.limit_in_bytes", v1_unlimited},
        {"sys/fs/cgroup/memory/memory.usage_in_bytes", mib(7000)}},
       physical},
  };
  for (const auto& c : cases) EXPECT_EQ(UsableMemoryOfTree(c.files, c.label), c.want) << c.label;
}

// Bytes of anonymous memory this process holds (RssAnon).
uint64_t AnonymousBytes() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    // Searching back from position 0 tests for a prefix only. The 8 is the length of "RssAnon:";
    // stoull skips the blanks after it and stops at the unit, and the count is in kB, so 1234
    // becomes 1263616 bytes.
    if (line.rfind("RssAnon:", 0) == 0) return std::stoull(line.substr(8)) * 1024;
  }
  // Without the line both readings are 0, and the caller's check fails instead of passing
  // unmeasured.
  return 0;
}

TEST(ReturnFreedMemory, HandsBackWhatAnotherThreadFreedInItsArena) {
  // malloc_trim acts on glibc's own heap, so with another allocator in its place the call would
  // have nothing to hand back.
  if (const char* sanitizer = MemoryHungrySanitizer()) {
    GTEST_SKIP() << sanitizer << " has an allocator of its own";
  }
  // Blocks below the size the allocator maps on their own, freed but for
  // one made after them, which keeps them from the top of the arena (a
  // smaller one could take the place of a buffer freed among them).
  constexpr size_t kBlock = size_t{64} << 10;
  // 512 blocks of 64 KiB make 32 MiB, large against whatever else the process allocates between
  // the two readings.
  constexpr size_t kBlocks = 512;
  void* kept = nullptr;
  // Read back, so that the blocks are not optimized away.
  volatile size_t sum = 0;
  // A thread of its own lets the blocks come from an arena other than the main one, whose free
  // memory is what stages of work on threads leave behind. The join comes before the readings, so
  // all frees are done and `kept` and `sum` can be read without a race.
  std::thread([&] {
    std::vector<char*> blocks;
    // Room for all the pointers is taken at once, before the first block, so that the vector does
    // not grow and put buffers of its own among the blocks.
    blocks.reserve(kBlocks);
    for (size_t i = 0; i < kBlocks; ++i) {
      blocks.push_back(static_cast<char*>(std::malloc(kBlock)));
      // Memory from malloc counts as resident only once its pages are touched, so each block is
      // written in full. The value 1 is also what the sum counts later.
      std::fill(blocks.back(), blocks.back() + kBlock, 1);
    }
    // Has to come after the last block and before the first free: at the top of the arena it stops
    // the allocator from giving the space back by itself as the blocks are freed, which would
    // leave the call nothing to do.
    kept = std::malloc(kBlock);
    for (char* block : blocks) {
      sum = sum + static_cast<size_t>(block[kBlock / 2]);
      std::free(block);
    }
  }).join();
  // One byte of value 1 was read from each block, so the sum is the number of blocks.
  EXPECT_EQ(sum, kBlocks);
  // Taken after the frees, so it still counts the pages that the allocator keeps; the drop to the
  // second reading is then the work of the call alone, not of free.
  const uint64_t before = AnonymousBytes();
  ReturnFreedMemory();
  const uint64_t after = AnonymousBytes();
  // Released only after the second reading, so that the arena's top stays held while memory is
  // measured.
  std::free(kept);
  // Half of the 32 MiB is enough, which leaves room for pages that stay and for other changes in
  // the process. The sum stands on the right because before - after would wrap around if memory
  // had grown, and the check would pass.
  EXPECT_GE(before, after + kBlock * kBlocks / 2)
      << before << " bytes before, " << after << " after";
}

}  // namespace
