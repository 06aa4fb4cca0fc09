#ifndef NATJOIN_RELATION_HUGE_PAGES_H_
#define NATJOIN_RELATION_HUGE_PAGES_H_

#include <cstddef>
#include <vector>

/// Asks the kernel to back the whole 2 MiB pages within [data, data + bytes)
/// with huge pages, which take one page fault instead of 512 and far fewer
/// address-translation misses on random access. Best done before the memory
/// is first touched; does nothing for small ranges or where unsupported.
void AdviseHugePages(const void* data, size_t bytes);

/// Maps in the pages within [data, data + bytes) for writing at once,
/// instead of one page fault at a time as they are first written: for
/// memory about to be written in full. Does nothing where unsupported.
void PopulatePages(const void* data, size_t bytes);

/// Reserves room for `count` elements in `v` and advises huge pages for it.
template <typename T, typename Allocator>
void ReserveHuge(std::vector<T, Allocator>& v, size_t count) {
  v.reserve(count);
  AdviseHugePages(v.data(), v.capacity() * sizeof(T));
}

#endif  // NATJOIN_RELATION_HUGE_PAGES_H_
