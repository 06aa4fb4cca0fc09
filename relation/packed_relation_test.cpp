// A streamed relation re-reads its rows a window at a time; rows that no
// longer split as they did when read must stop the run, not be misread.

#include "relation/packed_relation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// A streamed relation A(x, y) whose rows are the lines of `rows`, which
// must outlive it.
PackedRelation StreamedOver(const std::string& rows, size_t count) {
  PackedRelation relation;
  relation.nev = "A";
  for (const char* name : {"x", "y"}) {
    Belso column;
    column.SetNev(name);
    column.SetId('I');
    relation.oszlopok.push_back(column);
  }
  relation.text = rows.data();
  relation.row_lines = rows;
  relation.rows = count;
  relation.streamed = true;
  return relation;
}

TEST(PackedRelationTest, StreamedRowsThatChangedAreRefused) {
  struct Case {
    const char* label;
    std::string (*change)(std::string);
  };
  const Case cases[] = {
      {"a value more", [](std::string t) { return t.replace(t.find("2,b"), 3, ",,b"); }},
      {"a value less", [](std::string t) { return t.replace(t.find("2,b"), 3, "2 b"); }},
      {"a line break more", [](std::string t) { return t.replace(t.find("2,b"), 3, "2\nb"); }},
      {"last line break gone",
       [](std::string t) {
         t[t.find("3,c") + 3] = ' ';
         return t;
       }},
  };
  for (const Case& c : cases) {
    std::string text = "1,a\n2,b\n3,c\n";
    const PackedRelation relation = StreamedOver(text, 3);
    relation.LoadWindow(0, 3);
    EXPECT_EQ(relation.Value(2, 1), "c") << c.label;

    // Same length, so that every view into the text stays in bounds.
    const std::string changed = c.change(text);
    ASSERT_EQ(changed.size(), text.size()) << c.label;
    std::copy(changed.begin(), changed.end(), text.begin());
    EXPECT_THROW(relation.LoadWindow(0, 3), TextChanged) << c.label;
  }
}

}  // namespace
