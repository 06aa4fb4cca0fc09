#ifndef NATJOIN_ENGINE_SPILL_SPILL_FILES_H_
#define NATJOIN_ENGINE_SPILL_SPILL_FILES_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/temp_file.h"

/// A stretch of bytes of a temporary file.
struct SpillChunk {
  uint64_t offset = 0;
  uint64_t size = 0;
};

/// The records of one partition or run: chunks of one temporary file, read
/// in order.
struct SpillStream {
  std::vector<SpillChunk> chunks;
  uint64_t records = 0;
};

/// Writes records of `words` 64-bit words into `partitions` streams that
/// share one temporary file: each partition's records gather in a buffer of
/// its own, made when the partition's first record comes, which goes to the
/// end of the file as a chunk when it is full.
class SpillWriter {
 public:
  /// `buffer_bytes` per partition, rounded down to whole records (at least
  /// one). `file` must outlive this object.
  SpillWriter(TempFile& file, size_t partitions, size_t words, size_t buffer_bytes);

  /// Appends the record `record` (`words` words) to partition `p`.
  void Put(size_t p, const uint64_t* record) {
    std::vector<uint64_t>& buffer = buffers_[p];
    if (buffer.capacity() == 0) buffer.reserve(capacity_words_);
    buffer.insert(buffer.end(), record, record + words_);
    ++streams_[p].records;
    if (buffer.size() == capacity_words_) Spill(p);
  }
  /// Appends the `count` records at `records` to partition `p`, in order.
  void PutMany(size_t p, const uint64_t* records, size_t count);
  /// Writes what the buffers hold and hands over the streams, one per
  /// partition; the writer is empty afterwards.
  std::vector<SpillStream> Finish();

 private:
  void Spill(size_t p);

  TempFile& file_;
  size_t words_;
  size_t capacity_words_;
  std::vector<std::vector<uint64_t>> buffers_;
  std::vector<SpillStream> streams_;
};

/// Reads the records of one stream in order, a buffer at a time.
class SpillReader {
 public:
  /// `file` and `stream` must outlive this object; `buffer_bytes` is
  /// rounded down to whole records (at least one).
  SpillReader(const TempFile& file, const SpillStream& stream, size_t words, size_t buffer_bytes);
  /// The same, for records `first` up to `end` (not included) of the
  /// stream alone: expects first <= end <= stream.records.
  SpillReader(const TempFile& file, const SpillStream& stream, size_t words, size_t buffer_bytes,
              uint64_t first, uint64_t end);

  /// The next record, valid until the next call; null after the last.
  const uint64_t* Next() {
    if (pos_ == buffer_.size() && !Refill()) return nullptr;
    const uint64_t* record = buffer_.data() + pos_;
    pos_ += words_;
    return record;
  }

 private:
  bool Refill();

  const TempFile& file_;
  const SpillStream& stream_;
  size_t words_;
  size_t capacity_words_;
  size_t chunk_ = 0;            // the chunk read next
  uint64_t chunk_read_ = 0;     // bytes of that chunk already read
  uint64_t left_ = UINT64_MAX;  // bytes still to read
  std::vector<uint64_t> buffer_;
  size_t pos_ = 0;
};

#endif  // NATJOIN_ENGINE_SPILL_SPILL_FILES_H_
