/*
 * Gathers fixed-size records in one buffer per partition, appends full buffers to a shared
 * temporary file, and reads a partition back through the list of chunks noted for it. Buffers,
 * chunks and reads all hold whole records, so a record never straddles two of them. Finish must
 * come before reading, since it writes the partly filled buffers and gives up the chunk lists.
 */
#include "engine/spill/spill_files.h"

#include <algorithm>
#include <stdexcept>

namespace {

size_t WholeRecords(size_t bytes, size_t words) {
  // The result is in words: 100 bytes at 3 words a record gives 4 records, so 12; 10 bytes still
  // gives one record, 3.
  return std::max<size_t>(1, bytes / (words * sizeof(uint64_t))) * words;
}

}  // namespace

SpillWriter::SpillWriter(TempFile& file, size_t partitions, size_t words, size_t buffer_bytes)
    : file_(file),
      words_(words),
      capacity_words_(WholeRecords(buffer_bytes, words)),
      buffers_(partitions),
      streams_(partitions) {}

void SpillWriter::Spill(size_t p) {
  std::vector<uint64_t>& buffer = buffers_[p];
  if (buffer.empty()) return;
  const uint64_t bytes = buffer.size() * sizeof(uint64_t);
  // Taken before Append, while the file's end is still where this chunk will start.
  const uint64_t offset = file_.size();
  file_.Append(buffer.data(), bytes);
  std::vector<SpillChunk>& chunks = streams_[p].chunks;
  // Chunks written one after the other read as one.
  if (!chunks.empty() && chunks.back().offset + chunks.back().size == offset) {
    chunks.back().size += bytes;
  } else {
    chunks.push_back({offset, bytes});
  }
  buffer.clear();
}

void SpillWriter::PutMany(size_t p, const uint64_t* records, size_t count) {
  std::vector<uint64_t>& buffer = buffers_[p];
  if (count > 0 && buffer.capacity() == 0) buffer.reserve(capacity_words_);
  streams_[p].records += count;
  while (count > 0) {
    // At least 1, as a buffer that fills is spilled at once and its room is a multiple of words_.
    const size_t take = std::min(count, (capacity_words_ - buffer.size()) / words_);
    buffer.insert(buffer.end(), records, records + take * words_);
    records += take * words_;
    count -= take;
    if (buffer.size() == capacity_words_) Spill(p);
  }
}

std::vector<SpillStream> SpillWriter::Finish() {
  for (size_t p = 0; p < buffers_.size(); ++p) {
    Spill(p);
    // Swapping frees the memory, which clear() would keep.
    std::vector<uint64_t>().swap(buffers_[p]);
  }
  return std::move(streams_);
}

SpillReader::SpillReader(const TempFile& file, const SpillStream& stream, size_t words,
                         size_t buffer_bytes)
    : file_(file),
      stream_(stream),
      words_(words),
      capacity_words_(WholeRecords(buffer_bytes, words)) {}

SpillReader::SpillReader(const TempFile& file, const SpillStream& stream, size_t words,
                         size_t buffer_bytes, uint64_t first, uint64_t end)
    : SpillReader(file, stream, words, buffer_bytes) {
  uint64_t skip = first * words * sizeof(uint64_t);
  // With chunks of 48 and 72 bytes and 3-word records, first = 3 skips 72 bytes: past chunk 0,
  // then 24 into chunk 1.
  while (chunk_ < stream.chunks.size() && skip >= stream.chunks[chunk_].size) {
    skip -= stream.chunks[chunk_].size;
    ++chunk_;
  }
  chunk_read_ = skip;
  left_ = (end - first) * words * sizeof(uint64_t);
}

bool SpillReader::Refill() {
  // Returning before buffer_ and pos_ change keeps Next giving null on further calls.
  if (left_ == 0) return false;
  while (chunk_ < stream_.chunks.size() && chunk_read_ == stream_.chunks[chunk_].size) {
    ++chunk_;
    chunk_read_ = 0;
  }
  if (chunk_ == stream_.chunks.size()) return false;
  const SpillChunk& chunk = stream_.chunks[chunk_];
  const uint64_t want =
      std::min<uint64_t>({capacity_words_ * sizeof(uint64_t), chunk.size - chunk_read_, left_});
  buffer_.resize(want / sizeof(uint64_t));
  const size_t got = file_.ReadAt(chunk.offset + chunk_read_, buffer_.data(), want);
  if (got != want) {
    throw std::runtime_error("cannot read a temporary file in " + file_.dir() +
                             ": it is shorter than what was written to it");
  }
  chunk_read_ += want;
  left_ -= want;
  pos_ = 0;
  return true;
}
