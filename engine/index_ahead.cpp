#include "engine/index_ahead.h"

#include <chrono>
#include <utility>

IndexesAhead::~IndexesAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.clear();  // no one is left to take them
  }
  Stop();
}

void IndexesAhead::Held(const PackedRelation& relation, size_t k, size_t count,
                        const ChainStep& step) {
  // The last relation is read: the reader's thread is free to build too.
  const bool last = k + 1 == count;
  Build build{k, &relation, step.right_keys, step.right_filters, last ? threads_ : 1};

  std::lock_guard<std::mutex> lock(mutex_);
  if (failed_to_start_) return;
  if (!builder_.started() && !builder_.Start([this](std::stop_token stop) { Work(stop); })) {
    failed_to_start_ = true;  // the join builds them all then
    return;
  }
  queue_.push_back(std::move(build));
  wake_.notify_all();
}

void IndexesAhead::Work(std::stop_token stop) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Stopping, with nothing left: done.
    if (!wake_.wait(lock, stop, [&] { return !queue_.empty(); })) return;
    Build build = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    busy_threads_ = build.threads;
    BuildOne(std::move(build), lock, &help_);
    busy_ = false;
    done_.notify_all();
  }
}

void IndexesAhead::BuildOne(Build build, std::unique_lock<std::mutex>& lock, BuildHelp* help) {
  lock.unlock();
  BuiltIndex index;
  try {
    const auto start = std::chrono::steady_clock::now();
    index.index = std::make_shared<const RowIndex>(
        *build.relation, std::move(build.keys), build.filters, RunHashSeed(), build.threads,
        RowIndex::kCompactFrom, RowIndex::kPartsBySize, help);
    index.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  } catch (...) {
    // Left to the join, which reports it where one thread would.
  }
  lock.lock();
  if (index.index != nullptr) {
    if (built_.size() <= build.k) built_.resize(build.k + 1);
    built_[build.k] = std::move(index);
  }
}

void IndexesAhead::LetGo() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    queue_.clear();
    done_.wait(lock, [&] { return !busy_; });
    built_.clear();
  }
}

std::vector<BuiltIndex> IndexesAhead::Take(size_t relations) {
  {
    // Nothing is left to read: this thread builds the indexes still
    // waiting, the last first, each on every thread but the one the other
    // builds on, while that one builds the index it is on or takes the
    // next. One index alone waiting for an idle thread is left to it,
    // built on as many threads as it was queued with.
    std::unique_lock<std::mutex> lock(mutex_);
    while (queue_.size() >= 2 || (busy_ && !queue_.empty())) {
      Build build = std::move(queue_.back());
      queue_.pop_back();
      build.threads = threads_ > 1 ? threads_ - 1 : 1;
      BuildOne(std::move(build), lock);
      ++built_in_take_;
    }
    // One left waiting, queued ahead on one thread, is built on all now:
    // nothing else works.
    if (!busy_ && queue_.size() == 1) queue_.front().threads = threads_;
    // A build the thread began on one thread, while the reader worked,
    // takes the threads the reader leaves.
    if (busy_ && busy_threads_ == 1 && threads_ > 1) {
      lock.unlock();
      if (help_.Join(threads_ - 1)) ++joined_in_take_;
      lock.lock();
    }
  }
  Stop();
  std::vector<BuiltIndex> indexes = std::move(built_);
  indexes.resize(relations);
  return indexes;
}

void IndexesAhead::Stop() { builder_.Stop(); }

bool IndexesAhead::Busy() {
  std::lock_guard<std::mutex> lock(mutex_);
  return busy_ || !queue_.empty();
}
