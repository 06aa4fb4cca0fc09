#ifndef NATJOIN_BASE_CPU_COUNT_H_
#define NATJOIN_BASE_CPU_COUNT_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// The whole text of the file at `path` (a small one, such as a cgroup or
/// /proc file); none when it cannot be opened.
std::optional<std::string> ReadText(const std::string& path);

/// The CPU quota a cgroup v2 `cpu.max` text ("QUOTA PERIOD" or "max
/// PERIOD") grants, in CPUs; none when it sets no limit or cannot be read.
std::optional<double> QuotaFromCpuMax(std::string_view cpu_max);

/// The CPU quota of cgroup v1's `cpu.cfs_quota_us` and `cpu.cfs_period_us`
/// texts, in CPUs; none for a quota of -1 or a text that cannot be read.
std::optional<double> QuotaFromCfs(std::string_view quota_us, std::string_view period_us);

/// The directory below the cgroup root of the process, from the text of
/// /proc/self/cgroup: the "0::PATH" line for cgroup v2 (`controller`
/// empty), or the line whose controller list holds `controller` (v1).
std::optional<std::string> CgroupPath(std::string_view proc_self_cgroup,
                                      std::string_view controller);

/// The directories of the cgroup `group` (a path from CgroupPath) below
/// `mount` and of every group above it, up to the mount itself, the
/// group's own first. A group outside the process's cgroup namespace
/// ("/../x") gives the mount alone.
std::vector<std::string> CgroupLevels(const std::string& mount, std::string group);

/// The lowest CPU quota, in CPUs, that the process's cgroup or any group
/// above it sets (v2 cpu.max, v1 cpu.cfs_quota_us over cpu.cfs_period_us
/// of the cpu controller); none when no group sets one. Files are read
/// under `root`, so that a test can give a fake tree.
std::optional<double> CgroupCpuQuota(const std::string& root = "/");

/// The number of threads worth running: `affinity_cpus` capped by `quota`
/// rounded up, and at least 1.
unsigned UsableCpus(unsigned affinity_cpus, std::optional<double> quota);

/// UsableCpus for this process: the CPUs sched_getaffinity allows, capped
/// by CgroupCpuQuota.
unsigned AvailableCpus();

#endif  // NATJOIN_BASE_CPU_COUNT_H_
