#include "run/input/line_count.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/parallel.h"
#include "run/input/byte_masks.h"

namespace {

// The bits of the bytes of `p[0..64)` equal to `c`, byte i at bit i.
uint64_t Mask64(const char* p, char c) {
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(c);
  uint64_t mask = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    const auto bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)));
    mask |= uint64_t{bits} << (16 * i);
  }
  return mask;
#else
  uint64_t mask = 0;
  for (int i = 0; i < 64; ++i) mask |= uint64_t{p[i] == c} << i;
  return mask;
#endif
}

}  // namespace

size_t LinesBeforeEmptyLine(std::string_view text, bool* found_empty) {
  if (found_empty != nullptr) *found_empty = false;
  // A line is empty when its break follows the break before it, or follows
  // a carriage return that follows it. The start of the text counts as a
  // break before the first line. The carries hold what the last word's top
  // bytes were: a break in the last byte, a break then a carriage return
  // in the last two.
  uint64_t break_carry = 1;     // a break just before the word
  uint64_t break_cr_carry = 0;  // a break, then a carriage return, just before it
  size_t lines = 0;
  size_t at = 0;
  char tail[64];
  while (at < text.size()) {
    const char* p = text.data() + at;
    const size_t left = text.size() - at;
    if (left < 64) {
      // The last bytes, padded with bytes that are neither.
      std::memset(tail, 'x', sizeof tail);
      std::memcpy(tail, p, left);
      p = tail;
    }
    const uint64_t breaks = Mask64(p, '\n');
    const uint64_t returns = Mask64(p, '\r');
    const uint64_t after_break = (breaks << 1) | break_carry;
    // A return whose byte before it is a break, for the byte after it.
    const uint64_t break_then_return = returns & after_break;
    const uint64_t empty = breaks & (after_break | (break_then_return << 1) | break_cr_carry);
    if (empty != 0) {
      const uint64_t before = empty & (~empty + 1);  // the first empty line's break
      if (found_empty != nullptr) *found_empty = true;
      return lines + CountBits(breaks & (before - 1));
    }
    lines += CountBits(breaks);
    break_carry = breaks >> 63;
    break_cr_carry = break_then_return >> 63;
    at += 64;
  }
  return lines;
}

LinePiece CutPiece(std::string_view text, size_t piece_bytes, size_t number) {
  LinePiece piece;
  const size_t from = number * piece_bytes;
  const size_t to = from + piece_bytes;
  if (from >= text.size()) {
    piece.begin = piece.end = text.size();
    return piece;
  }
  // A line starts at the text's start and after each line break.
  const auto line_start_from = [text](size_t at, size_t before) -> size_t {
    if (at == 0) return 0;
    before = std::min(before, text.size());
    if (at - 1 >= before) return before;
    const void* found = std::memchr(text.data() + at - 1, '\n', before - (at - 1));
    return found == nullptr
               ? before
               : static_cast<size_t>(static_cast<const char*>(found) - text.data()) + 1;
  };
  // The first line starting in [from, to); none there leaves the piece
  // empty, and the line that covers it to the piece where it starts.
  piece.begin = line_start_from(from, to);
  if (piece.begin >= std::min(to, text.size())) {
    piece.begin = piece.end = std::min(to, text.size());
    return piece;
  }
  // The first line starting at `to` or after.
  piece.end = to >= text.size() ? text.size() : line_start_from(to, text.size());
  return piece;
}

std::vector<LinePiece> CountLinesInPieces(std::string_view text, size_t piece_bytes,
                                          size_t threads) {
  piece_bytes = std::max<size_t>(piece_bytes, 1);
  const size_t count = text.empty() ? 0 : (text.size() - 1) / piece_bytes + 1;
  // Each piece on a cache line of its own: the threads write theirs side
  // by side. Made as pieces are taken, so that a short block at the start
  // of a long text takes few.
  struct alignas(64) Slot {
    LinePiece piece;
  };
  std::mutex mutex;
  std::deque<Slot> slots;  // a deque: slots stay where they are as more are made
  const auto slot = [&](size_t number) -> LinePiece& {
    const std::lock_guard<std::mutex> lock(mutex);
    while (slots.size() <= number) slots.emplace_back();
    return slots[number].piece;
  };
  std::atomic<size_t> next{0};
  std::atomic<size_t> last{SIZE_MAX};  // the first piece found holding an empty line
  threads = std::min(threads, count);
  RunOnThreads(threads, [&](size_t) {
    for (;;) {
      const size_t number = next.fetch_add(1, std::memory_order_relaxed);
      if (number >= count || number > last.load(std::memory_order_relaxed)) return;
      LinePiece& piece = slot(number);
      piece = CutPiece(text, piece_bytes, number);
      piece.lines = LinesBeforeEmptyLine(text.substr(piece.begin, piece.end - piece.begin),
                                         &piece.empty_line);
      if (!piece.empty_line) continue;
      size_t first = last.load(std::memory_order_relaxed);
      while (number < first && !last.compare_exchange_weak(first, number)) {
      }
    }
  });
  std::vector<LinePiece> pieces;
  const size_t end = std::min(slots.size(), last.load() == SIZE_MAX ? count : last.load() + 1);
  for (size_t number = 0; number < end; ++number) {
    const LinePiece& piece = slots[number].piece;
    if (piece.begin != piece.end) pieces.push_back(piece);
  }
  return pieces;
}
