#ifndef NATJOIN_RUN_OUTPUT_OUTPUT_FORMAT_H_
#define NATJOIN_RUN_OUTPUT_OUTPUT_FORMAT_H_

#include <optional>
#include <string_view>

/// The shape of the output file.
enum class OutputFormat {
  kRelation,  ///< the echo of the input, then the result block
  kCsv,       ///< the result alone, as CSV with a header row
  kSql,       ///< a SQL script that builds the relations and selects the result
};

/// What a run writes: the format, and for kRelation whether the echo of
/// the input comes before the result block.
struct OutputForm {
  OutputFormat format = OutputFormat::kRelation;
  bool echo = true;
};

/// The format named `name` ("relation", "csv" or "sql"), or nothing.
inline std::optional<OutputFormat> ParseOutputFormat(std::string_view name) {
  if (name == "relation") return OutputFormat::kRelation;
  if (name == "csv") return OutputFormat::kCsv;
  if (name == "sql") return OutputFormat::kSql;
  return std::nullopt;
}

#endif  // NATJOIN_RUN_OUTPUT_OUTPUT_FORMAT_H_
