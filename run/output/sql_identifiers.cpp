/*
 * Turns stored names into names a SQL script can use. UniqueSqlNames picks one bare name per input
 * name; QuotedIdentifier adds the delimiters later, when a name is put into a statement.
 */
#include "run/output/sql_identifiers.h"

#include <unordered_set>

namespace {

// ASCII ranges spelled out, so no locale has a say and the bytes of a character such as "é" are no
// letters.
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

std::string Folded(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

}  // namespace

std::string QuotedIdentifier(std::string_view name) {
  std::string quoted = "\"";
  for (char c : name) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  quoted += '"';
  return quoted;
}

bool IsPlainIdentifier(std::string_view name) {
  // 63 bytes is the longest name PostgreSQL keeps whole.
  if (name.empty() || name.size() > 63 || !IsLetter(name[0])) return false;
  for (char c : name) {
    if (!IsLetter(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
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
    // The suffix goes onto `base`, not onto the previous try: for A, B, A, a the last name finds a
    // and a_2 taken and becomes a_3. Cutting at 56 bytes leaves room for the underscore and six
    // digits.
    for (int suffix = 2; taken.count(Folded(name)) > 0; ++suffix) {
      // Kept within the 63 bytes a plain identifier may have.
      name = base.substr(0, 56) + "_" + std::to_string(suffix);
    }
    taken.insert(Folded(name));
    unique.push_back(std::move(name));
  }
  return unique;
}
