#include "run/input/reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "engine/row_index.h"
#include "run/input/input_error.h"
#include "tests/binary_run.h"
#include "tests/xorshift.h"

namespace {

TEST(ReadRelationFile, WorkedExample) {
  // The defaults apply here: one thread, no streaming and no limit on held memory. Both relations
  // are therefore held whole, and Value can be called on them at once.
  const RelationFile file = ReadRelationFile(kItems, "items.rel");
  ASSERT_EQ(file.count, 2);
  ASSERT_EQ(file.relations.size(), 2u);
  const PackedRelation& item = file.relations[0];
  EXPECT_EQ(item.nev, "Item");
  ASSERT_EQ(item.width(), 3u);
  EXPECT_EQ(item.oszlopok[1].nev, "Colour");
  EXPECT_EQ(item.oszlopok[1].id, 'S');
  EXPECT_EQ(item.oszlopok[1].meret, "10");
  EXPECT_EQ(item.oszlopok[2].id, 'I');
  EXPECT_EQ(item.rows, 2u);
  // Rows and columns count from 0 and the header is not a row, so this is the second value of the
  // second row line.
  EXPECT_EQ(item.Value(1, 1), "blue");
  const PackedRelation& store = file.relations[1];
  EXPECT_EQ(store.rows, 2u);
  EXPECT_EQ(store.Value(1, 1), "south");
}

// The relation count, then each relation as its name, its number of columns
// and its rows: "2 A/1{1} B/2{5|x; 6|y}".
std::string Summary(const RelationFile& file) {
  // The count comes from the first line of the file, not from the size of the relation list, so a
  // difference between the two would show in the string.
  std::string s = std::to_string(file.count);
  for (const PackedRelation& relation : file.relations) {
    s += " " + relation.nev + "/" + std::to_string(relation.width()) + "{";
    // Values are read straight away, so a streamed relation needs LoadWindow over its rows before
    // it gets here. A relation without rows gives "{}".
    for (size_t r = 0; r < relation.rows; ++r) {
      if (r > 0) s += "; ";
      for (size_t c = 0; c < relation.width(); ++c) {
        if (c > 0) s += "|";
        // An empty value adds nothing between its bars: the row line ",,''" comes out as "||",
        // which still shows three values.
        s += relation.Value(r, c);
      }
    }
    s += "}";
  }
  return s;
}

TEST(ReadRelationFile, BlocksRowsAndTheEndOfTheFile) {
  const struct {
    const char* what;
    std::string_view text;
    std::string summary;
  } cases[] = {
      {"header as the last line, no line break", "JOIN(A,B)\n\nA(X int)\n1\n\nB(Y int)",
       "2 A/1{1} B/1{}"},
      {"header as the last line", "JOIN(A,B)\n\nA(X int)\n1\n\nB(Y int)\n", "2 A/1{1} B/1{}"},
      {"header followed by an empty line", "JOIN(A,B)\n\nA(X int)\n\nB(Y int)\n5\n",
       "2 A/1{} B/1{5}"},
      {"last row line without a line break is not read",
       "JOIN(A,B)\n\nA(X int)\n1\n\nB(Y int)\n5\n6", "2 A/1{1} B/1{5}"},
      {"last row line with its line break", "JOIN(A,B)\n\nA(X int)\n1\n\nB(Y int)\n5\n6\n",
       "2 A/1{1} B/1{5; 6}"},
      {"CRLF line breaks",
       "JOIN(A,B)\r\n\r\nA(X int, Y char(2))\r\n1,'x'\r\n2,y\r\n\r\nB(Y char(2))\r\n'x'\r\n",
       "2 A/2{1|x; 2|y} B/1{x}"},
      {"CRLF, last row line without a line break",
       "JOIN(A,B)\r\n\r\nA(X int)\r\n1\r\n\r\nB(Y int)\r\n5\r\n6\r", "2 A/1{1} B/1{5}"},
      {"extra empty lines before headers", "JOIN(A,B)\n\n\n\nA(X int)\n1\n\n\n\nB(Y int)\n2\n",
       "2 A/1{1} B/1{2}"},
      {"line 2 is ignored even when it looks like a header",
       "JOIN(A,B)\nZ(Q int, R int)\nA(X int)\n1\n\nB(Y int)\n2\n", "2 A/1{1} B/1{2}"},
      {"blocks after the named ones are never read",
       "JOIN(A)\n\nA(X int)\n1\n\nB(Y int\nnot a row,\n", "1 A/1{1}"},
      {"empty lines after the last block", "JOIN(A,B)\n\nA(X int)\n1\n\nB(Y int)\n2\n\n\n",
       "2 A/1{1} B/1{2}"},
      {"a row line of spaces is a row", "JOIN(A,B)\n\nA(X char(3))\n   \n\nB(Y int)\n",
       "2 A/1{   } B/1{}"},
      {"quoted and bare values, spaces kept",
       "JOIN(A,B)\n\nA(X char(5), Y int, Z char(1))\n'a b', 7,''\n,,''\n\nB(Y int)\n",
       "2 A/3{a b| 7|; ||} B/1{}"},
      {"names on the first line are only counted", "JOIN(P, Q)\n\nA(X int)\n\nB(Y int)\n",
       "2 A/1{} B/1{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A row counts only once its line break is seen. With "5\n6" after the header of B, the reader
    // stops behind the 5 and the summary ends in "B/1{5}"; one more "\n" makes it "{5; 6}".
    EXPECT_EQ(Summary(ReadRelationFile(c.text, "t.rel")), c.summary);
  }
}

// A relation of up to eight columns held whole keeps its rows in records of
// a few bytes; one with a row too long for its record, or with more
// columns, keeps a span a value. Either way it holds the same values.
TEST(ReadRelationFile, NarrowRelationsKeepRowRecordsUnlessARowIsTooLong) {
  const std::string long_value(300, 'l');
  const struct {
    const char* what;
    std::string text;
    bool records;  // whether relation B keeps records
    std::string summary;
  } cases[] = {
      {"two columns", "JOIN(A,B)\n\nA(X int)\n1\n\nB(X int, Y char(3))\n1,'ab'\n2,''\n", true,
       "2 A/1{1} B/2{1|ab; 2|}"},
      {"a value too long for a record",
       "JOIN(A,B)\n\nA(X int)\n1\n\nB(X int, Y char(300))\n1,'ab'\n2," + long_value + "\n", false,
       "2 A/1{1} B/2{1|ab; 2|" + long_value + "}"},
      {"eight columns",
       "JOIN(A,B)\n\nA(X int)\n1\n\nB(A int, B int, C int, D int, E int, F int, G int, H int)\n"
       "1,2,3,4,5,6,7,8\n",
       true, "2 A/1{1} B/8{1|2|3|4|5|6|7|8}"},
      {"nine columns",
       "JOIN(A,B)\n\nA(X int)\n1\n\nB(A int, B int, C int, D int, E int, F int, G int, H int, "
       "I int)\n1,2,3,4,5,6,7,8,9\n",
       false, "2 A/1{1} B/9{1|2|3|4|5|6|7|8|9}"},
  };
  for (const auto& c : cases) {
    for (size_t threads : {1, 2}) {
      SCOPED_TRACE(::testing::Message() << c.what << ", " << threads << " threads");
      const RelationFile file =
          ReadRelationFile(c.text, "t.rel", ReadSettings(/*stream_first=*/false, threads));
      EXPECT_EQ(Summary(file), c.summary);
      ASSERT_EQ(file.relations.size(), 2u);
      EXPECT_EQ(file.relations[1].record_bytes != 0, c.records);
      EXPECT_EQ(file.relations[1].spans.empty(), c.records);
    }
  }
  // Past the first rows, which alone are looked at before the split, a row
  // too long for its record has the relation split again, into spans.
  std::string text = "JOIN(A,B)\n\nA(X int)\n1\n\nB(X int, Y char(300))\n";
  for (int r = 0; r < 1100; ++r) text += std::to_string(r) + ",x\n";
  text += "1100," + long_value + "\n1101,y\n";
  for (size_t threads : {1, 2}) {
    SCOPED_TRACE(threads);
    const RelationFile file =
        ReadRelationFile(text, "t.rel", ReadSettings(/*stream_first=*/false, threads));
    const PackedRelation& b = file.relations[1];
    ASSERT_EQ(b.rows, 1102u);
    EXPECT_EQ(b.record_bytes, 0u);
    EXPECT_EQ(b.Value(7, 0), "7");
    EXPECT_EQ(b.Value(1100, 1), long_value);
    EXPECT_EQ(b.Value(1101, 1), "y");
  }
}

TEST(ReadRelationFile, NoLimitOnTheNumberOfRelations) {
  std::string text = "JOIN(";
  std::string expected = "12";
  for (int i = 0; i < 12; ++i) text += (i > 0 ? "," : "") + std::string("R") + std::to_string(i);
  text += ")\n\n";
  for (int i = 0; i < 12; ++i) {
    const std::string n = std::to_string(i);
    // Name, column and value all carry the relation's number, so a block lost or out of order
    // changes the summary. For 3 the block is "R3(C3 int)", then "3", and the summary gains "
    // R3/1{3}".
    text += "R" + n + "(C" + n + " int)\n" + n + "\n\n";
    expected += " R" + n + "/1{" + n + "}";
  }
  EXPECT_EQ(Summary(ReadRelationFile(text, "t.rel")), expected);
}

// Records what the reader tells it, as "held 1, held 2, let go".
class HeldLog : public HeldRelations {
 public:
  void Held(const PackedRelation&, size_t k, size_t, const ChainStep&) override {
    log += (log.empty() ? "held " : ", held ") + std::to_string(k);
  }
  void LetGo() override { log += log.empty() ? "let go" : ", let go"; }
  std::string log;
};

// The relations R0..R3 of `rows` rows each, two columns: every row of a
// relation the same, so that however the keys are counted their index
// takes the same.
std::string SameRows(const std::vector<size_t>& rows) {
  std::string text = "JOIN(";
  for (size_t k = 0; k < rows.size(); ++k) text += (k > 0 ? ",R" : "R") + std::to_string(k);
  text += ")\n\n";
  for (size_t k = 0; k < rows.size(); ++k) {
    text += "R" + std::to_string(k) + "(A int, B int)\n";
    for (size_t r = 0; r < rows[k]; ++r) text += std::to_string(k) + ",1\n";
    text += "\n";
  }
  return text;
}

// The relations are held only while all of them together fit the budget:
// each relation's bytes are added to those before it, and from the one past
// the budget on every relation is streamed and told to no one. Those held
// before it stay held until the caller streams them all (StreamAll), and
// held_bytes says what holding every one would take.
TEST(ReadRelationFile, RelationsAreHeldWhileTheirSumFitsTheBudget) {
  // R0 of 50 rows, R1 of 100, R2 of 200, R3 of 300.
  const std::vector<size_t> kRows = {50, 100, 200, 300};
  const std::string text = SameRows(kRows);
  // What the first k relations take held, R0 streamed or not.
  const auto first = [&](size_t k, bool stream_first) {
    const std::vector<size_t> rows(kRows.begin(), kRows.begin() + static_cast<long>(k));
    return ReadRelationFile(SameRows(rows), "t.rel", ReadSettings(stream_first)).held_bytes;
  };
  const uint64_t all = first(4, true);
  ASSERT_LT(first(2, true), first(3, true));
  ASSERT_LT(first(3, true), all);
  const struct {
    const char* what;
    bool stream_first;
    uint64_t budget;
    std::string held;  // R0..R3: 'h' held, 's' streamed
    std::string log;
  } cases[] = {
      {"no budget", true, UINT64_MAX, "shhh", "held 1, held 2, held 3"},
      {"the sum, exactly", true, all, "shhh", "held 1, held 2, held 3"},
      {"a byte short of the sum", true, all - 1, "shhs", "held 1, held 2"},
      {"the first two", true, first(3, true), "shhs", "held 1, held 2"},
      {"a byte short of the first two", true, first(3, true) - 1, "shss", "held 1"},
      {"none", true, 0, "ssss", ""},
      {"relation 0 held counts too", false, first(4, false) - 1, "hhhs", "held 1, held 2"},
      {"relation 0 held and the rest", false, first(4, false), "hhhh", "held 1, held 2, held 3"},
  };
  const auto held = [](const RelationFile& file) {
    std::string states;
    for (const PackedRelation& relation : file.relations) {
      states += relation.streamed != nullptr ? 's' : 'h';
    }
    return states;
  };
  for (const auto& c : cases) {
    HeldLog log;
    RelationFile file =
        ReadRelationFile(text, "t.rel", ReadSettings(c.stream_first, 1, c.budget), &log);
    ASSERT_EQ(file.relations.size(), 4u) << c.what;
    EXPECT_EQ(held(file), c.held) << c.what;
    EXPECT_EQ(file.held_bytes <= c.budget, c.held.find('s', 1) == std::string::npos) << c.what;
    if (c.held.find('s', 1) == std::string::npos) {
      EXPECT_EQ(file.held_bytes, first(4, c.stream_first)) << c.what;
    }
    EXPECT_EQ(log.log, c.log) << c.what;
    StreamAll(file);
    EXPECT_EQ(held(file), "ssss") << c.what;
    for (size_t k = 0; k < 4; ++k) {
      EXPECT_EQ(file.relations[k].rows, kRows[k]) << c.what << ", relation " << k;
      EXPECT_TRUE(file.relations[k].spans.empty() && file.relations[k].records.empty())
          << c.what << ", relation " << k;
      // Its rows are still there to be read, from the text.
      file.relations[k].LoadWindow(0, kRows[k]);
      EXPECT_EQ(file.relations[k].Value(kRows[k] - 1, 0), std::to_string(k))
          << c.what << ", relation " << k;
    }
  }
}

// What the reader counts the relations it holds at, against what they
// really take: their values as held (records or spans), and the indexes
// the join builds on them, as the builds found they held. Never short of
// it by more than a few pages, for narrow relations and wide ones, keys
// distinct and repeated; and a budget between what their keys could take
// at most and what a count of them says holds them all.
TEST(ReadRelationFile, TheBytesCountedForTheRelationsHeldFollowWhatTheyTake) {
  constexpr uint64_t kShortBy = uint64_t{16} << 10;
  const struct {
    const char* what;
    size_t rows;
    size_t keys;   // drawn at random from this many; 0: row r has key r
    size_t width;  // of R1, keyed on B; R0 is (A, B)
  } cases[] = {
      {"records, distinct keys", 200000, 0, 2},
      {"records, repeated keys", 200000, 50000, 2},
      {"records, eight columns", 100000, 0, 8},
      {"spans, nine columns", 100000, 0, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Xorshift random(c.rows);
    std::string text = "JOIN(R0,R1)\n\nR0(A int, B int)\n1,1\n\nR1(B int";
    for (size_t i = 1; i < c.width; ++i) text += ", C" + std::to_string(i) + " char(8)";
    text += ")\n";
    for (size_t r = 0; r < c.rows; ++r) {
      text += std::to_string(c.keys == 0 ? r : random.Below(c.keys));
      for (size_t i = 1; i < c.width; ++i) text += ",'v" + std::to_string(random.Below(999)) + "'";
      text += "\n";
    }
    const RelationFile file = ReadRelationFile(text, "t.rel", ReadSettings(true));
    ASSERT_EQ(file.relations[1].streamed, nullptr);
    const PackedRelation& held = file.relations[1];
    EXPECT_EQ(held.record_bytes != 0, c.width <= PackedRelation::kMostRecordWidth);
    const RowIndex index(held, file.plan.steps[0].right_keys, {});
    const uint64_t values = held.record_bytes != 0 ? held.rows * held.record_bytes
                                                   : held.rows * held.width() * sizeof(ValueSpan);
    const uint64_t taken = values + index.peak_bytes();
    // Far from the budget, the index is counted at the most its keys could
    // take; just below that, by a count of them, and then within a quarter
    // of what it takes, or half where the keys repeat: their lists counted
    // at the worst of how they might be grouped.
    EXPECT_GE(file.held_bytes + kShortBy, taken);
    const RelationFile close =
        ReadRelationFile(text, "t.rel", ReadSettings(true, 1, file.held_bytes - 1));
    EXPECT_EQ(close.relations[1].streamed, nullptr);
    EXPECT_LE(close.held_bytes, file.held_bytes - 1);
    EXPECT_LE(close.held_bytes, taken + taken / (c.keys == 0 ? 4 : 2) + kShortBy);
    EXPECT_GE(close.held_bytes + kShortBy, taken);
  }
}

TEST(ReadRelationFile, MalformedFilesAreReportedWhereTheFaultIs) {
  const struct {
    std::string_view text;
    std::string message;
  } cases[] = {
      {"",
       "bad.rel: the file is empty; a relation file starts with a line naming the "
       "relations to join, as in JOIN(A,B)"},
      // The first line.
      {"JOIN\n\nA(X int)\n",
       "bad.rel:1: the first line should name the relations to join, as in JOIN(A,B), but it "
       "has fewer than six characters"},
      {"JOIN(A,B\n\nA(X int)\n",
       "bad.rel:1:6: the list of relation names on the first line has no closing ')'"},
      {")))))A,B\n\nA(X int)\n",
       "bad.rel:1:6: the list of relation names on the first line has no closing ')'"},
      // Too few lines or blocks.
      {"JOIN(A,B)",
       "bad.rel:1: the file ends after 0 relation blocks, but its first line names 2 relations"},
      {"JOIN(A,B)\n",
       "bad.rel:2: the file ends after 0 relation blocks, but its first line names 2 relations"},
      {"JOIN(A,B)\n\nA(X int)\n1\n",
       "bad.rel:5: the file ends after 1 relation block, but its first line names 2 relations"},
      {"JOIN(A,B)\n\nA(X int)\n1\n\n\n\n",
       "bad.rel:8: the file ends after 1 relation block, but its first line names 2 relations"},
      {"JOIN(A,B,C)\n\nA(X int)\n1\n\nB(Y int)\n2\n",
       "bad.rel:8: the file ends after 2 relation blocks, but its first line names 3 relations"},
      // Header lines.
      {"JOIN(A,B)\n\nA X int\n",
       "bad.rel:3:1: expected a relation header such as Name(Col int, Other char(10)), but the "
       "line has no '('"},
      {"JOIN(A,B)\n\nA()\n", "bad.rel:3:3: relation A declares no columns"},
      {"JOIN(A,B)\n\nA(\n",
       "bad.rel:3:3: the header of relation A ends after its '('; expected a column declaration"},
      {"JOIN(A,B)\n\nA(X)\n",
       "bad.rel:3:3: column declaration \"X)\" has no space between the column name and its type"},
      {"JOIN(A,B)\n\nA(X \n", "bad.rel:3:5: column \"X\" has no type after it"},
      {"JOIN(A,B)\n\nA(X int\n",
       "bad.rel:3:8: the header of relation A has no closing ')' (the declaration of column "
       "\"X\" runs to the end of the line)"},
      {"JOIN(A,B)\r\n\r\nA(X int\r\n",
       "bad.rel:3:8: the header of relation A has no closing ')' (the declaration of column "
       "\"X\" runs to the end of the line)"},
      {"JOIN(A,B)\n\nA(X int(5)\n",
       "bad.rel:3:11: the header of relation A has no closing ')' (the declaration of column "
       "\"X\" runs to the end of the line)"},
      {"JOIN(A,B)\n\nA(X int, \n",
       "bad.rel:3:10: the header of relation A ends after a comma; expected another column "
       "declaration"},
      {"JOIN(A,B)\n\nA(X char(1,2), Y int)\n",
       "bad.rel:3:22: the header of relation A has no closing ')' (the declaration of column "
       "\"),\" runs to the end of the line)"},
      {"JOIN(A,B)\n\nA(X int)\n1\n\nB(Y int, Z)\n",
       "bad.rel:6:10: column declaration \"Z)\" has no space between the column name and its "
       "type"},
      // Row lines.
      {"JOIN(Item,Store)\n\nItem(No int, Colour char(10), Store int)\n1,'red'\n",
       "bad.rel:4: row has 2 values but relation Item has 3 columns"},
      {"JOIN(A,B)\n\nA(X int)\n1\n\nB(Y int, Z int)\n7,8\n7,8,9\n",
       "bad.rel:8: row has 3 values but relation B has 2 columns"},
      {"JOIN(A,B)\n\nA(X int)\n1\n\nB(Y int, Z int)\n7,\n",
       "bad.rel:7:2: row has 1 value but relation B has 2 columns: '7,' is 1 value, as a comma "
       "at the end of a line adds none; an empty value is written ''"},
  };
  for (const auto& c : cases) {
    try {
      ReadRelationFile(c.text, "bad.rel");
      ADD_FAILURE() << "no error for:\n" << c.text;
    } catch (const InputError& e) {
      EXPECT_EQ(e.Describe(), c.message) << c.text;
      EXPECT_EQ(e.file(), "bad.rel");
    }
  }
}

// What reading `text` gives: the summary, or the error as the user sees it.
std::string ReadOutcome(std::string_view text, bool stream_first, size_t threads) {
  try {
    const RelationFile file = ReadRelationFile(text, "t.rel", ReadSettings(stream_first, threads));
    for (const PackedRelation& relation : file.relations) relation.LoadWindow(0, relation.rows);
    return Summary(file);
  } catch (const InputError& e) {
    return e.Describe();
  }
}

TEST(ReadRelationFile, ThreadsReadLikeOne) {
  // Large enough that blocks are cut into pieces on threads; some files end
  // their first block early, hold a row of the wrong width, or end without a
  // line break.
  std::mt19937_64 random(99);
  // Rounds 0 to 2 put the large block first, as A, and rounds 3 to 5 put it second, as B. With
  // streaming of the first relation on, this covers a large block both streamed and held.
  for (int round = 0; round < 6; ++round) {
    std::string text = "JOIN(A,B)\n\nA(X int, Y char(9), Z int)\n";
    const size_t rows = round < 3 ? 700000 : 40000 + random() % 1000;
    // Odd rounds get one faulty row. In even rounds the index equals the number of rows, which the
    // loop never reaches, so no row is faulty.
    const size_t bad_row = round % 2 == 1 ? random() % rows : rows;
    for (size_t r = 0; r < rows; ++r) {
      text += std::to_string(random() % 1000) + ",'v " + std::to_string(r % 13) + "'";
      // The faulty row lacks its third value, leaving two for three columns.
      if (r != bad_row) text += "," + std::to_string(r);
      text += r % 5 == 0 ? "\r\n" : "\n";
    }
    text += "\nB(Q int)\n";
    for (size_t r = 0; r < (round < 3 ? 10 : 700000); ++r) text += std::to_string(r) + "\n";
    // Without a line break after it this is no row, so B must still have ten rows in this round.
    if (round == 2) text += "5";
    for (bool stream_first : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "round " << round << ", stream " << stream_first);
      const std::string one = ReadOutcome(text, stream_first, 1);
      EXPECT_EQ(ReadOutcome(text, stream_first, 2), one);
      EXPECT_EQ(ReadOutcome(text, stream_first, 3), one);
      if (bad_row < rows) {
        EXPECT_EQ(one.find("t.rel:" + std::to_string(bad_row + 4) + ":"), 0u) << one;
      }
    }
  }
}

// A relation of more rows than an index takes cannot be held within any
// budget: it is streamed and joined by parts instead of refused.
TEST(HeldBytes, NoBudgetHoldsMoreRowsThanAnIndexTakes) {
  EXPECT_LT(HeldBytes(RowIndex::kMostRows, 2), UINT64_MAX / 2);
  EXPECT_EQ(HeldBytes(RowIndex::kMostRows + 1, 2), UINT64_MAX);
  EXPECT_EQ(HeldBytes((size_t{1} << 32) + 3, 1), UINT64_MAX);
}

TEST(ToRelationList, BuildsNamedRelationsColumnByColumn) {
  const RelationFile file = ReadRelationFile(
      "JOIN(Item,Empty)\n\nItem(No int, Colour char(10))\n1,'red'\n2,''\n\n"
      "Empty(Q float(3), R int)\n",
      "t.rel");
  const std::vector<ExtTabla> list = ToRelationList(file);
  ASSERT_EQ(list.size(), 2u);

  const ExtTabla& item = list[0];
  EXPECT_EQ(item.nev, "Item");
  EXPECT_EQ(item.tabla.oszlopSzam, 2);
  EXPECT_EQ(item.tabla.sorSzam, 2);
  ASSERT_EQ(item.tabla.oszlopok.size(), 2u);
  const Belso& no = item.tabla.oszlopok[0];
  const Belso& colour = item.tabla.oszlopok[1];
  EXPECT_EQ(no.nev, "No");
  EXPECT_EQ(no.id, 'I');
  EXPECT_EQ(no.meret, "");
  // Values are stored by column: the rows (1, red) and (2, empty) become {"1", "2"} here and
  // {"red", ""} in the other column. The empty value keeps its place, so both columns stay as long
  // as the relation has rows.
  EXPECT_EQ(no.ertekek, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(colour.nev, "Colour");
  EXPECT_EQ(colour.id, 'S');
  EXPECT_EQ(colour.meret, "10");
  EXPECT_EQ(colour.ertekek, (std::vector<std::string>{"red", ""}));

  const ExtTabla& empty = list[1];
  EXPECT_EQ(empty.nev, "Empty");
  EXPECT_EQ(empty.tabla.oszlopSzam, 2);
  EXPECT_EQ(empty.tabla.sorSzam, 0);
  // A relation without rows still gets its declared columns, each with an empty list of values.
  ASSERT_EQ(empty.tabla.oszlopok.size(), 2u);
  EXPECT_EQ(empty.tabla.oszlopok[0].id, ' ');
  EXPECT_EQ(empty.tabla.oszlopok[0].meret, "3");
  EXPECT_TRUE(empty.tabla.oszlopok[0].ertekek.empty());
  EXPECT_TRUE(empty.tabla.oszlopok[1].ertekek.empty());
}

}  // namespace
