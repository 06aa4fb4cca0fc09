/*
 * Checks that OutputBuffer passes on exactly the bytes appended, in order, to a file or to a sink.
 * WriteMixed drives a buffer with a seeded random mix of calls and keeps its own copy of the
 * bytes, which both tests compare with what arrived. The file test first probes whether the
 * scratch directory takes direct writes, because the mode it expects depends on that. Seeds count
 * up from 1 in both tests, so a failing case repeats with the same calls.
 */
#include "base/output_buffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>

#include "tests/binary_run.h"

namespace {

constexpr size_t kChunk = DirectOutput::kChunk;

// Whether files in `dir` take direct writes at all.
bool TakesDirectWrites(const ScratchDir& dir) {
  const std::string path = dir / "probe";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // The writer is a temporary that dies with this statement, before its descriptor is closed. A
  // failed open counts as no direct writes.
  const bool takes = fd >= 0 && DirectOutput::Start(fd, 0, path) != nullptr;
  if (fd >= 0) ::close(fd);
  ::unlink(path.c_str());
  return takes;
}

// Writes through every way in (Append short and long, Put, Reserve and
// Advance, Flush in the middle) until `size` bytes are out, and returns
// what was written; `out` sees the same bytes. `chunk` is what `out` hands
// on at a time.
std::string WriteMixed(OutputBuffer& out, size_t size, bool flush_between, unsigned seed,
                       size_t chunk = kChunk) {
  std::mt19937 random(seed);
  std::string all;
  auto bytes = [&](size_t n) {
    std::string piece(n, '\0');
    for (char& c : piece) c = static_cast<char>('a' + random() % 26);
    return piece;
  };
  // Flushes and refused reservations add no bytes, so the number of rounds varies. A size of 0
  // skips the loop and tests the final Flush alone.
  while (all.size() < size) {
    const size_t left = size - all.size();
    switch (random() % 6) {
      case 0: {
        const std::string piece = bytes(std::min<size_t>(left, random() % 200));
        out.Append(piece);
        all += piece;
        break;
      }
      case 1: {
        // Longer than the buffer: goes through in pieces.
        const std::string piece = bytes(std::min<size_t>(left, 2 * chunk + random() % 9000));
        out.Append(piece);
        all += piece;
        break;
      }
      case 2: {
        const char c = bytes(1)[0];
        out.Put(c);
        all += c;
        break;
      }
      case 3: {
        const std::string piece = bytes(std::min<size_t>(left, random() % 5000));
        // The room is good only until Advance, which may hand on a chunk and move the buffer.
        char* room = out.Reserve(piece.size());
        EXPECT_NE(room, nullptr);
        if (room == nullptr) return all;
        piece.copy(room, piece.size());
        out.Advance(piece.size());
        all += piece;
        break;
      }
      case 4:
        // The second draw happens only when flushing is allowed, so the same seed gives different
        // calls with the flag on and off.
        if (flush_between && random() % 8 == 0) out.Flush();
        break;
      default:
        EXPECT_EQ(out.Reserve(chunk + 1), nullptr);
        break;
    }
  }
  out.Flush();
  // This holds after a direct Flush too: the tail stays in the buffer and is still counted.
  EXPECT_EQ(out.written(), all.size());
  return all;
}

TEST(OutputBuffer, FileHoldsExactlyTheBytesWrittenWhetherCachedOrDirect) {
  const ScratchDir dir;
  const bool takes_direct = TakesDirectWrites(dir);
  const struct {
    uint64_t direct_from;
    size_t size;
    bool flush_between;
  } cases[] = {
      {OutputBuffer::kNeverDirect, 7 * kChunk + 11, false},
      {OutputBuffer::kNeverDirect, 5 * kChunk, true},
      {0, 0, false},
      {0, 100, false},
      {0, kChunk, false},
      {0, 9 * kChunk + 4097, false},
      {0, 9 * kChunk + 3, true},
      // Cached first, then direct from a chunk's boundary.
      {kChunk, 6 * kChunk + 1, false},
      {3 * kChunk + 5, 8 * kChunk - 1, false},
      // A flush before the switch leaves the rest off the boundaries: it
      // stays cached.
      {2 * kChunk, 8 * kChunk + 17, true},
  };
  unsigned seed = 1;
  for (const auto& c : cases) {
    const std::string label = "direct from " + std::to_string(c.direct_from) + ", " +
                              std::to_string(c.size) + " bytes" +
                              (c.flush_between ? ", flushed between" : "");
    const std::string path = dir / "out";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    std::string expected;
    bool went_direct;
    {
      OutputBuffer out(fd, path, c.direct_from);
      expected = WriteMixed(out, c.size, c.flush_between, seed++);
      went_direct = out.direct();
    }
    ::close(fd);
    const std::string content = dir.Read("out");
    EXPECT_EQ(content.size(), expected.size()) << label;
    // Compared as a bool so that a mismatch doesn't print both contents.
    EXPECT_TRUE(content == expected) << label << ": the file's bytes differ";
    if (c.direct_from == OutputBuffer::kNeverDirect || !takes_direct) {
      EXPECT_FALSE(went_direct) << label;
    } else if (!c.flush_between && c.size >= c.direct_from + 3 * kChunk) {
      // The switch waits for a chunk boundary at or past direct_from. From 3 * kChunk + 5 it comes
      // at 4 * kChunk, once a fifth chunk has filled, so three chunks of margin are enough.
      // Flushed cases are left out, as an early flush may rule the switch out.
      EXPECT_TRUE(went_direct) << label;
    }
  }
}

TEST(OutputBuffer, SinkGetsExactlyTheBytesWrittenInOrder) {
  constexpr size_t kSink = OutputBuffer::kSinkChunk;
  const struct {
    size_t size;
    bool flush_between;
  } cases[] = {
      {0, false}, {100, false}, {kSink, false}, {7 * kSink + 11, false}, {9 * kSink + 3, true},
  };
  unsigned seed = 1;
  for (const auto& c : cases) {
    const std::string label =
        std::to_string(c.size) + " bytes" + (c.flush_between ? ", flushed between" : "");
    std::string received;
    // The view points into the buffer, which is reused afterwards, so the sink copies the bytes at
    // once.
    OutputBuffer out([&](std::string_view bytes) { received.append(bytes); });
    // The sink's own chunk size is passed because the oversized appends and the refused Reserve
    // depend on it.
    const std::string expected = WriteMixed(out, c.size, c.flush_between, seed++, kSink);
    EXPECT_EQ(received.size(), expected.size()) << label;
    EXPECT_TRUE(received == expected) << label << ": the sink's bytes differ";
  }
}

}  // namespace
