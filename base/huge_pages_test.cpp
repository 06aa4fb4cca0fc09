// Buffers for large data written once: a large one lies on a huge page
// boundary so that all of it can be backed by huge pages.

#include "base/huge_pages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/uninitialized_allocator.h"

namespace {

TEST(HugeBuffer, HoldsEveryByteAskedForAndALargeOneStartsOnAHugePage) {
  constexpr size_t kHuge = size_t{1} << 21;
  for (const size_t bytes :
       {size_t{0}, size_t{1}, size_t{4096}, 2 * kHuge - 1, 2 * kHuge, 3 * kHuge + 12345}) {
    SCOPED_TRACE(bytes);
    HugeBuffer buffer(bytes);
    ASSERT_NE(buffer.data(), nullptr);
    EXPECT_EQ(buffer.size(), bytes);
    if (bytes >= kHuge) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data()) % kHuge, 0u);
    }
    // Every byte is there to write and read back.
    std::memset(buffer.data(), 0x5A, bytes);
    if (bytes > 0) {
      EXPECT_EQ(buffer.data()[0], 0x5A);
      EXPECT_EQ(buffer.data()[bytes - 1], 0x5A);
    }
    HugeBuffer moved = std::move(buffer);
    EXPECT_EQ(buffer.data(), nullptr);
    EXPECT_EQ(moved.size(), bytes);
    if (bytes > 0) {
      EXPECT_EQ(moved.data()[bytes - 1], 0x5A);
    }
  }
}

// KiB of huge pages backing the mappings that overlap [data, data + bytes),
// from /proc/self/smaps.
size_t HugeKiBIn(const char* data, size_t bytes) {
  const auto begin = reinterpret_cast<uintptr_t>(data);
  const uintptr_t end = begin + bytes;
  std::ifstream smaps("/proc/self/smaps");
  size_t kib = 0;
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    uintptr_t from = 0;
    uintptr_t to = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> from >> dash >> to && dash == '-') {
      inside = from < end && to > begin;
    } else if (inside && line.rfind("AnonHugePages:", 0) == 0) {
      kib += std::stoul(line.substr(line.find(':') + 1));
    }
  }
  return kib;
}

// A huge page for a small last part of a buffer would be cleared, and paid
// for, in full however little of it the buffer asked for. (Where the system
// gives no huge pages this holds trivially.)
TEST(HugeBuffer, ASmallPartPastTheLastWholeHugePageTakesSmallPages) {
  constexpr size_t kHuge = size_t{1} << 21;
  for (const size_t bytes : {kHuge + 4096, 2 * kHuge + kHuge / 2 - 4096}) {
    SCOPED_TRACE(bytes);
    HugeBuffer buffer(bytes);
    std::memset(buffer.data(), 1, bytes);
    EXPECT_LE(HugeKiBIn(buffer.data(), bytes), bytes / kHuge * kHuge / 1024);
  }
}

// Whether this process may be given huge pages where it asks for them.
bool HugePagesOnRequest() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return false;  // their allocators place large arrays their own way
#else
  std::ifstream enabled("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  std::getline(enabled, modes);
  return modes.find("[always]") != std::string::npos ||
         modes.find("[madvise]") != std::string::npos;
#endif
}

// An array whose part past its last whole huge page is half a huge page or
// more is rounded up to whole huge pages, all of them backed by huge pages
// once written: that part does not take a page fault for every 4 KiB. A
// smaller part is left as asked, and takes small pages. So does a large
// buffer's (HugeBuffer).
TEST(ReserveHuge, ALargeLastPartIsRoundedUpAndBackedByAHugePage) {
  constexpr size_t kHuge = size_t{1} << 21;
  struct Case {
    size_t bytes;
    size_t reserved;  // bytes of the capacity
  };
  const Case cases[] = {
      {kHuge / 4, kHuge / 4},
      {kHuge / 2, kHuge},
      {kHuge + 8, kHuge + 8},
      {3 * kHuge + kHuge / 4, 3 * kHuge + kHuge / 4},
      {3 * kHuge + kHuge / 2 + 8, 4 * kHuge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::vector<uint64_t, UninitializedAllocator<uint64_t>> values;
    ReserveHuge(values, c.bytes / sizeof(uint64_t));
    const size_t reserved = values.capacity() * sizeof(uint64_t);
    EXPECT_EQ(reserved, c.reserved);
    HugeBuffer buffer(c.bytes);
    if (c.bytes < kHuge / 2 || !HugePagesOnRequest()) continue;
    std::memset(values.data(), 1, reserved);
    std::memset(buffer.data(), 1, c.bytes);
    const size_t huge_kib = c.reserved / kHuge * kHuge / 1024;
    EXPECT_EQ(HugeKiBIn(reinterpret_cast<const char*>(values.data()), reserved), huge_kib);
    EXPECT_EQ(HugeKiBIn(buffer.data(), c.bytes), huge_kib);
  }
}

// Whether every byte of `buffer` is `value`.
bool AllBytesAre(const HugeBuffer& buffer, char value) {
  return std::all_of(buffer.data(), buffer.data() + buffer.size(),
                     [value](char c) { return c == value; });
}

// Whether any mapping of this process holds `address`, from /proc/self/maps.
bool Mapped(const void* address) {
  const auto at = reinterpret_cast<uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    uintptr_t from = 0;
    uintptr_t to = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> from >> dash >> to && from <= at && at < to) return true;
  }
  return false;
}

// Blocks of shared regions come zeroed, each apart from every other, also
// when they fill a region and the next ones come from a new one, and when
// blocks before them were released; a region goes once all its blocks do.
TEST(HugeBuffer, SharedBlocksComeZeroedApartAndRegionsGoWithTheirLastBlock) {
  constexpr size_t kHuge = size_t{1} << 21;
  const size_t sizes[] = {HugeBuffer::kSharedFrom - 1,
                          HugeBuffer::kSharedFrom,
                          300001,
                          kHuge - 1,
                          kHuge,
                          1200000,
                          3 * kHuge + 12345};
  std::vector<HugeBuffer> blocks;
  // Past the address space of one region, then a block too large for one.
  for (int round = 0; round < 8; ++round) {
    for (const size_t bytes : sizes) blocks.push_back(HugeBuffer::Shared(bytes));
  }
  // Every block released in the middle is followed by new ones.
  for (size_t i = 10; i < 30; ++i) blocks[i] = HugeBuffer();
  for (const size_t bytes : sizes) blocks.push_back(HugeBuffer::Shared(bytes));
  blocks.push_back(HugeBuffer::Shared(HugeBuffer::kSharedTo + 1));
  std::vector<const char*> starts;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const HugeBuffer& block = blocks[i];
    if (block.data() == nullptr) continue;
    SCOPED_TRACE(i);
    ASSERT_TRUE(AllBytesAre(block, 0)) << "a block of " << block.size() << " bytes";
    std::memset(block.data(), static_cast<int>(i % 251) + 1, block.size());
    // Smaller and larger ones are not cut from a region.
    if (block.size() >= HugeBuffer::kSharedFrom && block.size() <= HugeBuffer::kSharedTo) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block.data()) % 64, 0u);
      starts.push_back(block.data());
    }
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i].data() == nullptr) continue;
    EXPECT_TRUE(AllBytesAre(blocks[i], static_cast<char>(i % 251 + 1))) << "block " << i;
  }
  blocks.clear();
  for (const char* start : starts) {
    EXPECT_FALSE(Mapped(start)) << "a region stays mapped after every block in it went";
  }
}

// Pages of [data, data + bytes) that are not in memory, from mincore.
size_t PagesMissing(const char* data, size_t bytes) {
  constexpr size_t kPage = 4096;
  std::vector<unsigned char> in(bytes / kPage);
  if (::mincore(const_cast<char*>(data), in.size() * kPage, in.data()) != 0) return in.size();
  return static_cast<size_t>(
      std::count_if(in.begin(), in.end(), [](unsigned char c) { return (c & 1) == 0; }));
}

// Blocks made and released by several threads in turn share regions that
// stay while any of their blocks does: a released block's memory must go
// at once, or the region holds every block released before its last.
TEST(HugeBuffer, ASharedBlockReleasedBesideLiveOnesHandsBackItsPages) {
  constexpr size_t kPage = 4096;
  constexpr size_t kBytes = size_t{4} << 20;
  HugeBuffer before = HugeBuffer::Shared(HugeBuffer::kSharedFrom);
  HugeBuffer released = HugeBuffer::Shared(kBytes);
  HugeBuffer after = HugeBuffer::Shared(HugeBuffer::kSharedFrom);
  std::memset(before.data(), 1, before.size());
  std::memset(released.data(), 2, released.size());
  std::memset(after.data(), 3, after.size());
  // Its whole pages: those it shares with its neighbours stay.
  const auto first = (reinterpret_cast<uintptr_t>(released.data()) + kPage - 1) & ~(kPage - 1);
  const char* start = reinterpret_cast<const char*>(first);
  const size_t pages = (reinterpret_cast<uintptr_t>(released.data()) + kBytes - first) / kPage;
  ASSERT_EQ(PagesMissing(start, pages * kPage), 0u);
  released = HugeBuffer();
  EXPECT_EQ(PagesMissing(start, pages * kPage), pages);
  EXPECT_TRUE(AllBytesAre(before, 1));
  EXPECT_TRUE(AllBytesAre(after, 3));
}

// Every page of the range is mapped in, and nothing it held changes: a
// range need not be fresh memory, nor start or end on a page.
TEST(PopulatePages, MapsInEveryPageAndKeepsWhatThePagesHold) {
  constexpr size_t kPage = 4096;
  struct Case {
    const char* label;
    size_t offset;  // of the range, from a huge page boundary
    size_t bytes;
    size_t threads;
    bool written;  // whether the bytes hold something other than zeroes first
  };
  const Case cases[] = {
      {"one page", 0, kPage, 1, false},
      {"ragged ends", 100, 5 * kPage + 7, 1, true},
      {"a few huge pages", 0, 6 << 20, 1, false},
      {"shared out, written", kPage, (10 << 20) + 123, 2, true},
      {"shared out, fresh", 0, 12 << 20, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const size_t mapped = (c.offset + c.bytes + kPage - 1) / kPage * kPage;
    char* base = static_cast<char*>(MapLarge(mapped));
    char* data = base + c.offset;
    if (c.written) {
      for (size_t i = 0; i < c.bytes; ++i) data[i] = static_cast<char>(i % 251 + 1);
    }
    PopulatePages(data, c.bytes, c.threads);
    // The whole pages within the range.
    const size_t first = (c.offset + kPage - 1) / kPage * kPage;
    const size_t last = (c.offset + c.bytes) / kPage * kPage;
    EXPECT_EQ(PagesMissing(base + first, last - first), 0u);
    size_t changed = 0;
    for (size_t i = 0; i < c.bytes; ++i) {
      const char want = c.written ? static_cast<char>(i % 251 + 1) : 0;
      changed += data[i] != want;
    }
    EXPECT_EQ(changed, 0u);
    UnmapLarge(base, mapped);
  }
}

// Blocks taken and released on several threads at once: each comes zeroed
// and stays its thread's own.
TEST(HugeBufferThreads, SharedBlocksTakenOnSeveralThreads) {
  constexpr int kThreads = 4;
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      std::mt19937_64 random(static_cast<uint64_t>(t));
      std::vector<HugeBuffer> held;
      for (int i = 0; i < 200; ++i) {
        HugeBuffer block = HugeBuffer::Shared(HugeBuffer::kSharedFrom + random() % (1 << 20));
        wrong[t] += AllBytesAre(block, 0) ? 0 : 1;
        std::memset(block.data(), t + 1, block.size());
        held.push_back(std::move(block));
        if (held.size() > 8) {
          const size_t drop = random() % held.size();
          wrong[t] += AllBytesAre(held[drop], static_cast<char>(t + 1)) ? 0 : 1;
          held.erase(held.begin() + static_cast<std::ptrdiff_t>(drop));
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
