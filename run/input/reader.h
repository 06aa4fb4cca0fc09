#ifndef NATJOIN_RUN_READER_H_
#define NATJOIN_RUN_READER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/held_relations.h"
#include "engine/join_plan.h"
#include "relation/ext_tabla.h"
#include "relation/packed_relation.h"
#include "run/input/input_warnings.h"

/// What a relation file holds: the number of relations its first line names
/// and one relation per block, in file order, and the plan of their chain
/// of joins in that order.
struct RelationFile {
  int32_t count = 0;
  std::vector<PackedRelation> relations;
  JoinChainPlan plan;
  /// What holding every relation whole takes at once (UINT64_MAX past it):
  /// the values and indexes of those held, as their keys say, the largest
  /// two builds of their indexes or the reader's join_bytes beside them,
  /// and for each streamed past the budget, at most what it would have
  /// taken (HeldBytes); a first one streamed by ReadSettings::stream_first
  /// left out. More than the reader's hold_budget where it streamed some.
  /// Whether the relations are then joined by parts is the caller's choice.
  uint64_t held_bytes = 0;
};

/// How ReadRelationFile reads, as the run's plan says.
struct ReadSettings {
  ReadSettings() = default;
  explicit ReadSettings(bool stream, size_t split_threads = 1, uint64_t budget = UINT64_MAX)
      : stream_first(stream), threads(split_threads), hold_budget(budget) {}

  /// Whether the first relation is checked in full but its values not
  /// kept: it is marked streamed, to be read a window at a time while it is
  /// joined (the join visits it once, in order), which saves most of the
  /// memory when it is the large one.
  bool stream_first = false;
  /// Threads the rows of a large block are split on, for the same result.
  size_t threads = 1;
  /// Bytes the relations may take held whole, a first one streamed left
  /// out (see RelationFile::held_bytes).
  uint64_t hold_budget = UINT64_MAX;
  /// Bytes the join will hold of its own beside the relations once their
  /// indexes are built, counted in hold_budget.
  uint64_t join_bytes = 0;
  /// Threads an index is built on, at most.
  size_t index_threads = 1;
  /// Where the places read otherwise than they look go; null: not looked for.
  InputWarnings* warnings = nullptr;
};

/// Reads the relation file whose bytes are `text`; values are views into
/// `text`, which must outlive the result. Reads the first line's relation
/// count, skips line 2, then reads that many blocks: a header line, row
/// lines, and an empty line or the end of the file. Extra empty lines before
/// a header are skipped. A last line with no line break after it is not read
/// as a row. Throws InputError, naming `file_name`, for a file it cannot
/// read soundly, including rows whose number of values is not the number of
/// columns.
/// The first relation is streamed or held, and the rows are split, as
/// `how` says. The relations (but a first one streamed) are held whole while their
/// values and indexes fit how.hold_budget bytes: counted at the records or
/// spans they are held in and the index their keys will take (compact
/// slots where the build keeps them; row lists at their most, or where
/// that does not fit, as a count of the keys says); from the one
/// that does not fit on, each is checked and streamed instead, and is told
/// to no one, and the file's held_bytes says what holding them all would
/// have taken: whether to join by parts is the caller's choice (see
/// StreamAll). `held`, when given, is told of each relation held as soon as
/// it is read. The chain's plan is made a relation at a time, as each
/// header is read.
RelationFile ReadRelationFile(std::string_view text, const std::string& file_name,
                              const ReadSettings& how = {}, HeldRelations* held = nullptr);

/// Turns every relation of `file` held whole into one streamed from its
/// row lines, handing its values' memory back: for a join that finds their
/// rows in the text as it needs them. Whatever was told of them must have
/// let go of them first.
void StreamAll(RelationFile& file);

/// An upper bound on the memory a relation of `rows` rows of `width`
/// columns takes when it is held whole and indexed, whatever its values and
/// keys (spans, wide slots, every row in a pair); UINT64_MAX for more
/// rows than an index takes (RowIndex::kMostRows), so that any budget short
/// of that streams the relation and joins it by parts.
uint64_t HeldBytes(size_t rows, size_t width);

/// The relations of `file` as the relation list of named relations (a
/// streamed relation is read whole for it), built
/// column by column and row by row with SetNev, SetId, Betesz and SortBetesz.
std::vector<ExtTabla> ToRelationList(const RelationFile& file);

#endif  // NATJOIN_RUN_READER_H_
