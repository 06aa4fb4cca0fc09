#ifndef NATJOIN_BASE_HUGE_PAGES_H_
#define NATJOIN_BASE_HUGE_PAGES_H_

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

/// Asks the kernel to back the whole 2 MiB pages within [data, data + bytes)
/// with huge pages, which take one page fault instead of 512 and far fewer
/// address-translation misses on random access. Best done before the memory
/// is first touched; does nothing for small ranges or where unsupported.
void AdviseHugePages(const void* data, size_t bytes);

/// Maps in the pages within [data, data + bytes) for writing before they
/// are used, leaving what they hold unchanged: for memory about to be
/// written in full, whose page faults are then taken together instead of
/// in the middle of the work. Where pages are slow to come (below), a
/// large range is shared out among up to `threads` threads. No thread
/// may use the range meanwhile.
void PopulatePages(const void* data, size_t bytes, size_t threads = 1);
/// The smallest range PopulatePages shares out among threads.
constexpr size_t kPopulateSplitFrom = size_t{8} << 20;

/// The bytes to reserve for an array of `bytes` that huge pages should
/// back: rounded up to whole huge pages where the part past the last whole
/// one is half a huge page or more. Such a part would otherwise take small
/// pages, which cost a page fault each when first touched: on some
/// machines more than the whole huge page does. A smaller part keeps small
/// pages, so that no array is more than half a huge page larger.
size_t HugeRounded(size_t bytes);

/// Fresh memory for `bytes` (2 MiB or more) in a mapping of its own that
/// starts on a huge page boundary: zeroed, none of it touched yet, so that
/// huge pages can back all of it (AdviseHugePages). Throws std::bad_alloc
/// when there is no memory for it.
void* MapLarge(size_t bytes);
/// Hands back memory from MapLarge(bytes).
void UnmapLarge(void* data, size_t bytes);

/// Reserves room for at least `count` elements in `v`, rounded up as
/// HugeRounded says, and advises huge pages for it.
template <typename T, typename Allocator>
void ReserveHuge(std::vector<T, Allocator>& v, size_t count) {
  if (count <= SIZE_MAX / sizeof(T)) count = HugeRounded(count * sizeof(T)) / sizeof(T);
  v.reserve(count);
  AdviseHugePages(v.data(), v.capacity() * sizeof(T));
}

/// A block of zeroed memory for a large buffer: a block of 2 MiB or more
/// starts on a 2 MiB boundary and is advised huge pages for its whole 2 MiB
/// blocks, so that first touching them costs a page fault per 2 MiB rather
/// than per 4 KiB (and its zeroes cost nothing until then); the rest, less
/// than a huge page, takes a huge page too where it is half of one or
/// more (HugeRounded), else small pages, which are only paid for as far as
/// they are touched. Throws std::bad_alloc when there is no memory for it.
class HugeBuffer {
 public:
  HugeBuffer() = default;
  explicit HugeBuffer(size_t bytes);
  /// A zeroed block for one of many buffers of a run that are kept till
  /// its end (the tables of its indexes). One of kSharedFrom up to
  /// kSharedTo bytes is placed right after the one made before it, in
  /// regions advised huge pages throughout: such blocks share their page
  /// faults, one per 2 MiB, instead of paying one per 4 KiB each, and no
  /// block is rounded up to a huge page of its own. A released block's
  /// pages are handed back at once, but for those it shares with its
  /// neighbours; a region is unmapped once every block in it is released;
  /// its memory is never handed out twice. Thread-safe. Any other size is
  /// a HugeBuffer(bytes).
  static HugeBuffer Shared(size_t bytes);
  /// The smallest block Shared places in a region: a smaller one would pay
  /// for a whole huge page where it needs a few small ones.
  static constexpr size_t kSharedFrom = size_t{256} << 10;
  /// The largest block Shared places in a region, a quarter of one: a
  /// larger one has a mapping of its own, whose part past its last whole
  /// huge page is small beside it.
  static constexpr size_t kSharedTo = size_t{16} << 20;
  ~HugeBuffer() { Release(); }
  HugeBuffer(HugeBuffer&& other) noexcept { *this = std::move(other); }
  HugeBuffer& operator=(HugeBuffer&& other) noexcept;
  HugeBuffer(const HugeBuffer&) = delete;
  HugeBuffer& operator=(const HugeBuffer&) = delete;

  char* data() const { return data_; }
  size_t size() const { return bytes_; }

 private:
  void Release();

  char* data_ = nullptr;
  size_t bytes_ = 0;
  bool mapped_ = false;                    // from mmap, else from malloc or a region
  struct SharedRegion* region_ = nullptr;  // the region of a block from Shared
};

#endif  // NATJOIN_BASE_HUGE_PAGES_H_
