#ifndef NATJOIN_BASE_MEMORY_LIMIT_H_
#define NATJOIN_BASE_MEMORY_LIMIT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// Parses a memory size as --memory-limit takes it: a whole number of bytes, or followed by
/// K, M, G or T (also k, m, g, t; optionally with "iB" or "B", e.g. "64M", "64MiB", "1G"),
/// meaning powers of 1024. Returns nullopt for anything else (empty, negative, a fraction,
/// an unknown suffix, zero, an overflow of uint64_t).
std::optional<uint64_t> ParseMemorySize(std::string_view text);

/// The memory this process may really use, as it starts: the smaller of physical memory
/// (MemTotal of `root`/proc/meminfo, else sysconf) and what the memory limit of its cgroup
/// and of every cgroup above it leaves (v2 memory.max, v1 memory.limit_in_bytes; "max" or
/// a v1 value above physical memory sets no limit): the limit less what the group uses now
/// (v2 memory.current, v1 memory.usage_in_bytes), of which the inactive file pages
/// (memory.stat's inactive_file, v1 total_inactive_file) do not count, since the kernel
/// reclaims them before it fails the group. Files are read under `root`, so that a test can
/// give a fake tree.
uint64_t UsableMemory(const std::string& root = "/");

/// The default budget for `usable` bytes of usable memory: three quarters of it, less
/// 16 MiB for what the process needs beside its data (code, stacks, output buffers), and
/// never below 4 MiB.
uint64_t DefaultMemoryBudget(uint64_t usable);

/// Hands back to the system the free memory the allocator keeps, that of
/// every thread's arena: what threads freed after a stage of work, whose
/// next stage allocates again elsewhere, would otherwise stay counted
/// against the process. Costs a walk of the free lists: for the end of a
/// stage, not for every buffer.
void ReturnFreedMemory();

#endif  // NATJOIN_BASE_MEMORY_LIMIT_H_
