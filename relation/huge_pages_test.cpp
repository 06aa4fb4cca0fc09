// Buffers for large data written once: a large one lies on a huge page
// boundary so that all of it can be backed by huge pages.

#include "relation/huge_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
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

}  // namespace
