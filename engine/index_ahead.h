#ifndef NATJOIN_ENGINE_INDEX_AHEAD_H_
#define NATJOIN_ENGINE_INDEX_AHEAD_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

#include "base/parallel.h"
#include "engine/held_relations.h"
#include "engine/join_chain.h"
#include "engine/row_index.h"

/// Builds the indexes of the relations the reader holds on a thread of its
/// own, each as soon as its relation is read, while the reader goes on with
/// the relations after it. The last relation's index, with nothing left to
/// read, is built on `threads` threads; or, when the thread is still busy
/// with an earlier one, by the reader's thread in Take, on every thread but
/// the busy one, as are any others still waiting; then the reader's thread
/// joins the busy one's build, on every thread but that one, where that
/// build was begun on one thread. A build that fails leaves no index:
/// the join builds that one itself, and fails there in turn, in its place.
class IndexesAhead : public HeldRelations {
 public:
  explicit IndexesAhead(size_t threads = 1)
      : threads_(threads), help_(threads > 1 ? threads - 1 : 0) {}
  /// Waits for the builds under way.
  ~IndexesAhead() override;
  IndexesAhead(const IndexesAhead&) = delete;
  IndexesAhead& operator=(const IndexesAhead&) = delete;

  /// Queues the index of relation k on the key columns `step` looks up.
  void Held(const PackedRelation& relation, size_t k, size_t count, const ChainStep& step) override;
  /// Waits for the builds under way and drops every index.
  void LetGo() override;
  /// Whether an index is being built or waits to be.
  bool Busy() override;

  /// Waits for every build; then entry k holds relation k's index, or
  /// none where none was built. Entry 0 is empty.
  std::vector<BuiltIndex> Take(size_t relations);
  /// Indexes that Take built on its caller's thread.
  size_t built_in_take() const { return built_in_take_; }
  /// Builds of the thread that Take joined.
  size_t joined_in_take() const { return joined_in_take_; }

 private:
  struct Build {
    size_t k;
    const PackedRelation* relation;
    std::vector<int32_t> keys;
    std::vector<ColumnPair> filters;
    size_t threads;
  };
  void Work(std::stop_token stop);
  // Builds `build` with `lock` (on mutex_) let go meanwhile, and keeps the
  // index; a build that fails keeps none. Threads that join `help` take
  // part in the build.
  void BuildOne(Build build, std::unique_lock<std::mutex>& lock, BuildHelp* help = nullptr);
  void Stop();

  size_t threads_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::condition_variable done_;
  std::deque<Build> queue_;
  bool busy_ = false;        // whether the thread is building one
  size_t busy_threads_ = 0;  // the threads it was begun on
  std::vector<BuiltIndex> built_;
  BackgroundTask builder_;
  bool failed_to_start_ = false;
  size_t built_in_take_ = 0;
  size_t joined_in_take_ = 0;
  BuildHelp help_;  // open to Take while the thread builds
};

#endif  // NATJOIN_ENGINE_INDEX_AHEAD_H_
