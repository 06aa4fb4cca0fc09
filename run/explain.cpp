#include "run/explain.h"

#include <sys/resource.h>

#include <cstdio>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>

#include "base/printable.h"
#include "engine/join_chain.h"
#include "run/input/reader.h"

namespace {

std::string Rows(uint64_t n) { return std::to_string(n) + (n == 1 ? " row" : " rows"); }

// A name as the report shows it: Printable, and quoted when it is empty or
// holds a space or comma, so that it cannot run into the words around it.
std::string Shown(std::string_view name) {
  std::string shown = Printable(name);
  if (!shown.empty() && shown.find_first_of(" ,") == std::string::npos) return shown;
  return "'" + shown + "'";
}

// Folds ASCII letters only, whatever the locale; other bytes stay as they are, so names differing
// in the case of an accented letter get no note.
std::string Lower(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string JoinedNames(const std::vector<std::string_view>& names) {
  std::string text;
  for (std::string_view name : names) {
    if (!text.empty()) text += ", ";
    text += Shown(name);
  }
  return text;
}

}  // namespace

Explain::Explain(unsigned threads) : threads_(threads), mark_(Clock::now()) {}

Explain::Explain(const RelationFile& file, unsigned threads) : Explain(threads) { Know(file); }

void Explain::Know(const RelationFile& file) {
  file_ = &file;
  index_time_.assign(file.relations.size(), {});
  narrowed_by_.assign(file.relations.size(), 0);
}

Explain::Mark Explain::Mark::Now() {
  Mark mark;
  mark.wall = Clock::now();
  struct rusage usage {};
  if (::getrusage(RUSAGE_SELF, &usage) == 0) {
    const auto time = [](const struct timeval& t) {
      return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    mark.user = time(usage.ru_utime);
    mark.system = time(usage.ru_stime);
  }
  return mark;
}

void Explain::Begin(const char* name) {
  const Mark now = Mark::Now();
  if (current_ != SIZE_MAX) {
    Phase& phase = phases_[current_];
    phase.wall += now.wall - phase_start_.wall;
    phase.user += now.user - phase_start_.user;
    phase.system += now.system - phase_start_.system;
  } else if (name != nullptr && phases_.empty()) {
    run_start_ = now;
  }
  phase_start_ = now;
  current_ = SIZE_MAX;
  if (name == nullptr) return;
  for (size_t i = 0; i < phases_.size(); ++i) {
    if (phases_[i].name == name) current_ = i;
  }
  if (current_ == SIZE_MAX) {
    current_ = phases_.size();
    phases_.push_back({name});
  }
}

void Explain::Reading(const std::string&) { Begin("reading"); }

void Explain::Joining(const RelationFile& file) {
  if (file_ != &file) Know(file);
  // The indexes built ahead are waited for from here on.
  Begin("indexing");
}

void Explain::Indexing(size_t, size_t) {
  if (current_ == SIZE_MAX || phases_[current_].name != "indexing") Begin("indexing");
}

void Explain::Rename(const char* name) {
  if (current_ == SIZE_MAX || phases_[current_].name != "indexing" || indexed_) {
    Begin(name);
    return;
  }
  // A pass that builds no index: the time since Joining is its own.
  for (const Phase& phase : phases_) {
    if (phase.name == name) {
      Begin(name);
      return;
    }
  }
  phases_[current_].name = name;
}

void Explain::Indexed(const JoinChain& chain) {
  for (size_t k = 1; k < chain.relation_count() && k < index_time_.size(); ++k) {
    index_time_[k] = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(chain.index_seconds(k)));
    narrowed_by_[k] = chain.narrowed_by(k);
  }
  indexed_ = true;
  Begin("the echo");
}

void Explain::JoiningByParts(uint64_t budget) { by_parts_budget_ = budget; }

void Explain::Streaming() {
  mark_ = Clock::now();
  // A SQL script is written with no index asked for.
  if (by_parts_budget_ != 0) {
    Rename("joining by parts and writing");
  } else {
    Rename(indexed_ ? "joining and writing" : "writing the script");
  }
}

void Explain::Finished(const StepCounts& counts) {
  stream_time_ = Clock::now() - mark_;
  counts_ = counts;
  Begin("committing");
}

void Explain::Ended() {
  if (phases_.empty()) return;
  Begin(nullptr);
  run_ = {"the whole run", phase_start_.wall - run_start_.wall, phase_start_.user - run_start_.user,
          phase_start_.system - run_start_.system};
}

std::string Explain::Times() const {
  std::string times;
  if (run_.wall == Clock::duration{}) return times;
  const auto line = [this](const Phase& phase) {
    const auto cpu = phase.user + phase.system;
    const double wall_us = std::chrono::duration<double, std::micro>(phase.wall).count() * threads_;
    char busy[16];
    std::snprintf(busy, sizeof busy, "%.0f%%",
                  wall_us > 0 ? 100.0 * static_cast<double>(cpu.count()) / wall_us : 0.0);
    return "natjoin: time of " + phase.name + ": " + FormatDuration(phase.wall) + " wall, " +
           FormatDuration(cpu) + " CPU (" + FormatDuration(phase.user) + " user, " +
           FormatDuration(phase.system) + " system): " + busy + " of " + std::to_string(threads_) +
           (threads_ == 1 ? " thread" : " threads") + " busy\n";
  };
  for (const Phase& phase : phases_) times += line(phase);
  times += line(run_);
  return times;
}

std::string Explain::Report() const {
  if (file_ == nullptr) return {};
  const std::vector<PackedRelation>& relations = file_->relations;
  const size_t n = relations.size();
  const bool counted = counts_.size() == n;
  std::string report;
  if (n == 0) return report;
  if (n == 1) {
    report += "natjoin: one relation, nothing to join: " + Shown(relations[0].nev) + " (" +
              Rows(relations[0].rows) + ")\n";
  }

  // The names of the result so far, each with the relation it first came
  // from: each step keeps one column of every name that either input has.
  // They are found again by their lower-case form, in byte order of the
  // names, for the notes: a name looks only at the names it could be noted
  // with, not at every name of the result so far.
  std::unordered_map<std::string_view, size_t> left_names;
  std::unordered_map<std::string, std::map<std::string_view, size_t>> by_lower;
  auto add_left = [&](std::string_view name, size_t from) {
    if (left_names.emplace(name, from).second) by_lower[Lower(name)].emplace(name, from);
  };
  for (const ColumnDecl& column : relations[0].oszlopok) add_left(column.nev, 0);
  for (size_t k = 1; k < n; ++k) {
    const PackedRelation& right = relations[k];
    std::vector<std::string_view> shared;
    std::vector<std::string> notes;  // names that differ from a left name only in case
    std::set<std::string_view> seen;
    for (const ColumnDecl& column : right.oszlopok) {
      const std::string_view name = column.nev;
      if (!seen.insert(name).second) continue;
      if (left_names.count(name)) {
        shared.push_back(name);
        continue;
      }
      const auto alike = by_lower.find(Lower(name));
      if (alike == by_lower.end()) continue;
      for (const auto& [left, from] : alike->second) {
        notes.push_back("natjoin: note: column " + Shown(left) + " of " +
                        Shown(relations[from].nev) + " and column " + Shown(name) + " of " +
                        Shown(right.nev) + " differ only in case, so they are not joined\n");
      }
    }

    std::string line = "natjoin: join " + std::to_string(k) + " of " + std::to_string(n - 1) + ": ";
    line += k == 1 ? Shown(relations[0].nev) : std::string("previous result");
    if (counted) {
      // The rows the left side has, and how many of them looked up this
      // step's relation: a tuple that a later step has no row for may be
      // dropped before it.
      const uint64_t left = k == 1 ? relations[0].rows : counts_[k - 1].produced;
      line += " (" + Rows(left);
      if (counts_[k].probed != left)
        line += ", " + std::to_string(counts_[k].probed) + " looked up";
      line += ")";
    }
    line += " with " + Shown(right.nev) + " (" + Rows(right.rows) + ")";
    line += shared.empty() ? ", no shared column: Cartesian product" : " on " + JoinedNames(shared);
    if (counted) line += " -> " + Rows(counts_[k].produced);
    if (by_parts_budget_ == 0) line += "; index built in " + FormatDuration(index_time_[k]);
    if (narrowed_by_[k] != 0) {
      line += "; large groups narrowed to the rows " + Shown(relations[narrowed_by_[k]].nev) +
              " can match";
      if (counted) line += ", " + Rows(counts_[k].narrowed) + " left out";
    }
    report += line + "\n";
    for (const std::string& note : notes) report += note;

    for (const ColumnDecl& column : right.oszlopok) add_left(column.nev, k);
  }

  std::string pass = "natjoin: streaming pass";
  if (by_parts_budget_ != 0) {
    pass = "natjoin: the relations do not fit the memory budget of " +
           std::to_string(by_parts_budget_) + " bytes: joined step by step, by parts in " +
           "temporary files";
  } else if (n > 2) {
    pass += ", all " + std::to_string(n - 1) + " joins at once";
  }
  if (counted) pass += ": " + Rows(counts_.back().produced) + " written";
  report += pass + " in " + FormatDuration(stream_time_) + "\n";
  return report;
}

std::string FormatDuration(std::chrono::nanoseconds duration) {
  const double us = static_cast<double>(duration.count()) / 1e3;
  char text[32];
  // The limits sit where rounding would give four digits: 999.6 us would print as "1000 us", so it
  // becomes "1.0 ms"; likewise 999.96 ms becomes "1.00 s".
  if (us < 999.5) {
    std::snprintf(text, sizeof text, "%.0f us", us);
  } else if (us < 999.95e3) {
    std::snprintf(text, sizeof text, "%.1f ms", us / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.2f s", us / 1e6);
  }
  return text;
}
