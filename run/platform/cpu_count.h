#ifndef NATJOIN_RUN_PLATFORM_CPU_COUNT_H_
#define NATJOIN_RUN_PLATFORM_CPU_COUNT_H_

#include <optional>
#include <string>
#include <string_view>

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

/// The number of threads worth running: `affinity_cpus` capped by `quota`
/// rounded up, and at least 1.
unsigned UsableCpus(unsigned affinity_cpus, std::optional<double> quota);

/// UsableCpus for this process: the CPUs sched_getaffinity allows, capped
/// by the CPU quota of its own cgroup (v2, else v1) when one is set.
unsigned AvailableCpus();

#endif  // NATJOIN_RUN_PLATFORM_CPU_COUNT_H_
