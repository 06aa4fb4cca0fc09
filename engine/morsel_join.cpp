#include "engine/morsel_join.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/huge_pages.h"
#include "base/parallel.h"

namespace {

// Thrown inside a worker told to stop because another one failed.
struct Stopped {};

// A morsel's output while it waits for its turn, in blocks of a huge page
// kept from one morsel to the next: each is mapped in once, and growing
// copies nothing.
class HeldBytes {
 public:
  void Append(std::string_view bytes) {
    while (!bytes.empty()) {
      const size_t block = size_ / kBlockBytes;
      const size_t at = size_ % kBlockBytes;
      if (block == blocks_.size()) blocks_.emplace_back(kBlockBytes);
      const size_t take = std::min(bytes.size(), kBlockBytes - at);
      std::memcpy(blocks_[block].data() + at, bytes.data(), take);
      bytes.remove_prefix(take);
      size_ += take;
    }
  }
  void Clear() { size_ = 0; }
  size_t size() const { return size_; }
  /// The memory the held bytes take: whole blocks, each mapped in whole.
  size_t footprint() const { return (size_ + kBlockBytes - 1) / kBlockBytes * kBlockBytes; }
  /// Appends the held bytes to `out`, in order.
  void WriteTo(OutputBuffer& out) const {
    for (size_t done = 0, block = 0; done < size_; ++block) {
      const size_t take = std::min(kBlockBytes, size_ - done);
      out.Append(std::string_view(blocks_[block].data(), take));
      done += take;
    }
  }

 private:
  static constexpr size_t kBlockBytes = size_t{2} << 20;
  std::vector<HugeBuffer> blocks_;
  size_t size_ = 0;
};

// A morsel done before the morsels ahead of it: its bytes and what it
// counted, left for whichever thread writes the morsel before it.
struct ParkedMorsel {
  HeldBytes bytes;
  uint64_t emitted = 0;
  StepCounts counts;
  size_t rows = 0;
  size_t lines_bytes = 0;
  size_t out_bytes = 0;
};

// What the workers share. Morsels are taken in order under `mutex`; the
// morsel numbered `head` is the one whose bytes go to the output now, and
// only its worker writes to it, or for a parked morsel the thread that
// wrote the one before.
class MorselRun {
 public:
  MorselRun(const JoinChain& chain, const std::vector<const PackedRelation*>& relations,
            OutputBuffer& out, const WriteRows& write_rows, const JoinThreads& how,
            StepCounts* counts, const RowsWrittenHook& on_rows)
      : chain_(chain),
        relations_(relations),
        first_(*relations[0]),
        out_(out),
        write_rows_(write_rows),
        how_(how),
        counts_(counts),
        on_rows_(on_rows) {
    const size_t rows = first_.rows;
    morsel_rows_ = how.morsel_rows;
    // A streamed relation 0 is cut into morsels of whole lines of its text,
    // which each worker splits on its own.
    by_lines_ = first_.streamed != nullptr && !first_.row_text.empty();
    if (by_lines_) {
      // Enough morsels to keep every thread busy to the end, but not so
      // small that taking one costs more than joining it. The first ones
      // are small: until some are done, how much a line gives is unknown.
      max_morsel_bytes_ = std::clamp<size_t>(first_.row_text.size() / (size_t{8} * how.threads),
                                             size_t{16} << 10, size_t{256} << 10);
      morsel_bytes_ = std::min<size_t>(max_morsel_bytes_, kFirstMorselBytes);
    } else if (morsel_rows_ == 0) {
      morsel_rows_ = std::clamp<size_t>(rows / (size_t{8} * how.threads), 256, 16384);
    }
    if (!by_lines_) morsels_ = (rows + morsel_rows_ - 1) / morsel_rows_;
    if (counts_ != nullptr) counts_->assign(relations.size(), {});
  }

  // Joins morsels until none is left or a worker failed.
  void Work() {
    try {
      Worker worker(*this);
      worker.Loop();
    } catch (const Stopped&) {
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      stop_ = true;
      for (const auto& [morsel, turn] : waiting_) turn->notify_one();
    }
  }

  void RethrowFailure() {
    if (failure_) std::rethrow_exception(failure_);
    // Lines that split into other rows than the reader found mean the text
    // changed under the run.
    if (by_lines_ && rows_done_ != first_.rows) throw TextChanged();
  }
  uint64_t written() const { return written_; }
  size_t most_held() const { return most_held_; }

 private:
  // One thread's own copy of relation 0's morsel, chain and buffers.
  class Worker {
   public:
    explicit Worker(MorselRun& run)
        : run_(run),
          chain_(run.chain_.WithFirst(&rows_)),
          relations_(run.relations_),
          buffer_([this](std::string_view bytes) { Take(bytes); }) {
      rows_.nev = run.first_.nev;
      rows_.oszlopok = run.first_.oszlopok;
      rows_.text = run.first_.text;
      relations_[0] = &rows_;
      // Room for the values of a morsel of a few bytes a value, at once:
      // grown step by step, the array would take fresh memory, and its
      // page faults, several times over.
      rows_.spans.reserve(run.by_lines_ ? run.max_morsel_bytes_ / 4
                                        : run.morsel_rows_ * rows_.width());
    }
    ~Worker() {
      std::lock_guard<std::mutex> lock(run_.mutex_);
      run_.most_held_ = std::max(run_.most_held_, most_held_);
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void Loop() {
      while (Next()) {
        StepCounts counts;
        const uint64_t emitted = run_.write_rows_(chain_, relations_, buffer_, &counts);
        buffer_.Flush();
        Finish(emitted, counts);
      }
    }

   private:
    // Takes the next morsel and loads its rows; false when none is left.
    bool Next() {
      size_t begin = 0;
      std::string_view lines;
      {
        std::lock_guard<std::mutex> lock(run_.mutex_);
        if (run_.stop_) return false;
        if (run_.by_lines_) {
          lines = run_.CutLines();
          if (lines.empty()) return false;
        } else {
          if (run_.next_ >= run_.morsels_) return false;
          begin = run_.next_ * run_.morsel_rows_;
          rows_.rows = std::min(run_.morsel_rows_, run_.first_.rows - begin);
        }
        morsel_ = run_.next_++;
        rows_.spans.clear();
        rows_.long_values.clear();
        // Rows streamed from elsewhere are read in order, one morsel after
        // the other: under the lock that hands out the morsels.
        if (!run_.by_lines_ && run_.first_.streamed) {
          run_.first_.streamed->Load(begin, rows_.rows, rows_);
        }
      }
      if (run_.by_lines_) {
        rows_.rows = run_.first_.streamed->LoadLines(lines, rows_);
      } else if (!run_.first_.streamed) {
        for (size_t r = begin; r < begin + rows_.rows; ++r) {
          for (size_t c = 0; c < rows_.width(); ++c) rows_.Append(run_.first_.Value(r, c));
        }
      }
      at_head_ = false;
      held_.Clear();
      lines_bytes_ = lines.size();
      out_bytes_ = 0;
      return true;
    }

    // Bytes of the current morsel: straight out at the head, else held
    // until the morsel's turn (waiting for it first when they would not
    // fit what a thread may hold).
    void Take(std::string_view bytes) {
      out_bytes_ += bytes.size();
      if (!at_head_ && held_.size() + bytes.size() > run_.how_.held_bytes) WaitForTurn();
      if (at_head_) {
        run_.out_.Append(bytes);
        return;
      }
      held_.Append(bytes);
      most_held_ = std::max(most_held_, held_.size());
      if (AtHead()) WaitForTurn();
    }

    bool AtHead() {
      std::lock_guard<std::mutex> lock(run_.mutex_);
      return run_.head_ == morsel_;
    }

    void WaitForTurn() {
      {
        std::unique_lock<std::mutex> lock(run_.mutex_);
        if (!run_.stop_ && run_.head_ != morsel_) {
          run_.waiting_[morsel_] = &turn_;
          turn_.wait(lock, [&] { return run_.stop_ || run_.head_ == morsel_; });
          run_.waiting_.erase(morsel_);
        }
        if (run_.stop_) throw Stopped();
      }
      at_head_ = true;
      held_.WriteTo(run_.out_);
      held_.Clear();
    }

    // Ends the morsel. One whose turn has not come is parked, when what is
    // parked stays within half of what a thread may hold (a block, by
    // default, which a morsel's output is sized to fit), and the thread
    // goes on with the next; else it waits for its turn. The morsel at the
    // head is counted, and so are the parked ones right after it, whose
    // bytes this thread writes in their turn.
    void Finish(uint64_t emitted, StepCounts& counts) {
      if (!at_head_) {
        std::unique_lock<std::mutex> lock(run_.mutex_);
        if (run_.stop_) throw Stopped();
        if (run_.head_ != morsel_ &&
            run_.parked_bytes_ + held_.footprint() <= run_.how_.held_bytes / 2) {
          ParkedMorsel parked;
          parked.bytes = std::move(held_);
          parked.emitted = emitted;
          parked.counts = std::move(counts);
          parked.rows = rows_.rows;
          parked.lines_bytes = lines_bytes_;
          parked.out_bytes = out_bytes_;
          run_.parked_bytes_ += parked.bytes.footprint();
          run_.parked_.emplace(morsel_, std::move(parked));
          held_ = HeldBytes();
          if (!run_.spare_.empty()) {
            held_ = std::move(run_.spare_.back());
            run_.spare_.pop_back();
          }
          return;
        }
        lock.unlock();
        WaitForTurn();
      }
      std::unique_lock<std::mutex> lock(run_.mutex_);
      run_.Count(rows_.rows, lines_bytes_, out_bytes_, emitted, counts);
      // The head passes to the morsels after this one; no thread writes a
      // parked one but this, which holds the head until each is written.
      for (auto next = run_.parked_.find(run_.head_); next != run_.parked_.end() && !run_.stop_;
           next = run_.parked_.find(run_.head_)) {
        ParkedMorsel parked = std::move(next->second);
        run_.parked_.erase(next);
        lock.unlock();
        parked.bytes.WriteTo(run_.out_);
        lock.lock();
        run_.parked_bytes_ -= parked.bytes.footprint();
        run_.Count(parked.rows, parked.lines_bytes, parked.out_bytes, parked.emitted,
                   parked.counts);
        parked.bytes.Clear();
        run_.spare_.push_back(std::move(parked.bytes));
      }
      run_.WakeHead();
    }

    MorselRun& run_;
    PackedRelation rows_;  // the morsel's rows of relation 0, numbered from 0
    JoinChain chain_;
    std::vector<const PackedRelation*> relations_;
    HeldBytes held_;
    OutputBuffer buffer_;
    size_t morsel_ = 0;
    size_t lines_bytes_ = 0;  // bytes of the morsel's lines
    size_t out_bytes_ = 0;    // bytes it wrote
    bool at_head_ = false;
    size_t most_held_ = 0;  // the most bytes held_ held
    // Woken when the head reaches this thread's morsel, or on a stop.
    std::condition_variable turn_;
  };

  const JoinChain& chain_;
  const std::vector<const PackedRelation*>& relations_;
  const PackedRelation& first_;
  OutputBuffer& out_;
  const WriteRows& write_rows_;
  const JoinThreads& how_;
  StepCounts* counts_;
  const RowsWrittenHook& on_rows_;
  // Counts a morsel at the head, done and written, and passes the head on:
  // morsels are counted in order. Called under `mutex_`.
  void Count(size_t rows, size_t lines_bytes, size_t out_bytes, uint64_t emitted,
             const StepCounts& counts) {
    if (counts_ != nullptr) AddStepCounts(*counts_, counts);
    // The rows before this morsel are known now.
    const size_t first_row = rows_done_;
    rows_done_ += rows;
    if (by_lines_) Learn(lines_bytes, out_bytes);
    const uint64_t before = written_;
    written_ += emitted;
    if (on_rows_ && emitted > 0 && before / kRowsPerHook != written_ / kRowsPerHook) {
      on_rows_(written_, first_row + rows - 1);
    }
    ++head_;
  }

  // The next morsel's lines of relation 0's text, empty when none is
  // left: `morsel_rows_` lines when set, else whole lines up to about
  // `morsel_bytes_`. Called under `mutex_`.
  std::string_view CutLines() {
    const std::string_view text = first_.row_text;
    const size_t begin = next_offset_;
    size_t end = begin;
    if (morsel_rows_ != 0) {
      for (size_t r = 0; r < morsel_rows_ && end < text.size(); ++r) {
        const void* at = std::memchr(text.data() + end, '\n', text.size() - end);
        end = at == nullptr ? text.size()
                            : static_cast<size_t>(static_cast<const char*>(at) - text.data()) + 1;
      }
    } else if (text.size() - begin <= morsel_bytes_) {
      end = text.size();
    } else {
      const size_t from = begin + morsel_bytes_ - 1;
      const void* at = std::memchr(text.data() + from, '\n', text.size() - from);
      end = at == nullptr ? text.size()
                          : static_cast<size_t>(static_cast<const char*>(at) - text.data()) + 1;
    }
    next_offset_ = end;
    return text.substr(begin, end - begin);
  }

  // Sizes the next morsels from the morsels written so far, which took
  // `lines` bytes of relation 0 to write `out` bytes more: a morsel whose
  // result another thread has to hold until its turn should fit what it
  // may hold. Called under `mutex_`.
  void Learn(size_t lines, size_t out) {
    lines_done_ += lines;
    out_done_ += out;
    const size_t held = std::max<size_t>(how_.held_bytes / 4, 1);
    const double per_byte = static_cast<double>(out_done_) / static_cast<double>(lines_done_);
    const double fitting = static_cast<double>(held) / std::max(per_byte, 1.0);
    morsel_bytes_ = static_cast<size_t>(std::min(fitting, static_cast<double>(max_morsel_bytes_)));
    morsel_bytes_ = std::max<size_t>(morsel_bytes_, 1);
  }

  static constexpr size_t kFirstMorselBytes = 1024;
  size_t max_morsel_bytes_ = 0;
  uint64_t lines_done_ = 0;  // bytes of relation 0 in the morsels written
  uint64_t out_done_ = 0;    // bytes those morsels wrote
  size_t morsel_rows_ = 0;   // rows a morsel, when cut by rows or asked for
  size_t morsel_bytes_ = 0;  // bytes a morsel of lines, about
  bool by_lines_ = false;    // whether morsels are cut from relation 0's lines
  size_t morsels_ = 0;       // morsels in all, when cut by rows

  // Wakes the thread waiting for the morsel at the head, if one is: only
  // it can go on. Called under `mutex_`.
  void WakeHead() {
    const auto waiter = waiting_.find(head_);
    if (waiter != waiting_.end()) waiter->second->notify_one();
  }

  std::mutex mutex_;
  // The threads waiting for their morsel's turn, by morsel: each has a
  // turn of its own, so that passing the head on wakes one thread, not
  // every thread that waits.
  std::map<size_t, std::condition_variable*> waiting_;
  size_t next_ = 0;         // the next morsel to take
  size_t next_offset_ = 0;  // where in relation 0's lines it starts
  size_t rows_done_ = 0;    // rows of relation 0 in the morsels written
  size_t head_ = 0;         // the next morsel to write
  bool stop_ = false;
  // Morsels done before their turn, by number, and the memory their bytes
  // take in all.
  std::map<size_t, ParkedMorsel> parked_;
  size_t parked_bytes_ = 0;
  // Blocks of parked morsels already written, for the next ones to hold.
  std::vector<HeldBytes> spare_;
  std::exception_ptr failure_;
  uint64_t written_ = 0;
  size_t most_held_ = 0;  // the most bytes one thread held at once
};

}  // namespace

uint64_t WriteMorsels(const JoinChain& chain, const std::vector<const PackedRelation*>& relations,
                      OutputBuffer& out, const WriteRows& write_rows, const JoinThreads& how,
                      StepCounts* counts, const RowsWrittenHook& on_rows, MorselMemory* memory) {
  MorselRun run(chain, relations, out, write_rows, how, counts, on_rows);
  // Every morsel holds a row at least: threads beyond the rows would have
  // nothing to do.
  const size_t threads = std::min<size_t>(how.threads, std::max<size_t>(relations[0]->rows, 1));
  RunOnThreads(threads, [&run](size_t) { run.Work(); });
  if (memory != nullptr) memory->most_held = run.most_held();
  run.RethrowFailure();
  return run.written();
}
