#include "engine/morsel_join.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "relation/packed_view.h"
#include "run/input/reader.h"
#include "tests/far_rows.h"
#include "tests/test_relations.h"

namespace {

using far_rows::k32;

// Rows that take no memory: a relation without columns loads nothing.
class NoValues : public StreamedRows {
 public:
  void Load(size_t, size_t, const PackedRelation&) override {}
};

// Stands for a morsel's rows: writes their number as a line and says it
// wrote kRowsPerHook rows.
uint64_t WriteMorselSize(const JoinChain&, const std::vector<const PackedRelation*>& relations,
                         OutputBuffer& out, StepCounts*) {
  out.Append(std::to_string(relations[0]->rows) + "\n");
  return kRowsPerHook;
}

// Morsels of 2^31 rows of a relation of 2^32 + 3: the rows before each
// morsel, and the row the hook names, are counted past 32 bits.
TEST(WriteMorsels, RowsPast32BitsAreCountedInFull) {
  PackedRelation first;
  first.nev = "R0";
  first.rows = k32 + 3;
  first.streamed = std::make_unique<NoValues>();
  const std::vector<const PackedRelation*> relations{&first};
  const JoinChain chain(relations);
  for (const unsigned threads : {1u, 2u, 3u}) {
    std::string text;
    std::vector<std::pair<uint64_t, uint64_t>> hooks;
    {
      OutputBuffer out(&text);
      const uint64_t rows = WriteMorsels(
          chain, relations, out, WriteMorselSize, {threads, k32 / 2}, nullptr,
          [&](uint64_t written, uint64_t outer_row) { hooks.emplace_back(written, outer_row); });
      out.Flush();
      EXPECT_EQ(rows, 3 * kRowsPerHook) << threads << " threads";
    }
    EXPECT_EQ(text, "2147483648\n2147483648\n3\n") << threads << " threads";
    const std::vector<std::pair<uint64_t, uint64_t>> want{
        {kRowsPerHook, k32 / 2 - 1}, {2 * kRowsPerHook, k32 - 1}, {3 * kRowsPerHook, k32 + 2}};
    EXPECT_EQ(hooks, want) << threads << " threads";
  }
}

// Where the morsel of row "0" and the one of row "1" meet: the second tells
// the first once it has handed on its first chunk.
struct Meeting {
  std::mutex mutex;
  std::condition_variable met;
  bool handed_on = false;
};
Meeting* meeting = nullptr;

// Morsel 1 hands on a chunk, which its thread holds (morsel 0 is not
// written yet), lets morsel 0 go on, and hands on a second chunk, which
// it may hold only where the limit lets it. Morsel 0 writes its chunk once
// morsel 1 has handed on its first.
uint64_t WriteTwoChunksAhead(const JoinChain&, const std::vector<const PackedRelation*>& relations,
                             OutputBuffer& out, StepCounts*) {
  const std::string_view row = relations[0]->Value(0, 0);
  const std::string chunk(OutputBuffer::kSinkChunk, row[0]);
  if (row == "0") {
    std::unique_lock<std::mutex> lock(meeting->mutex);
    meeting->met.wait_for(lock, std::chrono::seconds(30), [] { return meeting->handed_on; });
    lock.unlock();
    out.Append(chunk);
    return 1;
  }
  out.Append(chunk);
  {
    const std::lock_guard<std::mutex> lock(meeting->mutex);
    meeting->handed_on = true;
  }
  meeting->met.notify_all();
  out.Append(chunk);
  out.Append(chunk);
  return 1;
}

// A thread ahead of its turn holds its morsel's output only up to what it
// may hold, then waits: it does not hold the whole morsel, however large.
TEST(WriteMorsels, AThreadAheadHoldsNoMoreThanItMay) {
  const PackedRelation first = PackedView(test_relations::Rel({"m"}, {{"0"}, {"1"}}));
  const std::vector<const PackedRelation*> relations{&first};
  const JoinChain chain(relations);
  constexpr size_t kMayHold = OutputBuffer::kSinkChunk + OutputBuffer::kSinkChunk / 2;
  Meeting met;
  meeting = &met;
  std::string text;
  MorselMemory memory;
  {
    OutputBuffer out(&text);
    WriteMorsels(chain, relations, out, WriteTwoChunksAhead, {2, 1, kMayHold}, nullptr, nullptr,
                 &memory);
    out.Flush();
  }
  meeting = nullptr;
  ASSERT_TRUE(met.handed_on) << "the two morsels did not run side by side";
  EXPECT_TRUE(text == std::string(OutputBuffer::kSinkChunk, '0') +
                          std::string(3 * OutputBuffer::kSinkChunk, '1'));
  // Its first chunk at least was held, and never more than it may hold.
  EXPECT_GE(memory.most_held, OutputBuffer::kSinkChunk);
  EXPECT_LE(memory.most_held, kMayHold);
}

// Writes each row of a morsel as its values, one a line.
uint64_t WriteValues(const JoinChain& chain, const std::vector<const PackedRelation*>&,
                     OutputBuffer& out, StepCounts* counts) {
  return chain.Run(
      [&](const uint64_t* rows) {
        for (const ColumnRef ref : chain.plan().columns) {
          out.Append(chain.Value(rows, ref));
          out.Put('\n');
        }
      },
      counts);
}

// A write that fails on a thread that joins is the failure reported, as on
// one thread, not what the morsels left undone seem to say of the input.
TEST(WriteMorsels, AFailedWriteOnAThreadIsTheErrorReported) {
  // Each row of R0 joins every row of R1: hundreds of kilobytes, handed on
  // by the threads themselves.
  std::string input = "JOIN(R0,R1)\n\nR0(A int)\n1\n2\n3\n4\n\nR1(B int)\n";
  for (int b = 0; b < 30000; ++b) input += std::to_string(100000 + b) + "\n";
  const RelationFile file = ReadRelationFile(input, "in.rel", ReadSettings(/*stream_first=*/true));
  std::vector<const PackedRelation*> relations;
  for (const PackedRelation& relation : file.relations) relations.push_back(&relation);
  const JoinChain chain(relations);
  const std::string full = "cannot write out.rel: No space left on device";
  for (const JoinThreads threads :
       {JoinThreads{1}, JoinThreads{2}, JoinThreads{2, 1}, JoinThreads{4, 1, 0}, JoinThreads{4}}) {
    OutputBuffer out([&](std::string_view) { throw std::runtime_error(full); });
    std::string error;
    try {
      WriteMorsels(chain, relations, out, WriteValues, threads);
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error, full) << threads.threads << " threads, morsels of " << threads.morsel_rows;
  }
}

}  // namespace
