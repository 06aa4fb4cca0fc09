#ifndef NATJOIN_RUN_RESULT_WRITER_H_
#define NATJOIN_RUN_RESULT_WRITER_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "operators/join_chain.h"
#include "relation/belso.h"
#include "relation/tabla.h"
#include "run/output_buffer.h"

/// Writes the header line of the result block: "result(", each column as
/// its name, a space and "int" (type code 'I') or "char(" size ")",
/// separated by ", ", then ")" and a line break.
void WriteResultHeader(const std::vector<const Belso*>& columns, OutputBuffer& out);

/// Writes one value of a row line: bare for an int column, otherwise
/// between single quotes.
inline void WriteValue(std::string_view value, bool is_int, OutputBuffer& out) {
  if (is_int) {
    out.Append(value);
    return;
  }
  out.Put('\'');
  out.Append(value);
  out.Put('\'');
}

/// Writes the well-formed relation `t` as the result block: the header line
/// and one row line per row, values separated by ",", in stored order.
void WriteResultBlock(const Tabla& t, OutputBuffer& out);

/// Runs `chain` and writes its result as the result block, columns ordered
/// by name (byte order, equal names in chain order). Returns the number of
/// rows written.
uint64_t WriteChainResult(const JoinChain& chain,
                          const std::vector<const PackedRelation*>& relations,
                          OutputBuffer& out);

#endif  // NATJOIN_RUN_RESULT_WRITER_H_
