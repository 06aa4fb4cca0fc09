// Buffers for large data written once: a large one lies on a huge page
// boundary so that all of it can be backed by huge pages.

#include "relation/huge_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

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

// A huge page for the last part of a buffer would be cleared, and paid
// for, in full however little of it the buffer asked for. (Where the system
// gives no huge pages this holds trivially.)
TEST(HugeBuffer, ThePartPastTheLastWholeHugePageTakesSmallPages) {
  constexpr size_t kHuge = size_t{1} << 21;
  for (const size_t bytes : {kHuge + 4096, 2 * kHuge + kHuge / 2, 3 * kHuge - 4096}) {
    SCOPED_TRACE(bytes);
    HugeBuffer buffer(bytes);
    std::memset(buffer.data(), 1, bytes);
    EXPECT_LE(HugeKiBIn(buffer.data(), bytes), bytes / kHuge * kHuge / 1024);
  }
}

}  // namespace
