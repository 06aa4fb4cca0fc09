#include "base/memory_limit.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>

#include "base/cpu_count.h"

namespace {

constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

// The digits at the start of `text`, as a number; `text` keeps what follows them. None when
// there are no digits or the number does not fit.
std::optional<uint64_t> TakeNumber(std::string_view& text) {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars takes a leading '-' for signed types only, so a sign fails here too.
  if (error != std::errc() || end == text.data()) return std::nullopt;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return value;
}

// A cgroup limit file's text: a number and a line break. None for "max" or anything else.
std::optional<uint64_t> ParseLimit(std::string_view text) {
  const std::optional<uint64_t> value = TakeNumber(text);
  if (!value || text.find_first_not_of(" \n") != std::string_view::npos) return std::nullopt;
  return value;
}

// The bytes of the "MemTotal:   16318040 kB" line of /proc/meminfo's text.
std::optional<uint64_t> MemTotal(std::string_view meminfo) {
  constexpr std::string_view kKey = "MemTotal:";
  size_t at = meminfo.find(kKey);
  while (at != std::string_view::npos && at != 0 && meminfo[at - 1] != '\n') {
    at = meminfo.find(kKey, at + 1);
  }
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = meminfo.substr(at + kKey.size());
  rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
  const std::optional<uint64_t> kib = TakeNumber(rest);
  if (!kib || rest.substr(0, 3) != " kB" || *kib > kNoLimit / 1024) return std::nullopt;
  return *kib * 1024;
}

// The machine's memory: MemTotal under `root`, else what sysconf reports; kNoLimit when
// neither says.
uint64_t PhysicalMemory(const std::string& root) {
  if (const std::optional<std::string> meminfo = ReadText(root + "/proc/meminfo")) {
    if (const std::optional<uint64_t> total = MemTotal(*meminfo)) return *total;
  }
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return kNoLimit;
  const auto page_bytes = static_cast<uint64_t>(page_size);
  if (static_cast<uint64_t>(pages) > kNoLimit / page_bytes) return kNoLimit;
  return static_cast<uint64_t>(pages) * page_bytes;
}

// The files of one cgroup version that say what a group may use and uses.
struct MemoryFiles {
  const char* limit;  // the group's limit
  const char* usage;  // what the group and the groups below it use now
  // The key of memory.stat that counts the file pages of the group and the
  // groups below it that were not used lately, which the kernel reclaims
  // first when the group reaches its limit.
  const char* inactive_file;
};
constexpr MemoryFiles kV2Files = {"memory.max", "memory.current", "inactive_file"};
constexpr MemoryFiles kV1Files = {"memory.limit_in_bytes", "memory.usage_in_bytes",
                                  "total_inactive_file"};

// The value of the line "KEY VALUE" of a memory.stat text.
std::optional<uint64_t> StatValue(std::string_view stat, std::string_view key) {
  while (!stat.empty()) {
    const size_t end = stat.find('\n');
    std::string_view line = stat.substr(0, end);
    stat.remove_prefix(end == std::string_view::npos ? stat.size() : end + 1);
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == ' ') {
      line.remove_prefix(key.size() + 1);
      return ParseLimit(line);
    }
  }
  return std::nullopt;
}

// What the limit of the group in `dir` leaves to a new process: the limit less what the
// group uses, less the inactive file pages the kernel would reclaim first. kNoLimit when
// the group sets no limit; the limit alone when its usage cannot be read.
uint64_t LeftInGroup(const std::string& dir, const MemoryFiles& files) {
  const std::optional<std::string> limit_text = ReadText(dir + "/" + files.limit);
  const std::optional<uint64_t> limit = limit_text ? ParseLimit(*limit_text) : std::nullopt;
  if (!limit) return kNoLimit;
  const std::optional<std::string> usage_text = ReadText(dir + "/" + files.usage);
  std::optional<uint64_t> used = usage_text ? ParseLimit(*usage_text) : std::nullopt;
  if (!used) return *limit;
  if (const std::optional<std::string> stat = ReadText(dir + "/memory.stat")) {
    const std::optional<uint64_t> inactive_file = StatValue(*stat, files.inactive_file);
    if (inactive_file) *used -= std::min(*used, *inactive_file);
  }
  return *limit > *used ? *limit - *used : 0;
}

// The least that any group leaves, from the group `group` below `mount` up to the mount
// itself; kNoLimit when none sets a limit.
uint64_t LeastLeft(const std::string& mount, const std::string& group, const MemoryFiles& files) {
  uint64_t least = kNoLimit;
  for (const std::string& dir : CgroupLevels(mount, group)) {
    least = std::min(least, LeftInGroup(dir, files));
  }
  return least;
}

}  // namespace

std::optional<uint64_t> ParseMemorySize(std::string_view text) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  const std::optional<uint64_t> value = TakeNumber(text);
  if (!value || *value == 0) return std::nullopt;
  unsigned shift = 0;
  if (!text.empty()) {
    switch (text[0]) {
      case 'K':
      case 'k':
        shift = 10;
        break;
      case 'M':
      case 'm':
        shift = 20;
        break;
      case 'G':
      case 'g':
        shift = 30;
        break;
      case 'T':
      case 't':
        shift = 40;
        break;
      default:
        return std::nullopt;
    }
    text.remove_prefix(1);
    if (!text.empty() && text != "B" && text != "iB") return std::nullopt;
  }
  if (*value > (kNoLimit >> shift)) return std::nullopt;
  return *value << shift;
}

uint64_t UsableMemory(const std::string& root) {
  std::string base = root;
  while (!base.empty() && base.back() == '/') base.pop_back();
  uint64_t usable = PhysicalMemory(base);
  const std::optional<std::string> cgroups = ReadText(base + "/proc/self/cgroup");
  if (!cgroups) return usable;
  // A hybrid system lists both versions; whichever sets the lower limit binds.
  if (const std::optional<std::string> group = CgroupPath(*cgroups, "")) {
    usable = std::min(usable, LeastLeft(base + "/sys/fs/cgroup", *group, kV2Files));
  }
  if (const std::optional<std::string> group = CgroupPath(*cgroups, "memory")) {
    // v1 writes "no limit" as a huge number, which physical memory undercuts.
    usable = std::min(usable, LeastLeft(base + "/sys/fs/cgroup/memory", *group, kV1Files));
  }
  return usable;
}

uint64_t DefaultMemoryBudget(uint64_t usable) {
  constexpr uint64_t kMargin = uint64_t{16} << 20;
  constexpr uint64_t kFloor = uint64_t{4} << 20;
  // usable - usable / 4 rather than usable * 3 / 4, which overflows for a huge usable.
  const uint64_t share = usable - usable / 4;
  return share >= kMargin + kFloor ? share - kMargin : kFloor;
}

void ReturnFreedMemory() { ::malloc_trim(0); }
