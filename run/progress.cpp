#include "run/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <system_error>

#include "base/printable.h"
#include "base/write_all.h"

#include "run/input/reader.h"

namespace {

// The terminal's width in columns, or 80 when it cannot be told.
size_t TerminalWidth(int fd) {
  struct winsize size {};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// Writes all of `text`, giving up quietly: a progress line that cannot be
// drawn must not fail the run.
void DrawText(int fd, const std::string& text) { (void)WriteAll(fd, text.data(), text.size()); }

constexpr char kEraseLine[] = "\x1b[K";

}  // namespace

std::string ProgressLine(const ProgressSnapshot& snapshot, size_t width) {
  std::string text = "natjoin: " + snapshot.stage;
  if (snapshot.streaming) {
    // The result comes in the order of relation 0's rows, so the share of
    // them done is the share of the pass done, as near as can be told.
    text += ": ";
    if (snapshot.outer_rows > 0) {
      text += std::to_string(snapshot.outer_row * 100 / snapshot.outer_rows) + "% through " +
              snapshot.outer_name + ", ";
    }
    text += std::to_string(snapshot.written) + " rows written";
  }
  text += ", " + std::to_string(snapshot.elapsed.count()) + " s";

  // Names reach the terminal as text, never as commands to it. Keep off
  // the last column, where some terminals wrap at once, counting
  // characters, not bytes, and do not cut a UTF-8 character in two.
  const size_t fits = width > 1 ? width - 1 : 0;
  return "\r" + std::string(FirstCharacters(Printable(text), fits)) + kEraseLine;
}

Progress::Progress(int fd, std::chrono::milliseconds delay, std::chrono::milliseconds period)
    : fd_(fd), start_(std::chrono::steady_clock::now()), delay_(delay), period_(period) {
  if (!drawer_.Start([this](std::stop_token stop) { Loop(stop); })) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "no thread to draw the progress line");
  }
}

Progress::~Progress() { Stop(); }

void Progress::Stage(std::string what) {
  const std::lock_guard<std::mutex> lock(mutex_);
  shown_.stage = std::move(what);
}

void Progress::Reading(const std::string& name) { Stage("reading " + name); }

void Progress::Joining(const RelationFile& file) {
  names_.clear();
  for (const PackedRelation& relation : file.relations) names_.push_back(relation.nev);
  const std::lock_guard<std::mutex> lock(mutex_);
  shown_.outer_rows = file.relations.empty() ? 0 : file.relations[0].rows;
  shown_.outer_name = names_.empty() ? std::string() : names_[0];
}

void Progress::Stop() {
  drawer_.Stop();
  if (drawn_) DrawText(fd_, std::string("\r") + kEraseLine);
  drawn_ = false;
}

void Progress::Indexing(size_t k, size_t n) {
  std::string what =
      "join step " + std::to_string(k) + " of " + std::to_string(n - 1) + ": indexing ";
  what += k < names_.size() ? names_[k] : "relation " + std::to_string(k + 1);
  Stage(std::move(what));
}

void Progress::JoiningByParts(uint64_t /*budget*/) { Stage("joining by parts in temporary files"); }

void Progress::Indexed(const JoinChain& /*chain*/) { Stage("copying the input to the output"); }

void Progress::Streaming() {
  const size_t steps = names_.size() > 1 ? names_.size() - 1 : 0;
  const std::lock_guard<std::mutex> lock(mutex_);
  shown_.stage =
      steps > 1 ? "all " + std::to_string(steps) + " join steps" : std::string("joining");
  shown_.streaming = true;
}

void Progress::RowsWritten(uint64_t written, uint64_t outer_row) {
  written_.store(written, std::memory_order_relaxed);
  outer_row_.store(outer_row, std::memory_order_relaxed);
}

void Progress::Finished(const StepCounts& /*counts*/) {
  const std::lock_guard<std::mutex> lock(mutex_);
  shown_.stage = "finishing the output";
  shown_.streaming = false;
}

void Progress::Loop(std::stop_token stop) {
  const auto stopping = [&stop] { return stop.stop_requested(); };
  std::unique_lock<std::mutex> lock(mutex_);
  if (wake_.wait_until(lock, stop, start_ + delay_, stopping)) return;
  for (;;) {
    ProgressSnapshot snapshot = shown_;
    lock.unlock();
    snapshot.written = written_.load(std::memory_order_relaxed);
    snapshot.outer_row = outer_row_.load(std::memory_order_relaxed);
    snapshot.elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_);
    DrawText(fd_, ProgressLine(snapshot, TerminalWidth(fd_)));
    drawn_ = true;
    lock.lock();
    if (wake_.wait_for(lock, stop, period_, stopping)) return;
  }
}
