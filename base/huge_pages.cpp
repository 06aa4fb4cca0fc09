#include "base/huge_pages.h"

#include <sys/mman.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

#include "base/parallel.h"

void AdviseHugePages(const void* data, size_t bytes) {
  constexpr uintptr_t kHuge = uintptr_t{1} << 21;
  const auto start = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t last = (start + bytes) & ~(kHuge - 1);
  if (last <= first) return;
  // Advice only: where the kernel declines, memory works as before.
  ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

size_t HugeRounded(size_t bytes) {
  constexpr size_t kHuge = size_t{1} << 21;
  if (bytes % kHuge < kHuge / 2 || bytes > SIZE_MAX - kHuge) return bytes;
  return (bytes + kHuge - 1) & ~(kHuge - 1);
}

void PopulatePages(const void* data, size_t bytes, size_t threads) {
  constexpr uintptr_t kPage = 4096;
  const auto start = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (start + kPage - 1) & ~(kPage - 1);
  const uintptr_t last = (start + bytes) & ~(kPage - 1);
  if (last <= first) return;
  // Each page is written to, by adding nothing to its first byte: what the
  // range holds stays. A page fault taken so locks only the mapping it
  // lies in. madvise(MADV_POPULATE_WRITE) would take fewer faults but hold
  // the lock of the whole address space while it maps the range in, and
  // every mmap, munmap, mprotect and brk of the other threads would wait
  // for it: for milliseconds on memory a virtual machine's host took back.
  const auto populate = [](uintptr_t from, uintptr_t to) {
    for (uintptr_t page = from; page < to; page += kPage) {
      __atomic_fetch_add(reinterpret_cast<volatile char*>(page), 0, __ATOMIC_RELAXED);
    }
  };
  if (threads <= 1 || last - first < kPopulateSplitFrom) {
    populate(first, last);
    return;
  }
  // Free memory the kernel holds takes about 0.1 ms a megabyte to map in,
  // and threads that map pages side by side then mostly wait for each
  // other. Memory a virtual machine's host took back takes some twenty
  // times longer, most of it outside the kernel's locks, and there each
  // thread added divides the wait. The first 2 MiB tell which it is.
  constexpr uintptr_t kProbe = uintptr_t{2} << 20;
  constexpr auto kSlowProbe = std::chrono::microseconds(800);
  const auto probe_start = std::chrono::steady_clock::now();
  populate(first, first + kProbe);
  if (std::chrono::steady_clock::now() - probe_start < kSlowProbe) {
    populate(first + kProbe, last);
    return;
  }
  const uintptr_t rest = first + kProbe;
  const uintptr_t share = ((last - rest) / threads + kPage - 1) & ~(kPage - 1);
  const size_t shares = (last - rest + share - 1) / share;
  RunOnThreads(shares, [&](size_t t) {
    const uintptr_t from = rest + t * share;
    populate(from, std::min(last, from + share));
  });
}

namespace {
constexpr size_t kHugePage = size_t{1} << 21;
// From this size a buffer is mapped on its own, aligned to a huge page:
// from here on, HugeRounded gives it a huge page.
constexpr size_t kMapFrom = kHugePage / 2;

// Maps `rounded` bytes (a multiple of a huge page) starting on a huge page
// boundary: a huge page more than asked for, with the ends that lie outside
// the aligned block handed back.
char* MapAligned(size_t rounded) {
  void* raw = ::mmap(nullptr, rounded + kHugePage, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  const uintptr_t end = start + rounded + kHugePage;
  if (end > aligned + rounded) {
    ::munmap(reinterpret_cast<void*>(aligned + rounded), end - aligned - rounded);
  }
  return reinterpret_cast<char*>(aligned);
}
}  // namespace

void* MapLarge(size_t bytes) {
  if (bytes > SIZE_MAX - 2 * kHugePage) throw std::bad_alloc();
  return MapAligned((bytes + kHugePage - 1) & ~(kHugePage - 1));
}

void UnmapLarge(void* data, size_t bytes) {
  ::munmap(data, (bytes + kHugePage - 1) & ~(kHugePage - 1));
}

HugeBuffer::HugeBuffer(size_t bytes) : bytes_(bytes) {
  if (bytes < kMapFrom) {
    data_ = static_cast<char*>(std::calloc(bytes == 0 ? 1 : bytes, 1));
    if (data_ == nullptr) throw std::bad_alloc();
    return;
  }
  data_ = static_cast<char*>(MapLarge(bytes));
  mapped_ = true;
  // Huge pages for the whole ones asked for, and for the rest as
  // HugeRounded says: a huge page for a small last part would be cleared
  // and paid for in full. Advice only: where the kernel declines, the
  // memory works as before.
  ::madvise(data_, HugeRounded(bytes) & ~(kHugePage - 1), MADV_HUGEPAGE);
}

// A region of address space that blocks from HugeBuffer::Shared are cut
// from, one after another.
struct SharedRegion {
  char* base = nullptr;
  size_t used = 0;    // bytes handed out, from base
  size_t blocks = 0;  // blocks not yet released
};

namespace {

// Address space of a region: its pages cost nothing until touched.
constexpr size_t kRegionBytes = size_t{64} << 20;
// Where each block starts: a cache line of its own.
constexpr size_t kBlockAlign = 64;

std::mutex region_mutex;
SharedRegion* current_region = nullptr;  // blocks are cut from it; guarded by region_mutex

// A new region on a huge page boundary, advised huge pages throughout.
SharedRegion* MapRegion() {
  char* base = MapAligned(kRegionBytes);
  ::madvise(base, kRegionBytes, MADV_HUGEPAGE);
  try {
    return new SharedRegion{base, 0, 0};
  } catch (...) {
    ::munmap(base, kRegionBytes);
    throw;
  }
}

// Hands back the small pages that lie wholly within [data, data + bytes):
// they read as zeroes if touched again.
void DropPages(char* data, size_t bytes) {
  constexpr uintptr_t kPage = 4096;
  const auto start = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (start + kPage - 1) & ~(kPage - 1);
  const uintptr_t last = (start + bytes) & ~(kPage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

void UnmapRegion(SharedRegion* region) {
  ::munmap(region->base, kRegionBytes);
  delete region;
}

}  // namespace

HugeBuffer HugeBuffer::Shared(size_t bytes) {
  if (bytes < kSharedFrom || bytes > kSharedTo) return HugeBuffer(bytes);
  const size_t taken = (bytes + kBlockAlign - 1) & ~(kBlockAlign - 1);
  std::lock_guard<std::mutex> lock(region_mutex);
  if (current_region == nullptr || current_region->used + taken > kRegionBytes) {
    // A full region goes once its last block does.
    current_region = MapRegion();
  }
  HugeBuffer block;
  block.data_ = current_region->base + current_region->used;
  block.bytes_ = bytes;
  block.region_ = current_region;
  current_region->used += taken;
  ++current_region->blocks;
  return block;
}

HugeBuffer& HugeBuffer::operator=(HugeBuffer&& other) noexcept {
  if (this == &other) return *this;
  Release();
  data_ = std::exchange(other.data_, nullptr);
  bytes_ = std::exchange(other.bytes_, 0);
  mapped_ = std::exchange(other.mapped_, false);
  region_ = std::exchange(other.region_, nullptr);
  return *this;
}

void HugeBuffer::Release() {
  if (data_ == nullptr) return;
  if (region_ != nullptr) {
    // Blocks that live on keep the region, and would keep every block
    // released before them in memory: the pages that lie within this one
    // alone go now, while it still holds the region, and outside the lock.
    DropPages(data_, bytes_);
    std::lock_guard<std::mutex> lock(region_mutex);
    // A region's memory is not handed out twice, so that every block comes
    // zeroed: one whose blocks are all released is unmapped, even the
    // current one.
    if (--region_->blocks == 0) {
      if (region_ == current_region) current_region = nullptr;
      UnmapRegion(region_);
    }
    region_ = nullptr;
  } else if (mapped_) {
    UnmapLarge(data_, bytes_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  bytes_ = 0;
  mapped_ = false;
}
