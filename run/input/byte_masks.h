#ifndef NATJOIN_RUN_INPUT_BYTE_MASKS_H_
#define NATJOIN_RUN_INPUT_BYTE_MASKS_H_

// Finding line breaks and value delimiters many bytes at a time, with the
// widest instructions the CPU offers.

#include <cstddef>
#include <cstdint>

/// The instruction sets the byte scan can use. kBest picks the widest the
/// CPU runs; the others force one, for tests and benchmarks.
enum class ScanIsa { kBest, kScalar, kSse2, kAvx2 };

/// Whether this build and this CPU can run `isa`.
bool ScanIsaAvailable(ScanIsa isa);

/// The instruction set kBest stands for on this CPU.
ScanIsa BestScanIsa();

/// Marks, one bit per byte, the line breaks ('\n') in `breaks`, the value
/// delimiters (comma, single quote) in `delimiters` and the quotes alone in
/// `quotes`, for the `n` bytes at `p`: bit i of word w stands for byte
/// 64 * w + i. Fills (n + 63) / 64 words of each; bits past `n` are clear.
/// Reads no byte past `p + n`.
using ClassifyFn = void (*)(const char* p, size_t n, uint64_t* breaks, uint64_t* delimiters,
                            uint64_t* quotes);

/// The offset of the first line break in the `n` bytes at `p`, or `n` when
/// there is none.
using FindBreakFn = size_t (*)(const char* p, size_t n);

/// The byte scans of one instruction set.
struct ByteScanner {
  ClassifyFn classify;
  FindBreakFn find_break;
};

/// The byte scans for `isa`; an instruction set the CPU lacks gives the
/// widest one it has.
const ByteScanner& ByteScannerFor(ScanIsa isa);

/// The number of bits set in `x`: inline word arithmetic, where a build for
/// any x86-64 makes __builtin_popcountll a call into the runtime.
inline size_t CountBits(uint64_t x) {
#if defined(__POPCNT__)
  return static_cast<size_t>(__builtin_popcountll(x));
#else
  x -= (x >> 1) & 0x5555555555555555ull;
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<size_t>((x * 0x0101010101010101ull) >> 56);
#endif
}

#endif  // NATJOIN_RUN_INPUT_BYTE_MASKS_H_
