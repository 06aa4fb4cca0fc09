// The source folders are layers, and includes point only down: base/ <-
// relation/ <- operators/ <- engine/ <- run/. A file of the program includes
// headers of its own layer and of the layers below it, nothing above; the
// engine, for one, takes what it needs of input and output through
// interfaces the program gives it. Tests beside the code may use the
// layers above it to make their fixtures (a relation file read from text).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The layers, bottom first.
const std::vector<std::string> kLayers = {"base", "relation", "operators", "engine", "run"};

// The layer of a path inside the source tree ("engine/spill/x.h" is in
// engine/), or -1 for a path in none of them.
int LayerOf(std::string_view path) {
  const size_t slash = path.find('/');
  if (slash == std::string_view::npos) return -1;
  for (size_t i = 0; i < kLayers.size(); ++i) {
    if (path.substr(0, slash) == kLayers[i]) return static_cast<int>(i);
  }
  return -1;
}

// The project header a line includes ("engine/row_index.h" for
// `#include "engine/row_index.h"`), or empty for a line that includes none.
std::string_view Included(std::string_view line) {
  const size_t hash = line.find_first_not_of(" \t");
  if (hash == std::string_view::npos || line[hash] != '#') return {};
  line.remove_prefix(hash + 1);
  line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
  if (!line.starts_with("include")) return {};
  line.remove_prefix(7);
  line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
  if (!line.starts_with('"')) return {};
  const size_t end = line.find('"', 1);
  return end == std::string_view::npos ? std::string_view() : line.substr(1, end - 1);
}

// Includes that point up today, each with why; a file here may include
// its header and no other above its layer. The check fails when one of
// them is gone, so that the list says what is true.
const struct {
  const char* path;
  const char* header;
} kAllowedUp[] = {
    // Join, the operator, finds its rows with the engine's chain of two.
    {"operators/join.cpp", "engine/join_chain.h"},
};

// Why the file at `path` (relative to the source tree) may not include
// `header`, or empty when it may.
std::string Forbidden(std::string_view path, std::string_view header) {
  const int from = LayerOf(path);
  const int to = LayerOf(header);
  if (to < 0)
    return "it is in none of the layers " + std::string(kLayers.front()) + "/ to " +
           kLayers.back() + "/";
  if (to > from) return kLayers[to] + "/ is above " + kLayers[from] + "/";
  return {};
}

TEST(Layout, TheRuleNamesAnIncludeThatPointsUp) {
  const struct {
    const char* path;
    const char* line;
    bool forbidden;
  } cases[] = {
      {"engine/morsel_join.cpp", "#include \"run/input/row_scanner.h\"", true},
      {"engine/spill/spill_join.cpp", "#  include  \"run/input/reader.h\"  // why", true},
      {"base/temp_file.cpp", "#include \"relation/belso.h\"", true},
      {"base/temp_file.cpp", "#include \"engine/row_index.h\"", true},
      {"relation/tabla.h", "#include \"operators/join.h\"", true},
      {"engine/row_index.h", "#include \"tests/binary_run.h\"", true},
      {"engine/row_index.h", "#include \"row_index-inl.h\"", true},
      {"engine/spill/spill_join.cpp", "#include \"engine/join_chain.h\"", false},
      {"engine/morsel_join.cpp", "#include \"operators/lex_rendez.h\"", false},
      {"run/main.cpp", "#include \"base/signals.h\"", false},
      {"base/output_buffer.h", "#include \"base/direct_output.h\"", false},
      {"engine/morsel_join.cpp", "#include <thread>", false},
      {"engine/morsel_join.cpp", "// #include \"run/input/reader.h\" was here", false},
  };
  for (const auto& c : cases) {
    const std::string_view header = Included(c.line);
    const bool forbidden = !header.empty() && !Forbidden(c.path, header).empty();
    EXPECT_EQ(forbidden, c.forbidden) << c.path << ": " << c.line;
  }
}

// Every header and source of the program, in every layer, includes only
// its own layer and those below.
TEST(Layout, IncludesPointOnlyDown) {
  const fs::path root = NATJOIN_SOURCE_DIR;
  size_t files = 0;
  std::vector<bool> allowed_seen(std::size(kAllowedUp), false);
  for (const std::string& layer : kLayers) {
    size_t in_layer = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root / layer)) {
      const fs::path& file = entry.path();
      const std::string name = file.filename().string();
      if (!entry.is_regular_file() || (file.extension() != ".h" && file.extension() != ".cpp")) {
        continue;
      }
      ++in_layer;
      if (name.ends_with("_test.cpp") || name.ends_with("_fuzz.cpp")) continue;
      const std::string path = fs::relative(file, root).generic_string();
      std::ifstream in(file);
      ASSERT_TRUE(in) << "cannot read " << file;
      std::string line;
      for (size_t number = 1; std::getline(in, line); ++number) {
        const std::string_view header = Included(line);
        if (header.empty()) continue;
        bool allowed = false;
        for (size_t a = 0; a < std::size(kAllowedUp); ++a) {
          if (path == kAllowedUp[a].path && header == kAllowedUp[a].header) {
            allowed = true;
            allowed_seen[a] = true;
          }
        }
        if (allowed) continue;
        const std::string why = Forbidden(path, header);
        EXPECT_EQ(why, "") << path << ":" << number << " includes \"" << header << "\"";
      }
    }
    // A folder found empty would pass for the wrong reason.
    EXPECT_GT(in_layer, 0u) << "no sources under " << (root / layer);
    files += in_layer;
  }
  EXPECT_GT(files, 0u);
  for (size_t a = 0; a < std::size(kAllowedUp); ++a) {
    EXPECT_TRUE(allowed_seen[a]) << kAllowedUp[a].path << " no longer includes "
                                 << kAllowedUp[a].header << ": take it off the list";
  }
}

}  // namespace
