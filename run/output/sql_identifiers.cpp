/*
 * Makes names that a SQL script can use from arbitrary relation and column names. A name is either
 * quoted as it stands or replaced: KeptTableName and UniqueSqlNames build names of ASCII letters,
 * digits and underscores, the latter falling back to a numbered name where the given one is not
 * plain. Clashes are judged without regard to ASCII case.
 */
#include "run/output/sql_identifiers.h"

#include <unordered_set>

namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string Folded(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

}  // namespace

std::string QuotedIdentifier(std::string_view name) {
  return QuotedIdentifier(name, SqlDialect::kPortable);
}

std::string QuotedIdentifier(std::string_view name, SqlDialect dialect) {
  const char quote = dialect == SqlDialect::kSpark ? '`' : '"';
  std::string quoted(1, quote);
  for (char c : name) {
    quoted += c;
    // Doubling keeps the quote from ending the name: a"b becomes "a""b", but `a"b` for Spark,
    // where only a backtick is doubled.
    if (c == quote) quoted += quote;
  }
  quoted += quote;
  return quoted;
}

bool IsPlainIdentifier(std::string_view name) {
  if (name.empty() || name.size() > kSqlNameBytes || !IsLetter(name[0])) return false;
  for (char c : name) {
    if (!IsLetter(c) && !IsDigit(c)) return false;
  }
  return true;
}

std::string_view PostgresKeptName(std::string_view name) {
  if (name.size() <= kSqlNameBytes) return name;
  // The index of the first byte dropped, which exists because the name is longer than the limit.
  size_t end = kSqlNameBytes;
  // Back off over continuation bytes to the start of the character that
  // would be split.
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

std::string KeptTableName(size_t position, std::string_view relation_name) {
  std::string name = "natjoin_" + std::to_string(position);
  bool plain = !relation_name.empty();
  for (char c : relation_name) plain = plain && (IsLetter(c) || IsDigit(c));
  // Position 3 with "2x" gives natjoin_3_2x, and with "a-b" just natjoin_3; the number alone keeps
  // the tables apart.
  if (plain) name += "_" + std::string(relation_name);
  // The name is all ASCII here, so the cut cannot split a character, and it takes from the end,
  // away from the position.
  if (name.size() > kSqlNameBytes) name.resize(kSqlNameBytes);
  return name;
}

std::vector<std::string> UniqueSqlNames(const std::vector<std::string_view>& names,
                                        std::string_view fallback,
                                        const std::vector<std::string_view>& reserved) {
  std::unordered_set<std::string> taken;
  for (std::string_view name : reserved) taken.insert(Folded(name));
  std::vector<std::string> unique;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string base = IsPlainIdentifier(names[i])
                                 ? std::string(names[i])
                                 : std::string(fallback) + std::to_string(i + 1);
    std::string name = base;
    // Counts on from the base each time: ab, AB, ab become ab, AB_2, ab_3, since AB_2 also takes
    // ab_2.
    for (int suffix = 2; taken.count(Folded(name)) > 0; ++suffix) {
      // Kept within the bytes a plain identifier may have.
      name = base.substr(0, 56) + "_" + std::to_string(suffix);
    }
    taken.insert(Folded(name));
    unique.push_back(std::move(name));
  }
  return unique;
}
