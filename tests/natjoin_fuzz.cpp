// Feeds arbitrary bytes through the whole run in memory: the reader, the
// join chain and the result writer. Every input must either be rejected
// with a reader error or produce exactly the output that the literal
// operators give; joins too large to finish quickly are read but not run
// (see JoinCostBound). Each joined input also runs on two threads with
// one-row morsels, whose output must be the same.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tests/whole_run_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const WholeRunOutcome outcome =
      CheckWholeRun(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!outcome.problem.empty()) {
    std::fprintf(stderr, "natjoin_fuzz: %s\n", outcome.problem.c_str());
    std::abort();
  }
  return 0;
}
