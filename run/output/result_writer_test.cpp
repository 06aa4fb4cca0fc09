/*
 * Checks the exact bytes of the result block by two routes. The first test builds small relations
 * by hand and compares WriteResultBlock's text with a literal. The second writes a relation as
 * input text, reads it back and runs a whole join output on it, so that values of many lengths and
 * their neighbours pass through the row writer.
 */
#include "run/output/result_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/output_buffer.h"
#include "relation/packed_view.h"
#include "run/input/reader.h"
#include "run/join_pass.h"
#include "run/output/csv_writer.h"
#include "tests/far_rows.h"
#include "tests/output_difference.h"
#include "tests/test_relations.h"

namespace {

Belso Column(char id, std::string meret, std::string nev, std::vector<std::string> values) {
  Belso column;
  column.SetId(id);
  column.meret = std::move(meret);
  column.SetNev(std::move(nev));
  column.ertekek = std::move(values);
  return column;
}

// Flushes before returning, since the buffer may still hold bytes that have not reached `text`.
std::string Written(const Tabla& t) {
  std::string text;
  OutputBuffer out(&text);
  WriteResultBlock(t, out);
  out.Flush();
  return text;
}

TEST(WriteResultBlock, HeaderAndRowLinePieces) {
  const struct {
    const char* what;
    std::vector<Belso> columns;
    int32_t rows;
    std::string block;
  } cases[] = {
      {"worked example",
       {Column('S', "4", "Code", {"dev", "qa", "ops"}), Column('I', "", "Id", {"1", "1", "3"}),
        Column('S', "10", "Name", {"Ann", "Ann", "Cy"})},
       3,
       "result(Code char(4), Id int, Name char(10))\n'dev',1,'Ann'\n'qa',1,'Ann'\n'ops',3,'Cy'\n"},
      {"int bare, char quoted",
       {Column('I', "", "A", {"1", "2"}), Column('S', "1", "B", {"x", "x"})},
       2,
       "result(A int, B char(1))\n1,'x'\n2,'x'\n"},
      {"'I' declared int whatever its size",
       {Column('I', "5", "N", {"12"})},
       1,
       "result(N int)\n12\n"},
      {"type code space with no size", {Column(' ', "", "Q", {"v"})}, 1, "result(Q char())\n'v'\n"},
      {"any code but 'I' is char",
       {Column('X', "8", "V", {"w"}), Column('i', "", "W", {"7"})},
       1,
       "result(V char(8), W char())\n'w','7'\n"},
      {"empty values",
       {Column('I', "", "A", {"1"}), Column('I', "", "B", {""}), Column('I', "", "C", {"3"}),
        Column('S', "2", "D", {""})},
       1,
       "result(A int, B int, C int, D char(2))\n1,,3,''\n"},
      {"values and names as stored, no escaping or trimming",
       {Column('S', "3", " a b", {" x ", "it"}), Column('I', "", "N", {"not a number", "0x"})},
       2,
       "result( a b char(3), N int)\n' x ',not a number\n'it',0x\n"},
      {"no rows",
       {Column('I', "", "A", {}), Column('S', "2", "B", {})},
       0,
       "result(A int, B char(2))\n"},
      {"no columns, whatever the row count", {}, 3, "result()\n"},
  };
  for (const auto& c : cases) {
    Tabla t;
    for (const Belso& column : c.columns) t.Betesz(column);
    // Set apart from the columns, so that a case can pair 3 rows with no columns at all.
    t.sorSzam = c.rows;
    EXPECT_EQ(Written(t), c.block) << c.what;
  }
}

// `length` bytes of letters and digits, different for each `seed`.
std::string Text(size_t length, size_t seed) {
  // None of the 62 characters is a comma, a quote or a line break, so a value can stand in the
  // input text as it is.
  static constexpr char kBytes[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string text;
  // Length 3 with seed 0 picks the indexes 3, 16 and 29, "dqD"; seed 1 moves each by 7 to "kxK".
  // The step of 13 shares no factor with 62, so no character repeats within the 40 bytes used
  // here, and a byte copied to the wrong place shows.
  for (size_t i = 0; i < length; ++i) text += kBytes[(seed * 7 + i * 13 + length) % 62];
  return text;
}

TEST(ResultRowWriter, ValuesOfEveryLengthAreCopiedWhole) {
  // Values of every length from 0 to 40, in int and char columns, between
  // values of other lengths, in rows written three times over with other
  // bytes: a byte the copy of a value leaves out shows what the buffer held
  // there before.
  std::string text = "JOIN(R)\n\nR(A int, B char(40), C int, D char(2))\n";
  // The query joins R alone, so the rows are expected back as they were given, in the same order.
  std::string expected = "result(A int, B char(40), C int, D char(2))\n";
  for (size_t round = 0; round < 3; ++round) {
    for (size_t length = 0; length <= 40; ++length) {
      // Column A is declared int but gets letters: int here decides only that the value is written
      // without quotes.
      const std::string a = Text(length, round);
      const std::string b = Text(length, round + 1);
      // Runs against the other lengths, so that long values meet short ones: at length 5 the row
      // holds 5, 5, 35 and 2 bytes.
      const std::string c = Text(40 - length, round + 2);
      const std::string d = Text(1 + length % 2, round + 3);  // a last value is never empty
      text += a + "," + b + "," + c + "," + d + "\n";
      // The input has no quotes; they are expected around b and d, the char columns, even where b
      // is empty.
      expected += a + ",'" + b + "'," + c + ",'" + d + "'\n";
    }
  }
  const RelationFile file = ReadRelationFile(text, "lengths.rel");
  std::string output;
  {
    // The inner scope ends the buffer's life before `output` is compared, so nothing can still be
    // waiting in it.
    OutputBuffer out(&output);
    WriteJoinOutput(text, file,
                    JoinSettings::InMemory({}, {OutputFormat::kRelation, /*echo=*/false}), out);
  }
  EXPECT_EQ(DescribeDifference(output, expected), "");
}

}  // namespace
