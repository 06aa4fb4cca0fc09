/*
 * Works out how many threads the process can usefully run, from its affinity mask and its cgroup
 * CPU quotas. AvailableCpus passes both to UsableCpus, which caps one by the other. For the quota,
 * CgroupCpuQuota reads the process's cgroup list, takes a group from CgroupPath for each cgroup
 * version, and walks the directories CgroupLevels gives, keeping the lowest ratio found. Text that
 * is missing or malformed becomes nullopt, which counts as no limit rather than as an error.
 */
#include "base/cpu_count.h"

#include <sched.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// The number at the start of `text` after leading blanks, with nothing but
// blanks after it.
std::optional<long long> ParseWhole(std::string_view text) {
  // std::from_chars skips no whitespace itself, so leading blanks must go first.
  const size_t begin = text.find_first_not_of(" \t\n");
  if (begin == std::string_view::npos) return std::nullopt;
  text.remove_prefix(begin);
  long long value = 0;
  // A minus sign is accepted, so "-1" parses and is left for Ratio to refuse. A number too large
  // for long long sets an error and gives nullopt.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  // The newline that ends a cgroup file passes here, while "12x" is refused instead of being read
  // as 12.
  if (std::string_view(end, static_cast<size_t>(text.data() + text.size() - end))
          .find_first_not_of(" \t\n") != std::string_view::npos) {
    return std::nullopt;
  }
  return value;
}

// Both numbers must be positive: v1's quota of -1 turns into "no limit" here, and a zero period
// never reaches the division. 150000 over 100000 gives 1.5.
std::optional<double> Ratio(std::optional<long long> quota, std::optional<long long> period) {
  if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
  return static_cast<double>(*quota) / static_cast<double>(*period);
}

}  // namespace

std::optional<double> QuotaFromCpuMax(std::string_view cpu_max) {
  const size_t begin = cpu_max.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return std::nullopt;
  cpu_max.remove_prefix(begin);
  const size_t space = cpu_max.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view quota = cpu_max.substr(0, space);
  if (quota == "max") return std::nullopt;
  return Ratio(ParseWhole(quota), ParseWhole(cpu_max.substr(space + 1)));
}

std::optional<double> QuotaFromCfs(std::string_view quota_us, std::string_view period_us) {
  return Ratio(ParseWhole(quota_us), ParseWhole(period_us));
}

std::optional<std::string> CgroupPath(std::string_view proc_self_cgroup,
                                      std::string_view controller) {
  while (!proc_self_cgroup.empty()) {
    const size_t end = proc_self_cgroup.find('\n');
    std::string_view line = proc_self_cgroup.substr(0, end);
    // The last line may lack a newline. Adding 1 to npos would wrap to 0, remove nothing and loop
    // forever.
    proc_self_cgroup.remove_prefix(end == std::string_view::npos ? proc_self_cgroup.size()
                                                                 : end + 1);
    // ID:CONTROLLERS:PATH; the path may itself hold colons.
    const size_t first = line.find(':');
    if (first == std::string_view::npos) continue;
    const size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    // In "2:cpu,cpuacct:/job:7" the colons used are at 1 and 13, giving "cpu,cpuacct" and
    // "/job:7".
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    if (controller.empty()) {
      if (line.substr(0, first) == "0" && controllers.empty()) return std::string(path);
      continue;
    }
    // Entries are compared whole, so "cpu" does not match "cpuset" or "cpuacct".
    for (std::string_view rest = controllers; !rest.empty();) {
      const size_t comma = rest.find(',');
      if (rest.substr(0, comma) == controller) return std::string(path);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return std::nullopt;
}

std::vector<std::string> CgroupLevels(const std::string& mount, std::string group) {
  // A group outside the process's cgroup namespace shows as "/../x": only
  // the mount, the namespace's own group, can then be read.
  if (group.find("/..") != std::string::npos) group.clear();
  while (!group.empty() && group.back() == '/') group.pop_back();
  std::vector<std::string> levels;
  while (true) {
    // "/a/b" yields mount/a/b, mount/a, then the mount, pushed once when the group has become
    // empty.
    levels.push_back(mount + group);
    if (group.empty()) break;
    const size_t slash = group.rfind('/');
    group.erase(slash == std::string::npos ? 0 : slash);
  }
  return levels;
}

std::optional<double> CgroupCpuQuota(const std::string& root) {
  // The default "/" becomes empty here, so the paths appended below start with a single slash.
  std::string base = root;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::optional<std::string> cgroups = ReadText(base + "/proc/self/cgroup");
  if (!cgroups) return std::nullopt;
  std::optional<double> lowest;
  auto take = [&](std::optional<double> quota) {
    if (quota && (!lowest || *quota < *lowest)) lowest = quota;
  };
  // A hybrid system lists both versions; whichever sets the lower quota
  // binds.
  if (const std::optional<std::string> group = CgroupPath(*cgroups, "")) {
    for (const std::string& dir : CgroupLevels(base + "/sys/fs/cgroup", *group)) {
      if (const std::optional<std::string> cpu_max = ReadText(dir + "/cpu.max")) {
        take(QuotaFromCpuMax(*cpu_max));
      }
    }
  }
  if (const std::optional<std::string> group = CgroupPath(*cgroups, "cpu")) {
    for (const char* mount : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
      // The period file at the mount's top shows whether the controller is mounted under this
      // name; the first name that has it is the only one walked.
      if (!ReadText(base + mount + "/cpu.cfs_period_us")) continue;
      for (const std::string& dir : CgroupLevels(base + mount, *group)) {
        const std::optional<std::string> quota_us = ReadText(dir + "/cpu.cfs_quota_us");
        const std::optional<std::string> period_us = ReadText(dir + "/cpu.cfs_period_us");
        if (quota_us && period_us) take(QuotaFromCfs(*quota_us, *period_us));
      }
      break;
    }
  }
  return lowest;
}

unsigned UsableCpus(unsigned affinity_cpus, std::optional<double> quota) {
  unsigned cpus = affinity_cpus;
  if (quota && *quota > 0) {
    const double rounded = std::ceil(*quota);
    // Comparing as double first keeps a huge quota away from the cast, which is undefined for
    // values that unsigned cannot hold.
    if (rounded < static_cast<double>(cpus)) cpus = static_cast<unsigned>(rounded);
  }
  return cpus < 1 ? 1 : cpus;
}

unsigned AvailableCpus() {
  // Stays 1 if the call fails, and a quota cannot raise it.
  unsigned affinity = 1;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) affinity = CPU_COUNT(&set);
  return UsableCpus(affinity, CgroupCpuQuota());
}

std::optional<std::string> ReadText(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  // An empty file still returns an empty string, not nullopt.
  text << in.rdbuf();
  return text.str();
}
