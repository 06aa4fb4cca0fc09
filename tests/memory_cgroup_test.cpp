// The binary in a memory cgroup, as in a container with a memory limit: with
// no option, it must find the limit, keep within it by joining by parts in
// temporary files, and write the bytes of a run without a limit. Needs root
// and a memory cgroup it may make (v2 or v1); skips with a message where
// there is none.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/binary_run.h"
#include "tests/output_difference.h"
#include "tests/xorshift.h"

namespace {

namespace fs = std::filesystem;

// A cgroup of its own with a memory limit, removed at the end.
class MemoryCgroup {
 public:
  // Makes the cgroup under the first memory hierarchy that takes one, with
  // `limit` bytes; nullopt where none does, with the reason in `why`.
  static std::optional<MemoryCgroup> Make(uint64_t limit, std::string& why) {
    if (::geteuid() != 0) {
      why = "not running as root";
      return std::nullopt;
    }
    const std::string name = "natjoin-test-" + std::to_string(::getpid());
    // v2: the controller must be on for the children of the root.
    const fs::path v2 = "/sys/fs/cgroup";
    if (Holds(v2 / "cgroup.subtree_control", "memory")) {
      MemoryCgroup cgroup(v2 / name, "memory.max", limit);
      if (cgroup.ok_) return cgroup;
    }
    const fs::path unified = "/sys/fs/cgroup/unified";
    if (Holds(unified / "cgroup.subtree_control", "memory")) {
      MemoryCgroup cgroup(unified / name, "memory.max", limit);
      if (cgroup.ok_) return cgroup;
    }
    const fs::path v1 = "/sys/fs/cgroup/memory";
    if (fs::exists(v1 / "memory.limit_in_bytes")) {
      MemoryCgroup cgroup(v1 / name, "memory.limit_in_bytes", limit);
      if (cgroup.ok_) return cgroup;
    }
    why = "no memory cgroup could be made here";
    return std::nullopt;
  }

  MemoryCgroup(MemoryCgroup&& other) noexcept : path_(std::move(other.path_)), ok_(other.ok_) {
    other.path_.clear();
  }
  ~MemoryCgroup() {
    if (path_.empty()) return;
    // The processes in it have ended; the directory goes with its files.
    std::error_code ignored;
    for (int attempt = 0; attempt < 50 && fs::exists(path_, ignored); ++attempt) {
      if (::rmdir(path_.c_str()) == 0) break;
      ::usleep(20000);
    }
  }

  std::string procs() const { return (path_ / "cgroup.procs").string(); }

 private:
  MemoryCgroup(fs::path path, const char* limit_file, uint64_t limit) : path_(std::move(path)) {
    std::error_code error;
    if (!fs::create_directory(path_, error)) {
      path_.clear();
      return;
    }
    std::ofstream(path_ / limit_file) << limit;
    std::ifstream in(path_ / limit_file);
    std::string got;
    in >> got;
    ok_ = got == std::to_string(limit);
  }
  static bool Holds(const fs::path& file, const std::string& word) {
    std::ifstream in(file);
    std::string w;
    while (in >> w) {
      if (w == word) return true;
    }
    return false;
  }

  fs::path path_;
  bool ok_ = false;
};

// Two relations of `rows` rows whose join on B finds no match (each side's
// B values are its own), or with `match`, rows that match one to one.
std::string TwoRelations(size_t rows, bool match) {
  Xorshift random(rows);
  std::string text = "JOIN(R,S)\n\nR(A int, B int)\n";
  for (size_t r = 0; r < rows; ++r) {
    text += std::to_string(r) + "," + std::to_string(2 * random.Below(rows)) + "\n";
  }
  text += "\nS(B int, C int)\n";
  for (size_t r = 0; r < rows; ++r) {
    const uint64_t b = match ? 2 * r : 2 * random.Below(rows) + 1;
    text += std::to_string(b) + "," + std::to_string(r % 1000) + "\n";
  }
  return text;
}

class MemoryCgroupTest : public BinaryTest {};

TEST_F(MemoryCgroupTest, ARunInASmallCgroupWritesTheBytesOfARunWithoutALimit) {
  // Held whole, 1.5 M rows take about 120 MiB beside the mapped input: far
  // more than the cgroup allows.
  constexpr uint64_t kLimit = 48 << 20;
  if (const char* sanitizer = MemoryHungrySanitizer()) {
    GTEST_SKIP() << sanitizer << "'s own memory does not fit a small cgroup";
  }
  // The input as a mapped file, and as a named pipe, whose bytes must go
  // to a temporary file: held in memory, they alone would pass the limit.
  const struct {
    const char* label;
    bool match;
    bool named_pipe;
  } cases[] = {
      {"no match", false, false},
      {"one to one", true, false},
      {"no match, from a named pipe", false, true},
  };
  std::string why;
  for (const auto& c : cases) {
    std::optional<MemoryCgroup> cgroup = MemoryCgroup::Make(kLimit, why);
    if (!cgroup) GTEST_SKIP() << "no memory cgroup: " << why;
    Write("in.rel", TwoRelations(1500000, c.match));
    const RunResult free_run = Natjoin({"in.rel", "free.out"});
    ASSERT_EQ(free_run.status, 0) << c.label << ": " << free_run.err;

    RunOptions options;
    options.cgroup_procs = cgroup->procs();
    options.environment = {"TMPDIR=" + (dir_ / "tmp")};
    fs::create_directory(dir_ / "tmp");
    std::optional<NamedPipeFeeder> feeder;
    if (c.named_pipe) feeder.emplace(dir_ / "fifo", Read("in.rel"));
    const std::string input = c.named_pipe ? "fifo" : "in.rel";
    const RunResult limited = RunNatjoin(dir_.path(), {input, "limited.out"}, options);
    if (limited.status == kNoCgroup) GTEST_SKIP() << "the cgroup made here cannot be joined";
    ASSERT_EQ(limited.signal, 0) << c.label << ": ended by signal " << limited.signal << ": "
                                 << limited.err;
    ASSERT_EQ(limited.status, 0) << c.label << ": " << limited.err;
    EXPECT_EQ(DescribeDifference(Read("limited.out"), Read("free.out")), "") << c.label;
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << c.label << ": a temporary file was left behind";
    fs::remove(dir_ / "limited.out");
    fs::remove(dir_ / "free.out");
    fs::remove(dir_ / "fifo");
  }
}

// A process of `bytes` of memory of its own, in the cgroup whose
// cgroup.procs is `procs`; it ends with the object.
class MemoryHolder {
 public:
  MemoryHolder(const std::string& procs, size_t bytes) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      std::ofstream joined(procs);
      joined << ::getpid() << std::flush;
      if (!joined) ::_exit(1);
      // Every page touched, through a volatile pointer that keeps the
      // compiler from leaving out writes nobody reads.
      volatile char* const memory = static_cast<char*>(std::malloc(bytes));
      if (memory == nullptr) ::_exit(1);
      for (size_t at = 0; at < bytes; at += 4096) memory[at] = 1;
      const char byte = 1;
      if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
      while (true) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    holding_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~MemoryHolder() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  MemoryHolder(const MemoryHolder&) = delete;
  MemoryHolder& operator=(const MemoryHolder&) = delete;

  bool holding() const { return holding_; }
  /// Whether it still runs: the out-of-memory killer has not ended it.
  bool alive() const { return holding_ && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
  bool holding_ = false;
};

TEST_F(MemoryCgroupTest, ARunBesideOthersInItsCgroupTakesWhatTheyLeave) {
  // Runs side by side in one group: 200 MiB of a 256 MiB group are held by
  // four other processes when natjoin starts. With three quarters of the
  // whole group for its budget, natjoin would hold the relations whole, 80
  // MiB beside the mapped input, and be the largest process of a group out
  // of memory: the one the kernel ends. What the group leaves makes the run
  // join by parts, and every process lives.
  constexpr uint64_t kLimit = 256 << 20;
  if (const char* sanitizer = MemoryHungrySanitizer()) {
    GTEST_SKIP() << sanitizer << "'s own memory does not fit a small cgroup";
  }
  std::string why;
  std::optional<MemoryCgroup> cgroup = MemoryCgroup::Make(kLimit, why);
  if (!cgroup) GTEST_SKIP() << "no memory cgroup: " << why;
  Write("in.rel", TwoRelations(1500000, true));
  const RunResult free_run = Natjoin({"in.rel", "free.out"});
  ASSERT_EQ(free_run.status, 0) << free_run.err;

  std::vector<std::unique_ptr<MemoryHolder>> others;
  for (int i = 0; i < 4; ++i) {
    others.push_back(std::make_unique<MemoryHolder>(cgroup->procs(), size_t{50} << 20));
    ASSERT_TRUE(others.back()->holding()) << "no process could hold memory in the cgroup";
  }
  RunOptions options;
  options.cgroup_procs = cgroup->procs();
  options.environment = {"TMPDIR=" + (dir_ / "tmp")};
  fs::create_directory(dir_ / "tmp");
  const RunResult beside = RunNatjoin(dir_.path(), {"in.rel", "beside.out"}, options);
  if (beside.status == kNoCgroup) GTEST_SKIP() << "the cgroup made here cannot be joined";
  ASSERT_EQ(beside.signal, 0) << "ended by signal " << beside.signal << ": " << beside.err;
  ASSERT_EQ(beside.status, 0) << beside.err;
  EXPECT_EQ(DescribeDifference(Read("beside.out"), Read("free.out")), "");
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << "a temporary file was left behind";
  for (const auto& other : others) {
    EXPECT_TRUE(other->alive()) << "another process of the group was ended for its memory";
  }
}

}  // namespace
