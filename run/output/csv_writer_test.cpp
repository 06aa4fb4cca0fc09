#include "run/output/csv_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/input/reader.h"
#include "run/join_pass.h"
#include "tests/output_difference.h"

namespace {

std::string Record(const std::vector<std::string_view>& fields) {
  std::string text;
  OutputBuffer out(&text);
  WriteCsvRecord(fields, out);
  // Without this flush the string would still be empty, since records this short wait in the
  // buffer until a whole chunk has gathered.
  out.Flush();
  return text;
}

TEST(WriteCsvRecord, QuotesOnlyWhereAFieldNeedsThem) {
  const struct {
    std::vector<std::string_view> fields;
    std::string record;
  } cases[] = {
      {{"a", "b c", " d "}, "a,b c, d \n"},
      {{"a,b"}, "\"a,b\"\n"},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\"\n"},
      {{"\""}, "\"\"\"\"\n"},
      {{"a\rb", "x"}, "\"a\rb\",x\n"},
      {{"a\nb"}, "\"a\nb\"\n"},
      {{"", "", ""}, ",,\n"},
      // An empty line would read as no record at all.
      {{""}, "\"\"\n"},
      {{"'quoted'", "tab\there"}, "'quoted',tab\there\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Record(c.fields), c.record) << c.record;
}

// The result of the relation file `text` as CSV.
std::string Csv(const std::string& text) {
  const RelationFile file = ReadRelationFile(text, "t.rel");
  std::string output;
  {
    OutputBuffer out(&output);
    WriteJoinOutput(text, file, JoinSettings::InMemory({}, {OutputFormat::kCsv, /*echo=*/false}),
                    out);
  }
  return output;
}

TEST(CsvRowWriter, AnEmptyOnlyFieldIsQuotedAndOthersAreNot) {
  // A record of one empty field written as an empty line would be skipped
  // by CSV readers: it is "" instead, in the header as in the rows.
  const struct {
    const char* what;
    std::string text;
    std::string csv;
  } cases[] = {
      {"one column, empty values among others", "JOIN(R)\n\nR(A char(1))\nx\n''\n''\ny\n''\n",
       "A\nx\n\"\"\n\"\"\ny\n\"\"\n"},
      {"one column named by nothing", "JOIN(R)\n\nR( int)\n1\n", "\"\"\n1\n"},
      {"two columns, both empty", "JOIN(R)\n\nR(A char(1), B int)\n'',''\n,1\n", "A,B\n,\n,1\n"},
      {"the one column a join leaves", "JOIN(R,S)\n\nR(K char(1))\n''\nk\n\nS(K char(1))\nk\n''\n",
       "K\n\"\"\nk\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(DescribeDifference(Csv(c.text), c.csv), "") << c.what;
}

}  // namespace
