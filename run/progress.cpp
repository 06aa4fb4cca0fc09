#include "run/progress.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <utility>

#include "base/printable.h"
#include "base/signals.h"
#include "run/input/reader.h"

namespace {

// The terminal's width in columns, or 80 when it cannot be told.
size_t TerminalWidth(int fd) {
  struct winsize size {};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

constexpr char kEraseLine[] = "\x1b[K";

// "42%": the share `done` is of `total` (not 0), rounded down, at most 100%.
std::string Percent(uint64_t done, uint64_t total) {
  const uint64_t percent = total > UINT64_MAX / 100 ? done / (total / 100) : done * 100 / total;
  return std::to_string(std::min<uint64_t>(percent, 100)) + "%";
}

// "7 s", "2 min 5 s", "3 h 20 min".
std::string Duration(uint64_t seconds) {
  if (seconds < 60) return std::to_string(seconds) + " s";
  if (seconds < 3600) {
    return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
  }
  return std::to_string(seconds / 3600) + " h " + std::to_string(seconds / 60 % 60) + " min";
}

// "45.6 MB/s" for `per_second` bytes a second, in millions of bytes; from
// 100 on, whole and grouped.
std::string ByteRate(double per_second) {
  const double megabytes = per_second / 1e6;
  if (megabytes >= 100) return GroupDigits(static_cast<uint64_t>(megabytes)) + " MB/s";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB/s", megabytes);
  return text;
}

// One part of the line after the stage, and when it is left out to fit:
// parts of a higher rank first, those of rank 0 never.
struct LinePart {
  std::string text;
  int rank = 0;
};

}  // namespace

std::string GroupDigits(uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

std::string ProgressLine(const ProgressSnapshot& snapshot, size_t width) {
  std::vector<LinePart> parts;
  // How far the stage is, from 0 to 1, or below 0 when that is not known.
  double fraction = -1;
  if (snapshot.writing) {
    // The result comes in the order of relation 0's rows, so the share of
    // them done is the share of the pass done, as near as can be told.
    if (snapshot.outer_rows > 0) {
      parts.push_back(
          {Percent(snapshot.outer_row, snapshot.outer_rows) + " through " + snapshot.outer_name});
      fraction = static_cast<double>(snapshot.outer_row) / static_cast<double>(snapshot.outer_rows);
    }
    parts.push_back({GroupDigits(snapshot.written) + " rows written"});
  } else if (snapshot.unit != ProgressUnit::kNone && snapshot.done > 0) {
    if (snapshot.total > 0) {
      parts.push_back({Percent(snapshot.done, snapshot.total)});
      fraction = static_cast<double>(snapshot.done) / static_cast<double>(snapshot.total);
    } else {
      parts.push_back({GroupDigits(snapshot.done) +
                       (snapshot.unit == ProgressUnit::kBytes ? " bytes" : " rows")});
    }
  }
  if (snapshot.stage_elapsed >= kProgressSettles) {
    const double seconds = std::chrono::duration<double>(snapshot.stage_elapsed).count();
    if (fraction > 0 && fraction < 1) {
      const double left = std::ceil(seconds * (1 - fraction) / fraction);
      parts.push_back({Duration(static_cast<uint64_t>(left)) + " left", 1});
    }
    const uint64_t counted = snapshot.writing ? snapshot.written : snapshot.done;
    if (counted > 0 && snapshot.unit == ProgressUnit::kBytes && !snapshot.writing) {
      parts.push_back({ByteRate(static_cast<double>(counted) / seconds), 2});
    } else if (counted > 0 && (snapshot.writing || snapshot.unit == ProgressUnit::kRows)) {
      const auto rate = static_cast<uint64_t>(static_cast<double>(counted) / seconds);
      parts.push_back({GroupDigits(rate) + " rows/s", 2});
    }
  }
  const LinePart elapsed = {Duration(static_cast<uint64_t>(snapshot.elapsed.count())), 3};

  // Names reach the terminal as text, never as commands to it. Keep off
  // the last column, where some terminals wrap at once, counting
  // characters, not bytes, and do not cut a UTF-8 character in two.
  const size_t fits = width > 1 ? width - 1 : 0;
  for (int keep_below = 4;; --keep_below) {
    std::string text = "natjoin: " + snapshot.stage;
    const char* between = ": ";
    for (const LinePart& part : parts) {
      if (part.rank >= keep_below) continue;
      text += between + part.text;
      between = ", ";
    }
    if (elapsed.rank < keep_below) text += ", " + elapsed.text;
    text = Printable(text);
    if (keep_below == 1 || CharacterCount(text) <= fits) {
      return "\r" + std::string(FirstCharacters(text, fits)) + kEraseLine;
    }
  }
}

Progress::Progress(int fd, std::chrono::milliseconds delay, std::chrono::milliseconds period)
    : fd_(fd), start_(Clock::now()), delay_(delay), period_(period), stage_start_(start_) {
  if (!drawer_.Start([this](std::stop_token stop) { Loop(stop); })) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "no thread to draw the progress line");
  }
}

Progress::~Progress() { Stop(); }

void Progress::Stop() {
  drawer_.Stop();
  EraseLine();
}

void Progress::Begin(Stage stage) {
  const std::lock_guard<std::mutex> lock(mutex_);
  stage_ = std::move(stage);
  stage_start_ = Clock::now();
  // The counts of the stage before are over: every thread that counted
  // them is done by the time the next stage begins.
  done_.store(0, std::memory_order_relaxed);
  parts_done_.store(0, std::memory_order_relaxed);
}

std::string Progress::RelationName(size_t k) const {
  return k < names_.size() ? names_[k] : "relation " + std::to_string(k + 1);
}

void Progress::Reading(const std::string& name) {
  Begin({"reading " + name, ProgressUnit::kBytes});
}

void Progress::ReadBytes(uint64_t bytes) { done_.store(bytes, std::memory_order_relaxed); }

void Progress::Joining(const RelationFile& file) {
  names_.clear();
  for (const PackedRelation& relation : file.relations) names_.push_back(relation.nev);
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    outer_rows_ = file.relations.empty() ? 0 : file.relations[0].rows;
    outer_name_ = names_.empty() ? std::string() : names_[0];
  }
  // What comes next when it takes a while: a join in memory goes on to
  // index at once, or writes the copy beside the indexes; a join by parts
  // writes the copy first.
  Begin({"copying the input to the output"});
}

void Progress::Indexing(size_t k, size_t n) {
  Begin({"step " + std::to_string(k) + " of " + std::to_string(n - 1) + ": indexing " +
         RelationName(k)});
}

void Progress::Indexed(const JoinChain& /*chain*/) {
  indexed_ = true;
  Begin({"copying the input to the output"});
}

void Progress::JoiningByParts(uint64_t /*budget*/) {
  by_parts_ = true;
  Begin({"joining by parts in temporary files"});
}

void Progress::Streaming() {
  // A join by parts tells its own stages; without an index built, the
  // output is a SQL script, written without counting rows.
  if (by_parts_) return;
  if (!indexed_) {
    Begin({"writing the script"});
    return;
  }
  Stage stage;
  stage.text = "writing the result";
  stage.writing = true;
  Begin(std::move(stage));
}

void Progress::StageBegins(const JoinStage& stage) {
  Stage shown;
  shown.text = "step " + std::to_string(stage.step) + " of " + std::to_string(stage.steps) + ": ";
  shown.unit = ProgressUnit::kRows;
  shown.total = stage.total;
  const std::string parts = std::to_string(stage.parts) + " parts";
  switch (stage.kind) {
    case JoinStage::Kind::kJoining:
      shown.text += "joining " + RelationName(stage.step);
      if (stage.writes_result) shown.text += " into the result";
      break;
    case JoinStage::Kind::kSplitting:
      shown.text += "splitting into " + parts;
      break;
    case JoinStage::Kind::kJoiningParts:
      shown.text += "joining part";
      shown.parts = stage.parts;
      break;
    case JoinStage::Kind::kMerging:
      shown.text += "merging " + parts;
      if (stage.writes_result) shown.text += " into the result";
      break;
  }
  Begin(std::move(shown));
}

void Progress::RowsDone(uint64_t rows) { done_.fetch_add(rows, std::memory_order_relaxed); }

void Progress::PartDone() { parts_done_.fetch_add(1, std::memory_order_relaxed); }

void Progress::RowsWritten(uint64_t written, uint64_t outer_row) {
  written_.store(written, std::memory_order_relaxed);
  outer_row_.store(outer_row, std::memory_order_relaxed);
}

void Progress::Finished(const StepCounts& /*counts*/) { Begin({"finishing the output"}); }

ProgressSnapshot Progress::Snapshot(Clock::time_point now) const {
  ProgressSnapshot snapshot;
  snapshot.stage = stage_.text;
  if (stage_.parts > 0) {
    // The part under way is the one after those done: with parts joined
    // side by side, the lowest of them.
    const uint64_t done = parts_done_.load(std::memory_order_relaxed);
    snapshot.stage += " " + std::to_string(std::min<uint64_t>(done + 1, stage_.parts)) + " of " +
                      std::to_string(stage_.parts);
  }
  snapshot.unit = stage_.unit;
  snapshot.done = done_.load(std::memory_order_relaxed);
  snapshot.total = stage_.total;
  snapshot.writing = stage_.writing;
  if (snapshot.writing) {
    snapshot.written = written_.load(std::memory_order_relaxed);
    snapshot.outer_row = outer_row_.load(std::memory_order_relaxed);
    snapshot.outer_rows = outer_rows_;
    snapshot.outer_name = outer_name_;
  }
  snapshot.stage_elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(now - stage_start_);
  snapshot.elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - start_);
  return snapshot;
}

void Progress::Loop(std::stop_token stop) {
  const auto stopping = [&stop] { return stop.stop_requested(); };
  std::unique_lock<std::mutex> lock(mutex_);
  if (wake_.wait_until(lock, stop, start_ + delay_, stopping)) return;
  for (;;) {
    const ProgressSnapshot snapshot = Snapshot(Clock::now());
    lock.unlock();
    DrawErasableLine(fd_, ProgressLine(snapshot, TerminalWidth(fd_)));
    lock.lock();
    if (wake_.wait_for(lock, stop, period_, stopping)) return;
  }
}
