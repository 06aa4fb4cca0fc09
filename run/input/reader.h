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

/// What a relation file holds: the number of relations its first line names
/// and one relation per block, in file order, and the plan of their chain
/// of joins in that order.
struct RelationFile {
  int32_t count = 0;
  std::vector<PackedRelation> relations;
  JoinChainPlan plan;
};

/// Reads the relation file whose bytes are `text`; values are views into
/// `text`, which must outlive the result. Reads the first line's relation
/// count, skips line 2, then reads that many blocks: a header line, row
/// lines, and an empty line or the end of the file. Extra empty lines before
/// a header are skipped. A last line with no line break after it is not read
/// as a row. Throws InputError, naming `file_name`, for a file it cannot
/// read soundly, including rows whose number of values is not the number of
/// columns.
/// With `stream_first`, the first relation is checked in full but its values
/// are not kept: it is marked streamed, to be read a window at a time while
/// it is joined (the join visits it once, in order), which saves most of the
/// memory when it is the large one. With `threads` above 1, the rows of a
/// large block are split on that many threads, with the same result.
/// The relations after the first are held whole only while their values
/// and indexes fit `hold_budget` bytes (HeldBytes); past it, every relation
/// is checked and streamed instead (see AllStreamed), for a join that
/// finds their rows in the text as it needs them. `held`, when given, is
/// told of each relation held as soon as it is read. The chain's plan is
/// made a relation at a time, as each header is read.
RelationFile ReadRelationFile(std::string_view text, const std::string& file_name,
                              bool stream_first = false, size_t threads = 1,
                              uint64_t hold_budget = UINT64_MAX, HeldRelations* held = nullptr);

/// An upper bound on the memory a relation of `rows` rows of `width`
/// columns takes when it is held whole and indexed; UINT64_MAX for more
/// rows than an index takes (RowIndex::kMostRows), so that any budget short
/// of that streams the relation and joins it by parts.
uint64_t HeldBytes(size_t rows, size_t width);

/// Whether the relations of `file` after the first are streamed rather
/// than held: they did not fit the reader's budget.
bool AllStreamed(const RelationFile& file);

/// The relations of `file` as the relation list of named relations (a
/// streamed relation is read whole for it), built
/// column by column and row by row with SetNev, SetId, Betesz and SortBetesz.
std::vector<ExtTabla> ToRelationList(const RelationFile& file);

#endif  // NATJOIN_RUN_READER_H_
